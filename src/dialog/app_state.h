// The main dialog's state: its controls, the session of the loaded input, and what only the
// dialog keeps (the listing pane's place, the path it opened).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_sink.h"
#include "dialog/control_port.h"
#include "dialog/file_view_state.h"
#include "session/session.h"

namespace zentrik {

struct AppState;

/// The message log control as the engine's log sink: every LF is written as CR LF.
class PortLog final : public LogSink {
public:
  explicit PortLog(ControlPort& port) : port_(port) {}
  void write(std::string_view text) override;

private:
  ControlPort& port_;
};

/// Refreshes the pane and the reference list when the session says they changed.
class DialogObserver final : public SessionObserver {
public:
  explicit DialogObserver(AppState& app) : app_(app) {}
  void listing_changed(std::optional<std::uint32_t> top_row) override;
  void references_changed() override;

private:
  AppState& app_;
};

struct AppState {
  explicit AppState(ControlPort& port_in);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  /// The dialog's controls.
  ControlPort& port;
  /// The message log control as a log sink.
  PortLog log{port};
  DialogObserver observer{*this};
  /// The loaded input and its database.
  Session session{log, &observer};
  /// The listing pane's place.
  FileViewState view;
  /// The path the Browse command opened (a project's path for a project); empty after a reset.
  /// Opening compares the chosen name with it.
  std::string input_path;
  /// The libraries the front end was built with ("Qt 6.4.2"), which the About text names after
  /// the C++ library.
  std::vector<std::string> libraries;
};

}  // namespace zentrik

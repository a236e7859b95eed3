// The main dialog's state: the workspace of the loaded input and the dialog's own flags.
#pragma once

#include <string>

#include "trace/workspace.h"
#include "ui/control_port.h"

namespace zentrik {

struct AppState {
  explicit AppState(ControlPort& port_in);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  /// The dialog's controls.
  ControlPort& port;
  /// The loaded input and its database.
  Workspace ws;
  /// True while an input file or project is loaded.
  bool input_loaded = false;
  /// True when the input was loaded as a PE image.
  bool is_pe = false;
  /// Path of the loaded input; empty after a reset. Opening compares the chosen name with it.
  std::string input_path;
};

}  // namespace zentrik

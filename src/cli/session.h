// A dialog session without a window: the dialog's commands run on an in-memory control port, and
// the log goes to stderr.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/app_state.h"
#include "ui/memory_port.h"

namespace zentrik::cli {

class Session {
public:
  /// `quiet` keeps the log off stderr.
  explicit Session(bool quiet);

  MemoryPort port;
  AppState app{port};

  /// Runs the command of control `id` as the dialog would on a click or a lost focus.
  void command(int id, int code = 0);

  /// Opens `path` as the Browse command does; the raw-mode question is answered with
  /// `accept_raw`, the locate question of a moved project input with `moved_input`. On failure
  /// returns false with the log lines of the attempt in `cause`.
  bool open(const std::string& path, bool accept_raw, const std::string& moved_input,
            std::string& cause);

  /// The log text appended since `mark` (see log_mark), line ends as LF.
  std::string log_since(std::size_t mark) const;
  std::size_t log_mark() const { return log_.size(); }

private:
  std::string log_;  // the whole log of the session, LF line ends
};

/// Prints "zentrik: <subject>: <message>" on stderr.
void report_error(const std::string& subject, const std::string& message);

/// Writes `text` to stdout; false when the write failed.
bool write_stdout(std::string_view text);

}  // namespace zentrik::cli

// The dialog's commands on the in-memory port, driven as a user would drive the dialog.
#pragma once

#include <cstdint>
#include <string>

#include "dialog/commands.h"
#include "dialog/control_ids.h"
#include "dialog/memory_port.h"
#include "dialog/message_log.h"

namespace zentrik::testing {

struct Dialog {
  MemoryPort port;
  AppState app{port};

  /// A started dialog with its welcome text cleared from the log.
  Dialog() {
    dialog_start(app);
    port.clear_log();
  }
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  /// Browse, answering the file chooser with `path`; true when an input is loaded.
  bool open(const std::string& path) {
    port.open_file_answers.push_back(path);
    dispatch_command(app, IDC_BROWSE, 0);
    return app.input_loaded;
  }
  /// Types the start address into the Virtual address field and starts the trace.
  void trace_from(std::uint32_t va) {
    port.set_text(IDC_VIRTUAL_ADDRESS, string_format("%X", va));
    dispatch_command(app, IDC_START_TRACE, 0);
  }
  std::string log() { return port.get_text(IDC_LOG); }
};

}  // namespace zentrik::testing

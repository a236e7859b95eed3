// The dialog's commands on the in-memory port, driven as a user would drive the dialog. The one
// headless dialog of the tests and the fuzz targets.
#pragma once

#include <cstdint>
#include <string>

#include "dialog/commands.h"
#include "dialog/control_ids.h"
#include "dialog/file_view.h"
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
  ~Dialog() { dialog_close(app); }
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  /// Browse, answering the file chooser with `path` and the raw-mode question with `accept_raw`;
  /// true when an input is loaded.
  bool open(const std::string& path, bool accept_raw = false) {
    port.open_file_answers.push_back(path);
    port.default_answer = accept_raw;
    dispatch_command(app, IDC_BROWSE, 0);
    return app.session.loaded();
  }
  /// Types the start address into the Virtual address field and starts the trace.
  void trace_from(std::uint32_t va) {
    port.set_text(IDC_VIRTUAL_ADDRESS, string_format("%X", va));
    dispatch_command(app, IDC_START_TRACE, 0);
  }
  void command(int id, int code = 0) { dispatch_command(app, id, code); }
  const Workspace& ws() const { return app.session.workspace(); }
  std::string log() { return port.get_text(IDC_LOG); }

  /// Everything a project keeps, as the user sees it: the listing with its labels, references
  /// and identifier, the data references with their sites and choices, the endpoints.
  std::string snapshot() {
    const Workspace& w = ws();
    const LineId start = w.disasm.trace_start_line;
    std::string out = string_format(
        "start %08X\n", start == kNoLine ? 0u : w.position_to_va(w.disasm.line(start).address));
    w.disasm.for_each_line([&](LineId id) {
      const DisasmLine& l = w.disasm.line(id);
      out += string_format("%08X %u ", w.position_to_va(l.address), l.length);
      out += line_block_text(app, id);
    });
    for (const DataRef& ref : w.data_refs.refs()) {
      out += string_format("ref %08X flags %08X cursor %u:", ref.va, ref.flags, ref.cursor);
      for (const DataRefSite& s : ref.sites) {
        out += string_format(" %d/%08X/%u", s.row, w.position_to_va(s.position), s.bound);
      }
      out += "\n";
    }
    for (const std::string& item : port.list_items(IDC_DATAREF_LIST)) out += "list " + item + "\n";
    for (const std::string& item : port.list_items(IDC_ENDPOINTS)) out += "end " + item + "\n";
    out += "identifier " + port.get_text(IDC_IDENTIFIER) + "\n";
    return out;
  }
};

}  // namespace zentrik::testing

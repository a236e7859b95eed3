/*
 * Moves the tool between having an input file and having none: the dialog only fills in the path
 * field, open_input loads what that field holds and enables the start fields, and reset_database
 * empties the workspace and the controls that show it.
 */
#include "ui/open_reset.h"

#include "image/loader.h"
#include "ui/control_ids.h"
#include "ui/data_ref_panel.h"
#include "ui/file_view.h"
#include "ui/message_log.h"

namespace zentrik {

void choose_input_file(AppState& app) {
  FileDialogSpec spec;
  spec.title = "Select file to open:";
  spec.filters = {{"Executeable, DLL & Projects", "*.exe;*.dll;*.qov"}, {"All files", "*.*"}};
  spec.default_extension = "exe";
  spec.must_exist = true;
  app.port.set_text(IDC_INPUT_FILE, app.port.choose_open_file(spec));
}

void open_input(AppState& app) {
  std::string path = app.port.get_text(IDC_INPUT_FILE);
  // Cut before the comparison, because the stored path is the cut one.
  if (path.size() > 259) path.resize(259);
  // The path is stored here only after a successful load, so one that failed can be tried again.
  if (path == app.input_path) return;
  if (load_input(app, path) != 0) {
    app.input_path = path;
    app.input_loaded = true;
    app.port.set_enabled(IDC_FILE_OFFSET, true);
    app.port.set_enabled(IDC_IDENTIFIER, true);
    app.port.set_enabled(IDC_VIRTUAL_ADDRESS, app.is_pe);
  } else {
    app.input_loaded = false;
    app.port.set_enabled(IDC_FILE_OFFSET, false);
    app.port.set_enabled(IDC_VIRTUAL_ADDRESS, false);
  }
}

void reset_database(AppState& app) {
  Workspace& ws = app.ws;
  // Without a loaded image nothing is touched, not even the text fields.
  if (!ws.input.loaded()) return;
  log_message(app.port, "Freeing all allocated memory & resetting database.\n");
  ws.input.image.release();
  ws.input.image_size = 0;
  ws.input.image_base = 0;
  ws.input.entry_point_rva = 0;
  clear_sections(ws.input);
  clear_imports(ws.input);
  ws.input.zero_fill = {};
  // The conversions stay in their mode; in PE mode they now cover no section at all.
  if (ws.addresses.mode() == AddressMode::PE) ws.addresses.set_pe(ws.input);
  discard_row_map(app);
  ws.disasm.reset(0);
  ws.data_refs.clear_data_refs();
  ws.scan_cache = {};
  clear_file_view(app);
  for (int id : {IDC_DATA_DUMP, IDC_INPUT_FILE, IDC_FILE_OFFSET, IDC_VIRTUAL_ADDRESS, IDC_IDENTIFIER}) {
    app.port.set_text(id, "");
  }
  for (int id : {IDC_FILE_OFFSET, IDC_VIRTUAL_ADDRESS, IDC_IDENTIFIER}) app.port.set_enabled(id, false);
  // Both panel calls follow clear_data_refs, so they work from the emptied references.
  fill_data_ref_list(app);
  refresh_data_ref_panel(app);
  app.input_loaded = false;
  app.is_pe = false;
  // With the path forgotten, open_input accepts the same file again instead of returning early.
  app.input_path.clear();
  ws.disasm.trace_start_line = kNoLine;
  app.port.list_reset(IDC_ENDPOINTS);
  ws.endpoints.clear_endpoints();
}

}  // namespace zentrik

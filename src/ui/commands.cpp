/*
 * Turns notifications from the main dialog's controls into work on the AppState. dispatch_command
 * hands the control id and notification code to run_command, whose switch calls the handlers here
 * or in other modules and tells whether the id was known. A trace starts from the address field,
 * fills the disassembly list, sorts it, then rebuilds the view and the reference list from the
 * result, so those steps depend on their order.
 */
#include "ui/commands.h"

#include <new>

#include "output/asm_writer.h"
#include "project/project_file.h"
#include "trace/data_ref_ops.h"
#include "trace/process.h"
#include "trace/tracer.h"
#include "ui/control_ids.h"
#include "ui/data_ref_panel.h"
#include "ui/file_view.h"
#include "ui/hex_parser.h"
#include "ui/message_log.h"
#include "ui/open_reset.h"
#include "ui/start_point.h"

namespace zentrik {

void set_enabled(AppState& app, int id, bool flag) { app.port.set_enabled(id, flag); }

void show_welcome(AppState& app) {
  clear_log(app.port);
  for (const char* text :
       {"Welcome to ", kWindowTitle, "\n", "\n",
        "Due to a request, this version is released. It mainly contains disassembly bugfixes, but\n",
        "is also about 10 kb smaller due to optimization of the startup-code.\n", "\n"}) {
    log_message(app.port, text);
  }
}

void show_about(AppState& app) {
  clear_log(app.port);
  log_message(app.port, kWindowTitle);
  log_message(app.port, " - made by Orlex.\n");
  log_message(app.port, "This is a program for ripping algorithms out of programs.\n");
  log_message(app.port, kWindowTitle);
  log_message(app.port, " - written by the Orlex Zentrik developers.\n");
  log_message(app.port, "\n");
  log_message(app.port, "https://orlex.example/zentrik\n");
}

void dialog_start(AppState& app) {
  app.input_loaded = false;
  discard_row_map(app);
  app.port.set_text(IDC_ARRAY_COUNT, "1");
  show_welcome(app);
}

void dialog_close(AppState& app) { reset_database(app); }

void start_trace(AppState& app) {
  Workspace& ws = app.ws;
  if (!app.input_loaded) {
    log_message(app.port, "Select an input-file first.\n");
    return;
  }
  std::string text = app.port.get_text(app.is_pe ? IDC_VIRTUAL_ADDRESS : IDC_FILE_OFFSET);
  // A longer entry is cut, not refused: of 40 characters the first 29 are parsed.
  if (text.size() > 29) text.resize(29);
  if (text.empty()) {
    log_message(app.port, "You must enter a startaddress for the trace first.\n");
    return;
  }
  const HexValue value = parse_hex_logged(app.port, text);
  if (!value.valid) return;
  // A virtual address may map nowhere, whereas a file offset already is the position, so in raw
  // mode only the size check below can reject it.
  const std::optional<Position> start =
      app.is_pe ? ws.va_to_position(value.number) : std::optional<Position>(value.number);
  if (!start || *start >= ws.input.image_size) {
    log_format(app.port, "%08X could not be mapped in this file.\n", value.number);
    return;
  }

  log_message(app.port, "Starting trace..\n");
  // The trace tests each position against ws.endpoints, so they are loaded before it runs.
  load_endpoints(ws, app.port);
  trace(ws, app.port, *start);
  // Read before the sort, which may bring a lower address to the front: a first trace from 2000h
  // that calls 1000h still has 2000h at the head here.
  ws.disasm.trace_start_line = ws.disasm.head();
  // Counts the whole list, references kept from earlier traces included.
  const std::size_t n = ws.data_refs.count_data_refs();
  if (app.is_pe) {
    log_format(app.port, "Trace complete. Found %02Xh datareferences.\n", static_cast<unsigned>(n));
  } else {
    log_message(app.port, "Trace complete.\n");
  }
  log_message(app.port, "Restructuring internal disassembly-list.\n");
  ws.disasm.sort_lines_by_address();
  if (app.is_pe) {
    log_message(app.port, "Inserting imported functionnames.\n");
    insert_import_names(ws, app.port);
  }
  log_message(app.port, "Preparing disassembly.\n");
  rebuild_file_view(app);
  // If the start line has no row, the view is not scrolled.
  if (const RowMapEntry* entry = ws.view.entry_for(ws.disasm.trace_start_line)) {
    show_from_row(app, entry->first_row);
  }
  if (n != 0) {
    log_message(app.port, "Binding data-references to disassembly.\n");
    bind_data_refs(ws);
    log_message(app.port, "Displaying found data-references.\n");
    fill_data_ref_list(app);
  }
  log_message(app.port, "Done!\n");
}

namespace {

// Returns true for every id it knows, even if the notification code is ignored or the user
// declines; false means the id belongs to no case.
bool run_command(AppState& app, int id, int code) {
  switch (id) {
    case IDC_DATAREF_LIST:
      if (code == NOTIFY_SELCHANGE) {
        refresh_data_ref_panel(app);
      } else if (code == NOTIFY_DBLCLK) {
        // Steps to the next site first, so that the refresh shows the new one.
        next_data_ref_site(app);
        refresh_data_ref_panel(app);
      }
      return true;
    case IDC_CODE:
    case IDC_DATA:
    case IDC_ARRAY:
    case IDC_STRING:
    case IDC_BYTE:
    case IDC_WORD:
    case IDC_DWORD:
    case IDC_IGNORE:
    case IDC_PROCESS_AS:
      store_data_ref_choice(app);
      refresh_data_ref_panel(app);
      return true;
    case IDC_ARRAY_COUNT:
      // Stored only when the field loses focus, so a half-typed count is not taken as the choice.
      if (code == NOTIFY_KILLFOCUS) {
        store_data_ref_choice(app);
        refresh_data_ref_panel(app);
      }
      return true;
    case IDC_BROWSE:
      if (app.input_loaded) {
        if (!ask_yes_no(app.port, "Do you really want to discard the database?")) return true;
        // The reset comes before the file is chosen, so the old database is gone whatever is
        // picked next.
        reset_database(app);
      }
      choose_input_file(app);
      open_input(app);
      return true;
    case IDC_FILE_OFFSET:
      if (code == NOTIFY_KILLFOCUS) offset_to_va_field(app);
      return true;
    case IDC_VIRTUAL_ADDRESS:
      if (code == NOTIFY_KILLFOCUS) va_to_offset_field(app);
      return true;
    case IDC_START_TRACE:
      start_trace(app);
      return true;
    case IDC_PROCESS:
      process_data_refs(app);
      refresh_data_ref_panel(app);
      return true;
    case IDC_SAVE_ASM:
      // With 5 references of which 3 are done the question appears; with all done, or none at all,
      // saving starts at once.
      if (app.ws.data_refs.count_done_data_refs() != app.ws.data_refs.count_data_refs() &&
          !ask_yes_no(app.port,
                      "You have nonprocessed datarefereneces. These will not be included in the "
                      "saved assembly.\nDo you want to save now?")) {
        return true;
      }
      save_assembly(app);
      return true;
    case IDC_ABOUT:
      show_about(app);
      return true;
    case IDC_DISCARD:
      if (ask_yes_no(app.port, "Do you really want to discard the database?")) reset_database(app);
      return true;
    case IDC_ADD_ENDPOINT:
      add_endpoint(app);
      return true;
    case IDC_DELETE_ENDPOINT:
      delete_endpoint(app);
      return true;
    case IDC_SAVE_PROJECT:
      save_project(app);
      return true;
    default:
      return false;
  }
}

}  // namespace

// Running out of memory ends the command but not the program. Nothing is rolled back here, so
// changes made before the failure remain, and true is returned because the id was recognised.
bool dispatch_command(AppState& app, int id, int code) {
  try {
    return run_command(app, id, code);
  } catch (const std::bad_alloc&) {
    log_message(app.port, "Out of memory: the command was stopped.\n");
    return true;
  }
}

}  // namespace zentrik

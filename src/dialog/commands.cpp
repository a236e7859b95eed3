#include "dialog/commands.h"

#include <algorithm>
#include <new>

#include "base/messages.h"
#include "dialog/control_ids.h"
#include "dialog/data_ref_panel.h"
#include "dialog/file_view.h"
#include "dialog/message_log.h"
#include "dialog/open_reset.h"
#include "dialog/start_point.h"

namespace zentrik {

void show_welcome(AppState& app) {
  clear_log(app.port);
  for (const char* text : {msg::kWelcomeTo, kWindowTitle, "\n", "\n", msg::kWelcomeNote, "\n"}) {
    log_message(app.port, text);
  }
}

void show_about(AppState& app) {
  clear_log(app.port);
  log_message(app.port, kWindowTitle);
  log_message(app.port, msg::kAboutMadeBy);
  log_message(app.port, msg::kAboutPurpose);
  log_message(app.port, kWindowTitle);
  log_message(app.port, msg::kAboutWrittenBy);
  log_message(app.port, "\n");
  log_message(app.port, string_format(msg::kAboutVersion, ZENTRIK_VERSION));
  log_message(app.port, msg::kAboutLicence);
  // The engine needs the C++ library alone; the front end adds what it was built with.
  std::string libraries;
#if defined(_GLIBCXX_RELEASE)
  libraries = string_format("GNU libstdc++ %d", _GLIBCXX_RELEASE);
#elif defined(_LIBCPP_VERSION)
  libraries = string_format("LLVM libc++ %d", _LIBCPP_VERSION);
#endif
  for (const std::string& library : app.libraries) {
    if (!libraries.empty()) libraries += ", ";
    libraries += library;
  }
  log_message(app.port, string_format(msg::kAboutLibraries, libraries.c_str()));
}

void dialog_start(AppState& app) {
  app.port.set_text(IDC_ARRAY_COUNT, "1");
  show_welcome(app);
}

bool dialog_may_close(AppState& app) {
  return !app.session.unsaved() || ask_yes_no(app.port, msg::kAskDiscard);
}

void dialog_close(AppState& app) { reset_database(app); }

void start_trace(AppState& app) {
  if (!app.session.loaded()) {
    log_message(app.port, msg::kSelectInputFirst);
    return;
  }
  std::string text = app.port.get_text(app.session.is_pe() ? IDC_VIRTUAL_ADDRESS : IDC_FILE_OFFSET);
  if (text.size() > 29) text.resize(29);
  if (text.empty()) {
    log_message(app.port, msg::kEnterStartAddress);
    return;
  }
  const HexValue value = parse_hex_logged(app.log, text);
  if (!value.valid) return;
  app.session.set_endpoints(endpoint_list(app));
  app.session.trace_from_address(value.number);
}

namespace {

/// The file name part of a path without its extension (the last dot's part, not a leading one).
std::string stem_of(const std::string& path) {
  std::string name = file_name_part(path);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return name;
}

/// A Save chooser that starts in the folder of the file the user opened (a project's folder for
/// a project) and suggests the input's name with `extension`.
FileChooserOptions save_chooser_for(AppState& app, const char* kind, const char* pattern,
                                    const char* extension) {
  FileChooserOptions spec = save_file_chooser(kind, pattern, extension);
  if (!app.input_path.empty()) spec.directory = folder_part(app.input_path);
  const std::string& input = app.session.input_path();
  if (!input.empty()) spec.file_name = stem_of(input) + "." + extension;
  return spec;
}

/// The Save to .asm command after its confirmation: asks for the file name and writes the source.
void save_assembly(AppState& app) {
  if (!app.session.source_ready()) return;
  const std::string path =
      app.port.choose_save_file(save_chooser_for(app, msg::kAssemblyFilesFilter, "*.ASM", "asm"));
  if (path.empty()) return;
  app.session.save_source(path);
}

/// The Save project command: asks for a file name and writes the project.
void save_project(AppState& app) {
  if (!app.session.project_ready()) return;
  FileChooserOptions spec = save_chooser_for(app, msg::kProjectFilesFilter, "*.QOV", "qov");
  // A project opened from a file is saved over it unless the user names another.
  if (Session::is_project_file(app.input_path)) spec.file_name = file_name_part(app.input_path);
  const std::string path = app.port.choose_save_file(spec);
  if (path.empty()) return;
  app.session.set_endpoints(endpoint_list(app));
  app.session.save_project(path, app.view.view_top_row);
}

/// The Process datarefs command: the line at the top of the pane stays at the top.
void process_keeping_place(AppState& app) {
  const RowMap& before = app.session.rows();
  const std::uint32_t top = app.view.view_top_row;
  LineId top_line = kNoLine;
  std::uint32_t into_block = 0;
  const auto it =
      std::upper_bound(before.entries.begin(), before.entries.end(), top,
                       [](std::uint32_t r, const RowMapEntry& e) { return r < e.first_row; });
  if (it != before.entries.begin() && top < std::prev(it)->end_row) {
    top_line = std::prev(it)->line;
    into_block = top - std::prev(it)->first_row;
  }
  app.session.set_endpoints(endpoint_list(app));
  const bool processed = static_cast<bool>(app.session.process());
  refresh_data_ref_panel(app);
  if (!processed || top_line == kNoLine) return;
  if (const RowMapEntry* entry = app.session.rows().entry_for(top_line)) {
    const std::uint32_t rows = entry->end_row - entry->first_row;
    show_from_row(app, entry->first_row + std::min(into_block, rows - 1));
  }
}

/// Browse after its file chooser: an empty path (a cancelled chooser) discards nothing and, with
/// nothing loaded, empties the input-file field as the chooser's result does.
void open_path(AppState& app, const std::string& path) {
  if (app.session.loaded()) {
    if (path.empty() || !ask_yes_no(app.port, msg::kAskDiscard)) return;
    reset_database(app);
  }
  app.port.set_text(IDC_INPUT_FILE, path);
  open_input(app);
}

bool run_command(AppState& app, int id, int code) {
  switch (id) {
    case IDC_DATAREF_LIST:
      if (code == NOTIFY_SELCHANGE) {
        refresh_data_ref_panel(app);
        log_data_ref_guess(app);
      } else if (code == NOTIFY_DBLCLK) {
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
    case IDC_PROCESS_AS: {
      const bool stored = store_data_ref_choice(app);
      refresh_after_choice(app, stored);
      return true;
    }
    case IDC_ARRAY_COUNT:
      if (code == NOTIFY_KILLFOCUS) {
        const bool stored = store_data_ref_choice(app);
        refresh_after_choice(app, stored);
      }
      return true;
    case IDC_BROWSE:
      // Nothing is discarded before a file has been chosen.
      open_path(app, ask_input_file(app));
      return true;
    // The start fields convert as the user types and when they lose the focus; Enter in either
    // starts the trace.
    case IDC_FILE_OFFSET:
      if (code == NOTIFY_KILLFOCUS || code == NOTIFY_CHANGE) offset_to_va_field(app);
      if (code == NOTIFY_RETURN) start_trace(app);
      return true;
    case IDC_VIRTUAL_ADDRESS:
      if (code == NOTIFY_KILLFOCUS || code == NOTIFY_CHANGE) va_to_offset_field(app);
      if (code == NOTIFY_RETURN) start_trace(app);
      return true;
    // Typing an identifier is a change the dispatch has already handed to the session; Enter
    // starts the trace as in the address fields.
    case IDC_IDENTIFIER:
      if (code == NOTIFY_RETURN) start_trace(app);
      return true;
    case IDC_START_TRACE: start_trace(app); return true;
    case IDC_PROCESS: process_keeping_place(app); return true;
    case IDC_SAVE_ASM:
      if (!app.session.unprocessed_refs().empty() &&
          !ask_yes_no(app.port, msg::kAskSaveWithUnprocessed)) {
        return true;
      }
      save_assembly(app);
      return true;
    case IDC_ABOUT: show_about(app); return true;
    case IDC_DISCARD:
      if (ask_yes_no(app.port, msg::kAskDiscard)) reset_database(app);
      return true;
    case IDC_ADD_ENDPOINT: add_endpoint(app); return true;
    case IDC_DELETE_ENDPOINT: delete_endpoint(app); return true;
    case IDC_SAVE_PROJECT: save_project(app); return true;
    default: return false;
  }
}

/// Runs one of the dialog's commands: what the engine writes and lays out names the start line as
/// the Identifier field does now, and running out of memory stops the command with a log line.
template <class Command>
bool guarded(AppState& app, Command&& run) {
  try {
    app.session.set_identifier(app.port.get_text(IDC_IDENTIFIER));
    return run();
  } catch (const std::bad_alloc&) {
    log_message(app.port, msg::kOutOfMemory);
    return true;
  }
}

}  // namespace

bool dispatch_command(AppState& app, int id, int code) {
  return guarded(app, [&] { return run_command(app, id, code); });
}

void open_chosen_file(AppState& app, const std::string& path) {
  if (path.empty()) return;
  guarded(app, [&] {
    open_path(app, path);
    return true;
  });
}

}  // namespace zentrik

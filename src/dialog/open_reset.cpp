#include "dialog/open_reset.h"

#include "base/messages.h"
#include "dialog/control_ids.h"
#include "dialog/data_ref_panel.h"
#include "dialog/file_view.h"
#include "dialog/message_log.h"

namespace zentrik {

std::string file_name_part(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\:/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string folder_part(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

namespace {

/// The chooser shown when the input file of the project at `project_path` is not where it was
/// saved: every file is shown (a renamed input too), starting in the project's folder.
std::string locate_input(ControlPort& port, const std::string& project_path,
                         const std::string& stored_path) {
  const std::string name = file_name_part(stored_path);
  FileChooserOptions spec;
  spec.title = string_format(msg::kLocateTitleFormat, name.c_str());
  spec.filters = {{msg::kAllFilesFilter, "*.*"}};
  spec.default_extension = "exe";
  spec.must_exist = true;
  spec.directory = folder_part(project_path);
  return port.choose_open_file(spec);
}

/// Fills the Endpoints list box from the session's endpoints (a project stores them).
void fill_endpoint_list(AppState& app) {
  std::vector<std::string> items;
  for (std::uint32_t address : app.session.endpoints())
    items.push_back(string_format("%08X", address));
  // All at once: the list box sorts them once instead of inserting each in order.
  app.port.list_fill(IDC_ENDPOINTS, std::move(items));
}

}  // namespace

std::string ask_input_file(AppState& app) {
  FileChooserOptions spec;
  spec.title = msg::kChooseInputTitle;
  spec.filters = {{msg::kChooseInputFilter, "*.exe;*.dll;*.qov"}, {msg::kAllFilesFilter, "*.*"}};
  spec.default_extension = "exe";
  spec.must_exist = true;
  // The next file is most likely beside the one open now.
  if (!app.input_path.empty()) spec.directory = folder_part(app.input_path);
  return app.port.choose_open_file(spec);
}

void choose_input_file(AppState& app) { app.port.set_text(IDC_INPUT_FILE, ask_input_file(app)); }

void open_input(AppState& app) {
  std::string path = app.port.get_text(IDC_INPUT_FILE);
  if (path.size() > 259) path.resize(259);
  if (path == app.input_path) return;
  if (app.session.loaded()) {
    reset_database(app);
    app.port.set_text(IDC_INPUT_FILE, path);
  }

  OpenOptions options;
  options.accept_raw = [&app] { return ask_yes_no(app.port, msg::kAskRawMode); };
  options.locate_input = [&app, &path](const std::string& stored) {
    return locate_input(app.port, path, stored);
  };
  const Status status = app.session.open(path, options);
  if (Session::is_project_file(path)) {
    const auto& project = app.session.opened_project();
    // The input field names the project's input file, found or not; a file that is not the
    // project's input (its fingerprint differs) is not named.
    app.port.set_text(IDC_INPUT_FILE, status.kind == ErrorKind::ChecksumMismatch
                                          ? std::string()
                                          : app.session.project_input_path());
    if (status && project) {
      if (project->has_identifier) {
        app.port.set_text(IDC_IDENTIFIER, project->identifier);
        // The pane was drawn before the field held the identifier: draw it again.
        show_from_row(app, app.view.view_top_row);
      }
      fill_endpoint_list(app);
    }
  }
  if (status) {
    app.input_path = path;
    app.port.set_enabled(IDC_FILE_OFFSET, true);
    app.port.set_enabled(IDC_IDENTIFIER, true);
    app.port.set_enabled(IDC_VIRTUAL_ADDRESS, app.session.is_pe());
  } else {
    app.port.set_enabled(IDC_FILE_OFFSET, false);
    app.port.set_enabled(IDC_VIRTUAL_ADDRESS, false);
  }
}

void reset_database(AppState& app) {
  if (!app.session.loaded()) return;
  app.session.reset();
  clear_file_view(app);
  for (int id :
       {IDC_DATA_DUMP, IDC_INPUT_FILE, IDC_FILE_OFFSET, IDC_VIRTUAL_ADDRESS, IDC_IDENTIFIER}) {
    app.port.set_text(id, "");
  }
  for (int id : {IDC_FILE_OFFSET, IDC_VIRTUAL_ADDRESS, IDC_IDENTIFIER})
    app.port.set_enabled(id, false);
  fill_data_ref_list(app);
  refresh_data_ref_panel(app);
  app.input_path.clear();
  app.port.list_reset(IDC_ENDPOINTS);
}

}  // namespace zentrik

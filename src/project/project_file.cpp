#include "project/project_file.h"

#include "ui/message_log.h"

namespace zentrik {

void save_project(AppState& app) { log_message(app.port, "Nothing to save!\n"); }

int load_project(AppState& app, const std::string& path) {
  (void)path;
  log_message(app.port, "Error: Corrupt file.\n");
  return 0;
}

}  // namespace zentrik

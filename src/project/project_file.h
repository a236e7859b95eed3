// Project files: the whole working state, compressed, tied to its input by a fingerprint.
#pragma once

#include <string>

#include "ui/app_state.h"

namespace zentrik {

/// The Save project command: asks for a file name and writes the project.
void save_project(AppState& app);

/// Opens the project at `path`: checks it, loads its input file again and restores the database.
/// Returns 1 on success, 0 on failure.
int load_project(AppState& app, const std::string& path);

}  // namespace zentrik

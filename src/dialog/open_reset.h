// Choosing and opening the input, and resetting the database.
#pragma once

#include "dialog/app_state.h"

namespace zentrik {

/// The file name part of a path, after its last slash (or the backslash or colon of a path a
/// project stored on another system).
std::string file_name_part(const std::string& path);

/// The folder part of a path, up to its last slash; "." for a bare file name.
std::string folder_part(const std::string& path);

/// Shows the open-file dialog, in the loaded input's folder when there is one: the chosen path,
/// or an empty text when it was cancelled.
std::string ask_input_file(AppState& app);

/// Shows the open-file dialog and puts the chosen path, or an empty text, into the input field.
void choose_input_file(AppState& app);

/// Opens the path the input field shows, unless it is the input already loaded.
void open_input(AppState& app);

/// Frees the loaded input and the whole database and empties the controls that refer to it.
/// Does nothing when no input is loaded.
void reset_database(AppState& app);

}  // namespace zentrik

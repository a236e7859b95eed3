// The main dialog's commands: start-up, the dispatch of every control's command, Start trace.
#pragma once

#include <string>

#include "dialog/app_state.h"

namespace zentrik {

/// What the dialog does when it starts, after its controls exist: the count field's "1", an
/// empty listing, the welcome text.
void dialog_start(AppState& app);

/// Asked before the dialog closes: with work not saved since the latest trace or processing,
/// the Discard question; true when the dialog may close.
bool dialog_may_close(AppState& app);

/// What the dialog does when it closes: the database is reset.
void dialog_close(AppState& app);

/// Runs the command of control `id` with notification `code`. Returns false for a control the
/// dialog has no command for. A command that runs out of memory stops with a log line.
bool dispatch_command(AppState& app, int id, int code);

/// Opens `path` as Browse does once its file chooser has given that path: with an input loaded,
/// the Discard question comes first and No keeps everything. The dialog's command-line argument
/// and a file dropped onto the window come here. Running out of memory stops it with a log line.
void open_chosen_file(AppState& app, const std::string& path);

/// The Start trace command.
void start_trace(AppState& app);

void show_welcome(AppState& app);
void show_about(AppState& app);

}  // namespace zentrik

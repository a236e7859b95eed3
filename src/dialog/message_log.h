// The message log and the yes/no question, the dialog's channels to the user.
#pragma once

#include <string_view>

#include "base/hex.h"
#include "base/log_sink.h"
#include "dialog/control_port.h"

namespace zentrik {

/// Appends `text` to the log, each LF written as CR LF; a text without LF continues the line.
void log_message(ControlPort& port, std::string_view text);

/// Empties the log.
void clear_log(ControlPort& port);

/// Asks a Yes/No question captioned with the window title; true for Yes.
bool ask_yes_no(ControlPort& port, std::string_view question);

}  // namespace zentrik

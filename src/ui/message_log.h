// The message log and the yes/no question, the tool's only channels to the user.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "ui/control_port.h"

namespace zentrik {

/// Appends `text` to the log, each LF written as CR LF; a text without LF continues the line.
void log_message(ControlPort& port, std::string_view text);

/// log_message of a printf-style message (the system's texts use %X, %0X, %02X, %04X, %08X, %s).
void log_format(ControlPort& port, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// Empties the log.
void clear_log(ControlPort& port);

/// Asks a Yes/No question captioned with the window title; true for Yes.
bool ask_yes_no(ControlPort& port, std::string_view question);

/// printf-style formatting into a std::string, for messages and list-box items.
std::string string_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string string_vformat(const char* format, va_list args);

}  // namespace zentrik

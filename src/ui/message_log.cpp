/*
 * Formats messages into strings of whatever length they need and passes them, with line ends
 * converted, to the control port.
 */
#include "ui/message_log.h"

#include <cstdio>

namespace zentrik {

void log_message(ControlPort& port, std::string_view text) {
  std::string crlf;
  crlf.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  port.append_log(crlf);
}

std::string string_vformat(const char* format, va_list args) {
  // Formatting uses up a va_list, so the measuring pass works on a copy and leaves args for the
  // second pass.
  va_list measure;
  va_copy(measure, args);
  const int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // Covers both a formatting error (negative) and an empty result.
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  // The extra byte lets vsnprintf write its NUL over the string's own terminator.
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string string_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = string_vformat(format, args);
  va_end(args);
  return out;
}

void log_format(ControlPort& port, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = string_vformat(format, args);
  va_end(args);
  log_message(port, text);
}

void clear_log(ControlPort& port) { port.clear_log(); }

bool ask_yes_no(ControlPort& port, std::string_view question) { return port.ask_yes_no(question); }

}  // namespace zentrik

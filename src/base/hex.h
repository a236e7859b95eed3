// Hexadecimal numbers as the tool reads and prints them, and printf-style formatting.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/log_sink.h"

namespace zentrik {

/// A number the user typed or the tool reads back from its own lists.
struct HexValue {
  std::uint32_t number = 0;  ///< 0 whenever `valid` is false
  bool valid = false;
};

/// Hexadecimal text without prefix or suffix, at most 8 digits: parses up to the end of `text`
/// (or its first NUL). The empty text is valid and gives 0; any character that is not a hex
/// digit, or more than 8 digits, makes the text invalid.
HexValue parse_hex(std::string_view text);

/// As parse_hex; an invalid text is reported as "'<text>' is an invalid hexadecimal value."
HexValue parse_hex_logged(LogSink& log, std::string_view text);

bool is_hex_digit(char ch);

/// Appends `value` as 8 upper-case hexadecimal digits ("%08X").
void append_hex8(std::string& out, std::uint32_t value);

/// printf-style formatting into a std::string, for messages and list items.
std::string string_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string string_vformat(const char* format, va_list args);

}  // namespace zentrik

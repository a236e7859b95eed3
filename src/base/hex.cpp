/*
 * Reads and writes 32-bit numbers as hexadecimal text and builds printf-style strings. The logging
 * parser wraps the plain one and adds only the message. Formatting measures the result first and
 * then writes it into a string of that size.
 */
#include "base/hex.h"
#include "base/messages.h"

#include <cstdio>

namespace zentrik {

HexValue parse_hex(std::string_view text) {
  std::uint32_t number = 0;
  std::size_t digits = 0;
  for (char ch : text) {
    if (ch == '\0') break;
    unsigned value;
    if (ch >= '0' && ch <= '9') {
      value = static_cast<unsigned>(ch - '0');
    } else if (ch >= 'A' && ch <= 'F') {
      value = static_cast<unsigned>(ch - 'A' + 10);
    } else if (ch >= 'a' && ch <= 'f') {
      value = static_cast<unsigned>(ch - 'a' + 10);
    } else {
      return {};
    }
    number = number * 16 + value;  // kept to 32 bits; more than 8 digits is refused below
    ++digits;
  }
  // Leading zeros count as digits: 000000001 is refused although its value is 1.
  if (digits > 8) return {};
  return {number, true};
}

HexValue parse_hex_logged(LogSink& log, std::string_view text) {
  const HexValue result = parse_hex(text);
  if (!result.valid) {
    const std::string_view shown = text.substr(0, text.find('\0'));
    std::string message = "'";
    message.append(shown);
    message += msg::kInvalidHex;
    log.write(message);
  }
  return result;
}

bool is_hex_digit(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
}

void append_hex8(std::string& out, std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char digits[8];
  // Fills from the right, lowest four bits first: 0x1A2B puts B in digits[7] and zeros in
  // digits[0] to digits[3].
  for (int i = 7; i >= 0; --i, value >>= 4) digits[i] = kDigits[value & 15];
  out.append(digits, 8);
}

std::string string_vformat(const char* format, va_list args) {
  va_list measure;
  // Measuring uses up the va_list it is given, so it gets a copy and args stays fresh for the
  // second pass.
  va_copy(measure, args);
  const int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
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

}  // namespace zentrik

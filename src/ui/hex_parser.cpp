/*
 * Builds a 32-bit number digit by digit, refusing the whole text at the first character that is no
 * hex digit, and offers a variant that also logs the refusal.
 */
#include "ui/hex_parser.h"

#include <string>

#include "ui/message_log.h"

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
    // For "1F" this gives 1, then 1 * 16 + 15 = 31.
    number = number * 16 + value;  // kept to 32 bits; more than 8 digits is refused below
    ++digits;
  }
  // Leading zeros count as digits too, so "000401000" is refused.
  if (digits > 8) return {};
  return {number, true};
}

HexValue parse_hex_logged(ControlPort& port, std::string_view text) {
  const HexValue result = parse_hex(text);
  if (!result.valid) {
    // Ends the quoted text at the NUL where parsing stopped; without one, find gives npos and the
    // whole text is shown.
    const std::string_view shown = text.substr(0, text.find('\0'));
    std::string message = "'";
    message.append(shown);
    message += "' is an invalid hexadecimal value.\n";
    log_message(port, message);
  }
  return result;
}

}  // namespace zentrik

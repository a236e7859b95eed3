// The one parser for every number the user types or the tool reads back from its list boxes:
// hexadecimal text without prefix or suffix, at most 8 digits.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/control_port.h"

namespace zentrik {

struct HexValue {
  std::uint32_t number = 0;  ///< 0 whenever `valid` is false
  bool valid = false;
};

/// Parses up to the end of `text` (or its first NUL). The empty text is valid and gives 0; any
/// character that is not a hex digit, or more than 8 digits, makes the text invalid.
HexValue parse_hex(std::string_view text);

/// As parse_hex; an invalid text is reported as "'<text>' is an invalid hexadecimal value."
HexValue parse_hex_logged(ControlPort& port, std::string_view text);

}  // namespace zentrik

// The hexadecimal parser for everything the user types.
#include <gtest/gtest.h>

#include "dialog/control_ids.h"
#include "dialog/hex_parser.h"
#include "dialog/memory_port.h"

namespace zentrik {
namespace {

// Empty text is valid and means 0, so only the valid flag tells it from a rejected text, whose
// number is 0 as well. The limit counts digits, not value, and leading zeros count too. Blanks,
// signs, a 0x prefix and an h suffix are all refused.
TEST(ParseHex, AcceptsUpToEightDigitsInEitherCase) {
  const struct {
    const char* text;
    bool valid;
    std::uint32_t number;
  } cases[] = {
      {"", true, 0},
      {"401000", true, 0x00401000},
      {"ffffffff", true, 0xFFFFFFFF},
      {"FFFFFFFF", true, 0xFFFFFFFF},
      {"00000000", true, 0},
      {"aBcD", true, 0xABCD},
      {"000401000", false, 0},  // nine digits, although the value would fit
      {"12G", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"0x10", false, 0},
      {"10h", false, 0},
      {"-1", false, 0},
      {"Invalid", false, 0},
  };
  for (const auto& c : cases) {
    const HexValue v = parse_hex(c.text);
    EXPECT_EQ(v.valid, c.valid) << c.text;
    EXPECT_EQ(v.number, c.number) << c.text;
  }
}

TEST(ParseHex, StopsAtAnEmbeddedNul) {
  // The explicit length keeps all five characters; built from the literal alone, the string would
  // end at the NUL and the zz would never reach the parser.
  const std::string text("12\0zz", 5);
  EXPECT_EQ(parse_hex(text).number, 0x12u);
  EXPECT_TRUE(parse_hex(text).valid);
}

TEST(ParseHexLogged, ReportsTheInvalidText) {
  MemoryPort port;
  EXPECT_TRUE(parse_hex_logged(port, "401000").valid);
  // A valid text leaves the log untouched.
  EXPECT_EQ(port.get_text(IDC_LOG), "");
  EXPECT_FALSE(parse_hex_logged(port, "12G").valid);
  EXPECT_EQ(port.get_text(IDC_LOG), "'12G' is an invalid hexadecimal value.\r\n");
  // Far longer than any valid number, to show that the message quotes the text uncut.
  const std::string long_text(500, 'x');
  parse_hex_logged(port, long_text);
  // The log was not cleared after the 12G message, so this searches for the new message instead of
  // comparing the whole log.
  EXPECT_NE(port.get_text(IDC_LOG).find("'" + long_text + "' is an invalid"), std::string::npos);
}

}  // namespace
}  // namespace zentrik

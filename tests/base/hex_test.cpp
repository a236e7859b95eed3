// The hexadecimal parser for everything the user types, and the hex writers.
#include <gtest/gtest.h>

#include "base/hex.h"
#include "base/log_sink.h"

namespace zentrik {
namespace {

TEST(ParseHex, AcceptsUpToEightDigitsInEitherCase) {
  // The limit is on digits, not on the value. Every refused row also expects the number 0, so a
  // partly parsed value such as the 12h of "12G" must not leak out.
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
  // The explicit length keeps the NUL and the "zz" after it; from the bare literal the string
  // would end at "12" and the test would show nothing.
  const std::string text("12\0zz", 5);
  EXPECT_EQ(parse_hex(text).number, 0x12u);
  EXPECT_TRUE(parse_hex(text).valid);
}

TEST(ParseHexLogged, ReportsTheInvalidText) {
  StringLog log;
  EXPECT_TRUE(parse_hex_logged(log, "401000").valid);
  EXPECT_EQ(log.text(), "");
  EXPECT_FALSE(parse_hex_logged(log, "12G").valid);
  EXPECT_EQ(log.text(), "'12G' is an invalid hexadecimal value.\n");
  // Long enough to show that the message is not cut to a small fixed size. The check searches the
  // log because the message for "12G" is still in it.
  const std::string long_text(500, 'x');
  parse_hex_logged(log, long_text);
  EXPECT_NE(log.text().find("'" + long_text + "' is an invalid"), std::string::npos);
}

TEST(HexText, EightDigitsAndPrintfFormats) {
  // The starting "x" shows that the digits are appended and do not replace the text.
  std::string out = "x";
  // This literal has seven digits, the value 40A0Fh, so three zeros of padding are expected.
  append_hex8(out, 0x0040A0Fu);
  append_hex8(out, 0xFFFFFFFFu);
  EXPECT_EQ(out, "x00040A0FFFFFFFFF");
  EXPECT_EQ(string_format("%02Xh %s", 0xAu, "text"), "0Ah text");
  EXPECT_EQ(string_format("%s", std::string(5000, 'y').c_str()).size(), 5000u);
}

}  // namespace
}  // namespace zentrik

// What a check is asked to run: arguments as the command line and the dialog's form write them,
// lists of them, import results and conventions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/check_request.h"

namespace zentrik {
namespace {

// One argument text and the parts it should be read into; `value` stays 0 for every kind but Int,
// and `bytes` stays empty for Int.
struct ArgumentRow {
  const char* text;
  ArgumentKind kind;
  std::uint32_t value;
  std::vector<std::uint8_t> bytes;
};

// Numbers are hexadecimal, so "int:-10" is minus 10h, or FFFFFFF0h. Only the first colon separates
// kind from value, as "str:a:b c" shows. Strings gain a terminator: one zero byte for str, two for
// wstr, whose units are UTF-16 with the low byte first.
TEST(CheckArguments, ReadEveryKind) {
  // "buf:100" asks for 100h, that is 256, zero bytes.
  const std::vector<std::uint8_t> hundred_zeros(0x100, 0);
  for (const ArgumentRow& row : std::vector<ArgumentRow>{
           {"int:5", ArgumentKind::Int, 5, {}},
           {"int:DEADBEEF", ArgumentKind::Int, 0xDEADBEEF, {}},
           {"int:-1", ArgumentKind::Int, 0xFFFFFFFF, {}},
           {"int:-10", ArgumentKind::Int, 0xFFFFFFF0, {}},
           {"str:hello", ArgumentKind::Str, 0, {'h', 'e', 'l', 'l', 'o', 0}},
           {"str:", ArgumentKind::Str, 0, {0}},
           {"str:a:b c", ArgumentKind::Str, 0, {'a', ':', 'b', ' ', 'c', 0}},
           {"wstr:hi", ArgumentKind::WStr, 0, {'h', 0, 'i', 0, 0, 0}},
           // U+00E9 and U+1F600 (a surrogate pair) from UTF-8.
           {"wstr:\xC3\xA9\xF0\x9F\x98\x80", ArgumentKind::WStr, 0,
            {0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}},
           {"buf:100", ArgumentKind::Buffer, 0, hundred_zeros},
           {"hex:DEADBEEF", ArgumentKind::Hex, 0, {0xDE, 0xAD, 0xBE, 0xEF}},
           {"hex:00ff", ArgumentKind::Hex, 0, {0x00, 0xFF}},
       }) {
    SCOPED_TRACE(row.text);
    std::string error;
    const std::optional<CheckArgument> a = parse_check_argument(row.text, error);
    ASSERT_TRUE(a.has_value()) << error;
    EXPECT_EQ(a->kind, row.kind);
    EXPECT_EQ(a->value, row.value);
    EXPECT_EQ(a->bytes, row.bytes);
    // The argument keeps the text it was read from, prefix included.
    EXPECT_EQ(a->text, row.text);
    EXPECT_EQ(a->is_buffer(), row.kind != ArgumentKind::Int);
  }
}

// Each row pairs a text with a fragment its error must contain, so that a refusal for another
// reason does not pass. Several rows sit just beyond a limit: nine digits for int, and 0 and
// 1000001h bytes for buf. "hex:" has no digits at all and is still refused, with the message for
// an odd count.
TEST(CheckArguments, RefuseWhatIsNoArgument) {
  struct Row {
    const char* text;
    const char* says;
  };
  for (const Row& row : {
           Row{"5", "KIND:VALUE"},
           Row{"long:5", "is not one of int, str, wstr, buf, hex"},
           Row{"int:", "hexadecimal number"},
           Row{"int:123456789", "hexadecimal number"},
           Row{"int:5h", "hexadecimal number"},
           Row{"int:--5", "hexadecimal number"},
           Row{"buf:0", "at least 1"},
           Row{"buf:1000001", "at most 1000000h bytes"},
           Row{"hex:ABC", "even number"},
           Row{"hex:", "even number"},
           Row{"hex:GG", "'GG' is no hex byte"},
           Row{"wstr:\xFF", "UTF-8"},
           Row{"wstr:\xC3", "UTF-8"},
           Row{"wstr:\xC0\x80", "UTF-8"},  // an overlong NUL
           Row{"wstr:\xED\xA0\x80", "UTF-8"},  // a surrogate
       }) {
    SCOPED_TRACE(row.text);
    std::string error;
    EXPECT_FALSE(parse_check_argument(row.text, error).has_value());
    EXPECT_NE(error.find(row.says), std::string::npos) << error;
  }
}

// Blanks and tabs separate arguments, also at either end of the text. A quote may open after the
// prefix, inside the argument, and \" within it stands for a quote character.
TEST(CheckArguments, ListsSplitAtBlanksAndKeepQuotedOnes) {
  std::string error;
  const auto list = parse_check_arguments("  int:1 str:\"two words\"\tstr:\"say \\\"hi\\\"\" buf:4 ", error);
  ASSERT_TRUE(list.has_value()) << error;
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].value, 1u);
  // The last byte is the terminator that str adds, so it is left out of the comparison.
  EXPECT_EQ(std::string((*list)[1].bytes.begin(), (*list)[1].bytes.end() - 1), "two words");
  EXPECT_EQ(std::string((*list)[2].bytes.begin(), (*list)[2].bytes.end() - 1), "say \"hi\"");
  EXPECT_EQ((*list)[3].bytes.size(), 4u);

  // No arguments is a valid list, not an error.
  EXPECT_TRUE(parse_check_arguments("", error).value().empty());
  EXPECT_FALSE(parse_check_arguments("str:\"open", error).has_value());
  EXPECT_NE(error.find("not closed"), std::string::npos) << error;
  // One bad argument refuses the whole list, even after a good one.
  EXPECT_FALSE(parse_check_arguments("int:1 nonsense", error).has_value());
  // Together at most as many bytes as one buffer may hold.
  EXPECT_FALSE(parse_check_arguments("buf:1000000 buf:1", error).has_value());
  // Each of the two buffers is within the limits alone, so the word shows that it was their sum
  // that was refused.
  EXPECT_NE(error.find("together"), std::string::npos) << error;
}

TEST(CheckArguments, ImportResultsAndConventions) {
  std::string error;
  const auto result = parse_import_result("GetModuleFileNameA=7", error);
  ASSERT_TRUE(result.has_value()) << error;
  EXPECT_EQ(result->first, "GetModuleFileNameA");
  EXPECT_EQ(result->second, 7u);
  // In turn: no equals sign, no name, no number, and a number that is not hexadecimal.
  for (const char* wrong : {"GetModuleFileNameA", "=7", "Name=", "Name=xyz"}) {
    EXPECT_FALSE(parse_import_result(wrong, error).has_value()) << wrong;
  }
  // Each convention must survive the trip to its name and back. An empty optional never equals a
  // value, so a name that fails to parse fails here too.
  for (CallConvention c : {CallConvention::Cdecl, CallConvention::Stdcall, CallConvention::Fastcall,
                           CallConvention::Thiscall}) {
    EXPECT_EQ(parse_convention(convention_name(c)), c);
  }
  EXPECT_FALSE(parse_convention("pascal").has_value());
}

}  // namespace
}  // namespace zentrik

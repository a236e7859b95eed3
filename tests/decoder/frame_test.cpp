// The decoder frame: the emitter's line layout, the one-byte prefix reader, the "DB" fallback and
// the end of the image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/decoder_harness.h"

namespace zentrik {
namespace {

using testing::Case;
using testing::check_case;
using testing::decode;
using testing::decode_traced;
using testing::expected_line;
using testing::hex_bytes;

// The worked examples of the line format, with the flags and data offers each one leaves.
TEST(DecoderFrame, WorkedExamples) {
  const Case cases[] = {
      {"55", 1, "PUSH", "EBP"},
      {"8B EC", 2, "MOV", "EBP,ESP"},
      {"83 EC 10", 3, "SUB", "ESP,010h"},
      {"6A FF", 2, "PUSH", "-001h"},
      {"8B 44 24 08", 4, "MOV", "EAX,DWORD PTR [ESP+008h]"},
      {"64 A1 00 00 00 00", 6, "MOV", "EAX,DWORD PTR FS:[000000000h]", DF_SEG_FS, {{0, 2}}},
      {"64 89 25 00 00 00 00", 7, "MOV", "DWORD PTR FS:[000000000h],ESP", DF_SEG_FS, {{0, 2}}},
      {"8D 04 8D 00 10 40 00", 7, "LEA", "EAX,DWORD PTR [ECX*4+000401000h]", 0,
       {{0x00401000, 1}}},
      {"66 8B 45 FC", 4, "MOV", "AX,WORD PTR [EBP-004h]", DF_OPSIZE16},
      {"0F B6 45 FC", 4, "MOVZX", "EAX,BYTE PTR [EBP-004h]", DF_OPSIZE16},
      {"F3 A5", 2, "REP MOVSD", ""},
      {"66 F3 A5", 3, "REP MOVSW", "", DF_OPSIZE16},
      {"F0 0F C1 08", 4, "LOCK XADD", "DWORD PTR [EAX],ECX", DF_LOCK},
      {"C2 08 00", 3, "RETN", "00008h", DF_OPSIZE16 | DF_FLOW_END},
      {"F3 90", 2, "PAUSE", ""},
      {"F3 C3", 1, "DB", "0F3h"},
      {"2E 0F 0F", 1, "DB", "CS:02Eh", DF_SEG_CS},
  };
  for (const Case& c : cases) check_case(c);
}

TEST(DecoderFrame, FirstLineIsExactlyTabMnemonicPaddingOperandLineFeed) {
  const auto d = decode(hex_bytes("55"));
  EXPECT_EQ(d.text, "\tPUSH               EBP\n");
  EXPECT_EQ(d.text.size(), 24u);
}

// Emitter layout: padding to column 20, operands, keywords and override placement.
struct EmitCase {
  std::uint32_t flags;
  const char* mnemonic;
  const char* operand1;
  const char* operand2;
  std::uint32_t size;
  const char* expected;
};

TEST(Emitter, LaysOutTheLine) {
  const EmitCase cases[] = {
      // Padding: a 19-character field (tab included) gets one space; longer is never cut.
      {0, "ABCDEFGHIJKLMNOPQR", "EAX", nullptr, SIZE_DWORD, "\tABCDEFGHIJKLMNOPQR EAX\n"},
      {0, "ABCDEFGHIJKLMNOPQRS", "EAX", nullptr, SIZE_DWORD, "\tABCDEFGHIJKLMNOPQRSEAX\n"},
      {0, "ABCDEFGHIJKLMNOPQRSTUV", "EAX", nullptr, SIZE_DWORD,
       "\tABCDEFGHIJKLMNOPQRSTUVEAX\n"},
      // A line without operands still carries its padding.
      {0, "NOP", nullptr, nullptr, SIZE_DWORD, "\tNOP                \n"},
      {DF_LOCK, "ADD", "[EAX]", "ECX", SIZE_DWORD, "\tLOCK ADD           DWORD PTR [EAX],ECX\n"},
      // Keywords by size class, only in front of operands that begin with "[".
      {0, "X", "[EAX]", nullptr, SIZE_BYTE, "\tX                  BYTE PTR [EAX]\n"},
      {0, "X", "[EAX]", nullptr, SIZE_DWORD, "\tX                  DWORD PTR [EAX]\n"},
      {DF_OPSIZE16, "X", "[EAX]", nullptr, SIZE_DWORD, "\tX                  WORD PTR [EAX]\n"},
      {DF_OPSIZE16, "X", "[EAX]", nullptr, SIZE_DWORD | SIZE_FIXED32,
       "\tX                  DWORD PTR [EAX]\n"},
      {0, "X", "[EAX]", nullptr, SIZE_FWORD, "\tX                  FWORD PTR [EAX]\n"},
      {0, "X", "[EAX]", nullptr, SIZE_QWORD, "\tX                  QWORD PTR [EAX]\n"},
      {0, "X", "[EAX]", nullptr, SIZE_TBYTE, "\tX                  TBYTE PTR [EAX]\n"},
      {0, "X", "[EAX]", nullptr, SIZE_ST, "\tX                  [EAX]\n"},
      {0, "X", "[EAX]", nullptr, 64, "\tX                  [EAX]\n"},
      {0, "X", "EAX", "012h", SIZE_BYTE, "\tX                  EAX,012h\n"},
      {0, "X", "FAR [EAX]", nullptr, SIZE_DWORD, "\tX                  FAR [EAX]\n"},
      // Both operands are memory: each gets the keyword, only the first the override.
      {DF_SEG_ES, "X", "[ESI]", "[EDI]", SIZE_BYTE,
       "\tX                  BYTE PTR ES:[ESI],BYTE PTR [EDI]\n"},
      // Override in front of the second operand when only it is memory.
      {DF_SEG_FS, "MOV", "EAX", "[000000000h]", SIZE_DWORD,
       "\tMOV                EAX,DWORD PTR FS:[000000000h]\n"},
      // No memory operand: in front of operand 1, or alone after the padding.
      {DF_SEG_CS, "INC", "EAX", nullptr, SIZE_DWORD, "\tINC                CS:EAX\n"},
      {DF_SEG_SS, "X", "EAX", "ECX", SIZE_DWORD, "\tX                  SS:EAX,ECX\n"},
      {DF_SEG_GS, "NOP", nullptr, nullptr, SIZE_DWORD, "\tNOP                GS:\n"},
      // Several segment bits (never from the reader): the first of CS, DS, ES, FS, GS, SS.
      {DF_SEG_SS | DF_SEG_DS, "X", "[EAX]", nullptr, SIZE_BYTE,
       "\tX                  BYTE PTR DS:[EAX]\n"},
      {DF_SEG_SS | DF_SEG_GS | DF_SEG_FS, "X", "[EAX]", nullptr, SIZE_BYTE,
       "\tX                  BYTE PTR FS:[EAX]\n"},
  };
  for (const EmitCase& c : cases) {
    SCOPED_TRACE(c.expected);
    DecoderState state;
    state.DecodeFlags = c.flags;
    char text[kLineTextSize];
    std::memset(text, 'Z', sizeof text);
    const std::size_t n = emit_instruction(state, text, c.mnemonic, c.operand1, c.operand2, c.size);
    EXPECT_STREQ(text, c.expected);
    EXPECT_EQ(n, std::strlen(c.expected));
    EXPECT_EQ(state.DecodeFlags, c.flags);  // read, never changed
  }
}

// The tables never come near it, but the emitter bounds what it writes to the 80-byte field:
// an over-long line is cut to 79 characters and still ends in a line feed.
TEST(Emitter, NeverWritesPastTheTextField) {
  const std::string long_operand(100, 'A');
  DecoderState state;
  state.DecodeFlags = DF_LOCK | DF_SEG_CS;
  char text[kLineTextSize + 8];
  std::memset(text, 'Z', sizeof text);
  const std::size_t n = emit_instruction(state, text, "MNEMONIC", long_operand.c_str(),
                                         ("[" + long_operand + "]").c_str(), SIZE_DWORD);
  EXPECT_EQ(n, kLineTextSize - 1);
  EXPECT_EQ(std::strlen(text), kLineTextSize - 1);
  EXPECT_EQ(text[kLineTextSize - 2], '\n');
  for (std::size_t i = kLineTextSize; i < sizeof text; ++i) EXPECT_EQ(text[i], 'Z');
}

TEST(PrefixReader, ReadsExactlyTheNinePrefixBytes) {
  struct Prefix {
    std::uint8_t byte;
    std::uint32_t bit;
  };
  const Prefix prefixes[] = {{0x26, DF_SEG_ES}, {0x2E, DF_SEG_CS},   {0x36, DF_SEG_SS},
                             {0x3E, DF_SEG_DS}, {0x64, DF_SEG_FS},   {0x65, DF_SEG_GS},
                             {0x66, DF_OPSIZE16}, {0x67, DF_ADDRSIZE16}, {0xF0, DF_LOCK}};
  for (unsigned b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::uint32_t bit = 0;
    for (const Prefix& p : prefixes) {
      if (p.byte == b) bit = p.bit;
    }
    DecoderState state;
    state.DecodeFlags = DF_FLOW_END | DF_CONDITIONAL | DF_LOCK;  // cleared first
    const std::uint8_t byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(read_prefix(state, &byte), bit != 0 ? 1u : 0u);
    EXPECT_EQ(state.DecodeFlags, bit);
    // The processor's prefixes are those nine and the two REP bytes.
    EXPECT_EQ(is_prefix_byte(byte), bit != 0 || b == 0xF2 || b == 0xF3);
  }
}

// One prefix byte is read; what follows it decides between the prefixed instruction and a "DB"
// line of the prefix, and overrides land where the operands say.
TEST(DecoderFrame, PrefixHandling) {
  const Case cases[] = {
      // A lone prefix before bytes that nothing accepts.
      {"F0 D6", 1, "LOCK DB", "0F0h", DF_LOCK},
      {"66 D6", 1, "DB", "066h", DF_OPSIZE16},
      {"3E F1", 1, "DB", "DS:03Eh", DF_SEG_DS},
      {"26 0F FF", 1, "DB", "ES:026h", DF_SEG_ES},
      // Two prefixes: the first becomes a "DB" line.
      {"2E 66 8B 00", 1, "DB", "CS:02Eh", DF_SEG_CS},
      {"66 66 8B 00", 1, "DB", "066h", DF_OPSIZE16},
      // 67h is recorded and counted but changes no text.
      {"67 8B 00", 3, "MOV", "EAX,DWORD PTR [EAX]", DF_ADDRSIZE16},
      {"67 8B 05 00 10 40 00", 7, "MOV", "EAX,DWORD PTR [000401000h]", DF_ADDRSIZE16,
       {{0x00401000, 2}}},
      {"67 8B 44 24 08", 5, "MOV", "EAX,DWORD PTR [ESP+008h]", DF_ADDRSIZE16},
      // GS and SS overrides.
      {"65 A1 00 00 00 00", 6, "MOV", "EAX,DWORD PTR GS:[000000000h]", DF_SEG_GS, {{0, 2}}},
      {"36 8B 00", 3, "MOV", "EAX,DWORD PTR SS:[EAX]", DF_SEG_SS},
      {"3E 8B 00", 3, "MOV", "EAX,DWORD PTR DS:[EAX]", DF_SEG_DS},
      {"26 8A 07", 3, "MOV", "AL,BYTE PTR ES:[EDI]", DF_SEG_ES},
      // Override without a memory operand.
      {"2E 40", 2, "INC", "CS:EAX", DF_SEG_CS},
      {"64 89 C8", 3, "MOV", "FS:EAX,ECX", DF_SEG_FS},
      {"2E 90", 2, "NOP", "CS:", DF_SEG_CS},
      // Segment override on x87 memory operands and the operand-size prefix on FLD.
      {"2E D9 00", 3, "FLD", "DWORD PTR CS:[EAX]", DF_SEG_CS},
      {"66 D9 00", 3, "FLD", "WORD PTR [EAX]", DF_OPSIZE16},
      // F2h and F3h are not prefixes: only the repeated string forms and the SIMD table's
      // instructions take them.
      {"F3 40", 1, "DB", "0F3h"},
      {"F3 0F 0F", 1, "DB", "0F3h"},
      {"F2 A4", 1, "DB", "0F2h"},
      {"F3 66 A5", 1, "DB", "0F3h"},
      // A prefixed jump, call or loop is not decoded: its prefix becomes a "DB" line.
      {"66 E9 00 00 00 00", 1, "DB", "066h", DF_OPSIZE16},
      {"2E 74 05", 1, "DB", "CS:02Eh", DF_SEG_CS},
      {"3E E8 00 00 00 00", 1, "DB", "DS:03Eh", DF_SEG_DS},
      {"F0 E2 FE", 1, "LOCK DB", "0F0h", DF_LOCK},
      {"66 FF 25 00 10 40 00", 1, "DB", "066h", DF_OPSIZE16},
      {"64 0F 84 00 00 00 00", 1, "DB", "FS:064h", DF_SEG_FS},
  };
  for (const Case& c : cases) check_case(c);
}

// The tracer offers a prefixed control transfer to the control-transfer decoders first; they
// must decline it, so the line is the prefix's "DB" and the transfer follows at the next byte.
TEST(DecoderFrame, PrefixedTransfersFallThroughTheTracerOrder) {
  for (const char* bytes : {"2E 74 05", "66 E9 00 00 00 00", "3E FF 15 00 10 40 00"}) {
    SCOPED_TRACE(bytes);
    const auto d = decode_traced(hex_bytes(bytes));
    EXPECT_EQ(d.length, 1u);
    EXPECT_TRUE(d.labels.empty());
    EXPECT_TRUE(d.hooks.empty());
    EXPECT_EQ(d.text.substr(0, 3), "\tDB");
  }
  // The two-prefix example: the second prefix and the MOV at the next position.
  const auto second = decode(hex_bytes("66 8B 00"));
  EXPECT_EQ(second.text, expected_line("MOV", "AX,WORD PTR [EAX]"));
  EXPECT_EQ(second.length, 3u);
}

TEST(DecoderFrame, ClearsTheFlagWordBeforeEveryDecode) {
  std::vector<std::uint8_t> image = {0xC3, 0x90};
  image.resize(image.size() + kDecodePadding);
  const CodeBytes code{image.data(), 2};
  DecoderState state;
  char text[kLineTextSize];
  EXPECT_EQ(decode_instruction(state, code, 0, text), 1u);
  EXPECT_EQ(state.DecodeFlags, DF_FLOW_END);
  EXPECT_EQ(decode_instruction(state, code, 1, text), 1u);
  EXPECT_EQ(state.DecodeFlags, 0u);
}

// Positions at or beyond the image's end decode as zero bytes and read nothing outside it; the
// last bytes of the image are completed by the padding.
TEST(DecoderFrame, EndOfImage) {
  std::vector<std::uint8_t> image = {0x90, 0x8B};
  image.resize(image.size() + kDecodePadding, 0);
  const CodeBytes code{image.data(), 2};
  DecoderState state;
  char text[kLineTextSize];
  EXPECT_EQ(decode_instruction(state, code, 1, text), 2u);  // 8B 00 from the padding
  EXPECT_EQ(std::string(text), expected_line("MOV", "EAX,DWORD PTR [EAX]"));
  for (Position p : {2u, 3u, 0x1000u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(decode_instruction(state, code, p, text), 2u);
    EXPECT_EQ(std::string(text), expected_line("ADD", "BYTE PTR [EAX],AL"));
  }
  const CodeBytes empty{nullptr, 0};
  EXPECT_EQ(decode_instruction(state, empty, 0, text), 2u);
}

TEST(DecoderFrame, DataByteLineMatchesTheFallback) {
  for (const char* bytes : {"F0", "2E", "66", "F3", "D6"}) {
    SCOPED_TRACE(bytes);
    std::vector<std::uint8_t> image = hex_bytes(bytes);
    image.resize(1 + kDecodePadding, 0xD6);  // D6h: accepted by nothing
    const CodeBytes code{image.data(), 1 + kDecodePadding};
    DecoderState fallback_state;
    DecoderState data_state;
    char fallback[kLineTextSize];
    char data[kLineTextSize];
    EXPECT_EQ(decode_instruction(fallback_state, code, 0, fallback), 1u);
    EXPECT_EQ(decode_data_byte(data_state, code, 0, data), 1u);
    EXPECT_STREQ(data, fallback);
    EXPECT_EQ(data_state.DecodeFlags, fallback_state.DecodeFlags);
  }
  // A byte that would start an instruction is still shown as data.
  std::vector<std::uint8_t> nop = {0x90};
  nop.resize(1 + kDecodePadding);
  DecoderState state;
  char text[kLineTextSize];
  decode_data_byte(state, {nop.data(), 1}, 0, text);
  EXPECT_EQ(std::string(text), expected_line("DB", "090h"));
}

}  // namespace
}  // namespace zentrik

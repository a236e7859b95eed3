// The 0Fh map: bit operations, conditional moves and sets, extensions, double shifts, atomic
// exchanges, and the system instructions.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "decoder/decoder.h"
#include "decoder/decoder_harness.h"

namespace zentrik {
namespace {

using testing::Case;
using testing::check_case;
using testing::decode;
using testing::expected_line;
using testing::hex_bytes;

// The expected flag bits of the rows below. It stands in rows with a 66h byte, and also in rows
// without one whose table entry forces the word size itself, such as 0F B6 C0.
constexpr std::uint32_t W16 = DF_OPSIZE16;

// Register rows pin the operand order through the ModR/M fields. 0F 02 C1 has reg 0 and r/m 1, 0F
// A3 C8 has reg 1 and r/m 0, yet both print EAX,ECX because the first form names reg first and the
// second names r/m first.
TEST(TwoByte, GeneralEntries) {
  // A row gives the bytes, the length with prefix and operand bytes counted, the mnemonic, the
  // operands and, where needed, the flag bits. 0F BA 25 00 10 40 00 03 is 2 opcode bytes, ModR/M,
  // 4 displacement bytes and the count, so 8. 0F B7 C0 and 66 0F B7 C0 both expect W16, so only
  // the destination, EAX against AX, tells them apart.
  const Case cases[] = {
      // Without operands.
      {"0F 06", 2, "CLTS", ""},
      {"0F 08", 2, "INVD", ""},
      {"0F 09", 2, "WBINVD", ""},
      {"0F 0B", 2, "UD2", ""},
      {"0F 30", 2, "WRMSR", ""},
      {"0F 31", 2, "RDTSC", ""},
      {"0F 32", 2, "RDMSR", ""},
      {"0F 33", 2, "RDPMC", ""},
      {"0F A2", 2, "CPUID", ""},
      {"0F AA", 2, "RSM", ""},
      // reg, r/m.
      {"0F 02 C1", 3, "LAR", "EAX,ECX"},
      {"0F 03 08", 3, "LSL", "ECX,DWORD PTR [EAX]"},
      {"0F AF C1", 3, "IMUL", "EAX,ECX"},
      {"0F AF 45 08", 4, "IMUL", "EAX,DWORD PTR [EBP+008h]"},
      {"0F B2 08", 3, "LSS", "ECX,DWORD PTR [EAX]"},
      {"0F B4 08", 3, "LFS", "ECX,DWORD PTR [EAX]"},
      {"0F B5 08", 3, "LGS", "ECX,DWORD PTR [EAX]"},
      {"0F BC C1", 3, "BSF", "EAX,ECX"},
      {"0F BD C1", 3, "BSR", "EAX,ECX"},
      {"0F 44 C1", 3, "CMOVZ", "EAX,ECX"},
      {"0F 4F C1", 3, "CMOVG", "EAX,ECX"},
      {"0F 40 05 00 10 40 00", 7, "CMOVO", "EAX,DWORD PTR [000401000h]", 0, {{0x00401000, 2}}},
      {"66 0F 44 C1", 4, "CMOVZ", "AX,CX", W16},
      {"66 0F AF 00", 4, "IMUL", "AX,WORD PTR [EAX]", W16},
      // r/m, reg.
      {"0F A3 C8", 3, "BT", "EAX,ECX"},
      {"0F AB 08", 3, "BTS", "DWORD PTR [EAX],ECX"},
      {"0F B3 C8", 3, "BTR", "EAX,ECX"},
      {"0F BB C8", 3, "BTC", "EAX,ECX"},
      {"0F B0 0A", 3, "CMPXCHG", "BYTE PTR [EDX],CL"},
      {"0F B1 0A", 3, "CMPXCHG", "DWORD PTR [EDX],ECX"},
      {"0F C0 C8", 3, "XADD", "AL,CL"},
      {"0F C1 08", 3, "XADD", "DWORD PTR [EAX],ECX"},
      {"F0 0F B1 0A", 4, "LOCK CMPXCHG", "DWORD PTR [EDX],ECX", DF_LOCK},
      {"66 0F B1 0A", 4, "CMPXCHG", "WORD PTR [EDX],CX", W16},
      // Bit tests with an unsigned immediate.
      {"0F BA 20 05", 4, "BT", "DWORD PTR [EAX],005h"},
      {"0F BA E8 1F", 4, "BTS", "EAX,01Fh"},
      {"0F BA 30 FF", 4, "BTR", "DWORD PTR [EAX],0FFh"},
      {"0F BA F8 01", 4, "BTC", "EAX,001h"},
      {"0F BA 25 00 10 40 00 03", 8, "BT", "DWORD PTR [000401000h],003h", 0, {{0x00401000, 2}}},
      // SETcc, reg field 0 only.
      {"0F 94 C0", 3, "SETZ", "AL"},
      {"0F 95 C1", 3, "SETNZ", "CL"},
      {"0F 9F 00", 3, "SETG", "BYTE PTR [EAX]"},
      {"66 0F 94 C0", 4, "SETZ", "AL", W16},
      // MOVZX and MOVSX: the destination before the word size is forced, the source after it.
      {"0F B6 C0", 3, "MOVZX", "EAX,AL", W16},
      {"0F B7 45 08", 4, "MOVZX", "EAX,WORD PTR [EBP+008h]", W16},
      {"0F BE 00", 3, "MOVSX", "EAX,BYTE PTR [EAX]", W16},
      {"0F B7 C0", 3, "MOVZX", "EAX,AX", W16},
      {"66 0F B7 C0", 4, "MOVZX", "AX,AX", W16},
      {"66 0F B6 C0", 4, "MOVZX", "AX,AL", W16},
      {"0F BF C1", 3, "MOVSX", "EAX,CX", W16},
      {"0F BF 05 00 10 40 00", 7, "MOVSX", "EAX,WORD PTR [000401000h]", W16, {{0x00401000, 2}}},
      // SHLD and SHRD: r/m and reg joined, then the count.
      {"0F A4 C2 04", 4, "SHLD", "EDX,EAX,004h"},
      {"0F AD 10", 3, "SHRD", "DWORD PTR [EAX],EDX,CL"},
      {"0F A5 C2", 3, "SHLD", "EDX,EAX,CL"},
      {"0F AC 10 08", 4, "SHRD", "DWORD PTR [EAX],EDX,008h"},
      {"0F A4 05 00 10 40 00 03", 8, "SHLD", "DWORD PTR [000401000h],EAX,003h", 0,
       {{0x00401000, 2}}},
      {"66 0F A4 C2 04", 5, "SHLD", "DX,AX,004h", W16},
      // BSWAP.
      {"0F C8", 2, "BSWAP", "EAX"},
      {"0F C9", 2, "BSWAP", "ECX"},
      {"0F CF", 2, "BSWAP", "EDI"},
      {"66 0F C9", 3, "BSWAP", "CX", W16},
      // CMPXCHG8B.
      {"0F C7 08", 3, "CMPXCHG8B", "QWORD PTR [EAX]"},
      {"0F C7 C8", 3, "CMPXCHG8B", "EAX"},
      {"F0 0F C7 0E", 4, "LOCK CMPXCHG8B", "QWORD PTR [ESI]", DF_LOCK},
      // PUSH and POP of FS and GS.
      {"0F A0", 2, "PUSH", "FS"},
      {"0F A8", 2, "PUSH", "GS"},
      {"0F A1", 2, "POP", "FS"},
      {"0F A9", 2, "POP", "GS"},
  };
  for (const Case& c : cases) check_case(c);
}

// Walks both families that carry a condition in the low four opcode bits. For cc 4 the three
// decodes are 0F 44 C1 as CMOVZ EAX,ECX, 0F 94 C1 as SETZ CL, and 0F 94 C9 as a DB line.
TEST(TwoByte, ConditionFamilies) {
  // The index is the condition code, so the order must not change. The text is compared exactly,
  // so a synonym such as AE for NB or NLE for G would fail.
  const char* conditions[16] = {"O", "NO", "B", "NB", "Z", "NZ", "BE", "A",
                                "S", "NS", "P", "NP", "L", "GE", "LE", "G"};
  for (int cc = 0; cc < 16; ++cc) {
    SCOPED_TRACE(cc);
    // The sum is an int, and a braced list refuses to narrow a value that isn't constant, hence
    // the cast.
    const std::uint8_t cmov[] = {0x0F, static_cast<std::uint8_t>(0x40 + cc), 0xC1};
    const std::uint8_t set[] = {0x0F, static_cast<std::uint8_t>(0x90 + cc), 0xC1};
    // C9h differs from C1h in the reg field alone, 1 instead of 0. SETcc uses that field as an
    // opcode extension and accepts just 0.
    const std::uint8_t set_reg1[] = {0x0F, static_cast<std::uint8_t>(0x90 + cc), 0xC9};
    EXPECT_EQ(decode({std::begin(cmov), std::end(cmov)}).text,
              expected_line(std::string("CMOV") + conditions[cc], "EAX,ECX"));
    // The same ModR/M byte C1h names one operand here: r/m 1 as a byte register is CL, and reg
    // isn't printed.
    EXPECT_EQ(decode({std::begin(set), std::end(set)}).text,
              expected_line(std::string("SET") + conditions[cc], "CL"));
    // A refused extension gives up the whole instruction, so the line shows the first byte, 0Fh,
    // and not the SETcc opcode.
    EXPECT_EQ(decode({std::begin(set_reg1), std::end(set_reg1)}).text,
              expected_line("DB", "00Fh"));
  }
}

// In 0F 00 and 0F 01 the reg field picks the instruction: D8h holds reg 3, which is LTR in the
// first and LIDT in the second. Refused rows expect length 1 however many bytes follow, and with a
// prefix in front the DB line holds the prefix.
TEST(TwoByte, SystemEntries) {
  // The control and debug register rows ignore the mod field: 0F 22 44 24 08 has mod 1 and r/m 4,
  // yet it reads no SIB or displacement, prints CR0,ESP and stays 3 bytes long. A register number
  // without a name still decodes, with INVALID as its operand.
  const Case cases[] = {
      // 0F 00: when each entry forces the word size decides its register name.
      {"0F 00 C0", 3, "SLDT", "EAX", W16},
      {"0F 00 00", 3, "SLDT", "WORD PTR [EAX]", W16},
      {"0F 00 08", 3, "STR", "WORD PTR [EAX]", W16},
      {"0F 00 C8", 3, "STR", "AX", W16},
      {"0F 00 D0", 3, "LLDT", "EAX", W16},
      {"0F 00 10", 3, "LLDT", "WORD PTR [EAX]", W16},
      {"0F 00 D8", 3, "LTR", "EAX"},
      {"0F 00 18", 3, "LTR", "DWORD PTR [EAX]"},
      {"0F 00 E0", 3, "VERR", "AX", W16},
      {"0F 00 20", 3, "VERR", "WORD PTR [EAX]", W16},
      {"0F 00 E8", 3, "VERW", "AX", W16},
      {"0F 00 28", 3, "VERW", "WORD PTR [EAX]", W16},
      {"66 0F 00 C0", 4, "SLDT", "AX", W16},
      {"66 0F 00 D8", 4, "LTR", "AX", W16},
      {"0F 00 05 00 10 40 00", 7, "SLDT", "WORD PTR [000401000h]", W16, {{0x00401000, 2}}},
      // 0F 01.
      {"0F 01 00", 3, "SGDT", "FWORD PTR [EAX]"},
      {"0F 01 C0", 3, "SGDT", "EAX"},
      {"0F 01 08", 3, "SIDT", "FWORD PTR [EAX]"},
      {"0F 01 10", 3, "LGDT", "FWORD PTR [EAX]"},
      {"0F 01 18", 3, "LIDT", "FWORD PTR [EAX]"},
      {"0F 01 D8", 3, "LIDT", "EAX"},
      {"0F 01 E0", 3, "SMSW", "AX", W16},
      {"0F 01 20", 3, "SMSW", "WORD PTR [EAX]", W16},
      {"0F 01 F0", 3, "LMSW", "EAX"},
      {"0F 01 30", 3, "LMSW", "DWORD PTR [EAX]"},
      {"0F 01 38", 3, "INVLPG", "DWORD PTR [EAX]"},
      {"0F 01 F8", 3, "INVLPG", "EAX"},
      {"66 0F 01 C0", 4, "SGDT", "AX", W16},
      {"66 0F 01 00", 4, "SGDT", "FWORD PTR [EAX]", W16},
      // MOV with control and debug registers: always 3 bytes, always 32-bit registers.
      {"0F 20 C0", 3, "MOV", "EAX,CR0"},
      {"0F 22 D8", 3, "MOV", "CR3,EAX"},
      {"0F 20 C8", 3, "MOV", "EAX,INVALID"},
      {"0F 23 F9", 3, "MOV", "DR7,ECX"},
      {"0F 21 F8", 3, "MOV", "EAX,DR7"},
      {"0F 21 E3", 3, "MOV", "EBX,INVALID"},
      {"0F 22 E6", 3, "MOV", "CR4,ESI"},
      {"0F 20 00", 3, "MOV", "EAX,CR0"},
      {"0F 20 05 00 10 40 00", 3, "MOV", "EBP,CR0"},
      {"0F 22 44 24 08", 3, "MOV", "CR0,ESP"},
      {"66 0F 20 C0", 4, "MOV", "EAX,CR0", W16},
      // Extensions and second bytes that no entry takes: a "DB" line of 0Fh (or the prefix).
      {"0F 9F C8", 1, "DB", "00Fh"},
      {"0F BA 00 00", 1, "DB", "00Fh"},
      {"0F BA 18 00", 1, "DB", "00Fh"},
      {"0F C7 00", 1, "DB", "00Fh"},
      {"0F C7 10", 1, "DB", "00Fh"},
      {"0F 00 30", 1, "DB", "00Fh"},
      {"0F 00 F8", 1, "DB", "00Fh"},
      {"0F 01 28", 1, "DB", "00Fh"},
      {"0F 84 00 00 00 00", 1, "DB", "00Fh"},
      {"66 0F 05", 1, "DB", "066h", W16},
  };
  for (const Case& c : cases) check_case(c);
}

// Which second bytes after 0Fh any entry accepts (trying reg fields 0, 1 and 4).
TEST(TwoByte, AcceptsExactlyTheTwoByteMap) {
  // The comparison below works both ways, so an entry added to or dropped from the map has to be
  // changed here too.
  std::set<int> accepted = {0x00, 0x01, 0x02, 0x03, 0x06, 0x08, 0x09, 0x0B, 0x20, 0x21, 0x22,
                            0x23, 0x30, 0x31, 0x32, 0x33, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
                            0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3,
                            0xB4, 0xB5, 0xB6, 0xB7, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0,
                            0xC1, 0xC7};
  // CMOVcc and SETcc fill sixteen second bytes each, one per condition.
  for (int i = 0; i < 16; ++i) {
    accepted.insert(0x40 + i);
    accepted.insert(0x90 + i);
  }
  // BSWAP takes its register from the low three opcode bits, so C8h to CFh are all accepted.
  for (int i = 0; i < 8; ++i) accepted.insert(0xC8 + i);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    bool any = false;
    // These hold reg 0, 1 and 4 with a register operand. SETcc needs reg 0, 0F C7 needs 1, and 0F
    // BA refuses 0 and 1 but takes 4. An entry that accepts none of the three would count as
    // refused here.
    for (std::uint8_t modrm : {0xC0, 0xC8, 0xE0}) {
      // The bytes after the third are zero, so a form with an immediate, such as 0F BA E0, has one
      // to read.
      std::uint8_t bytes[16] = {0x0F, static_cast<std::uint8_t>(b), modrm};
      // A new state per try keeps flag bits of one decode out of the next.
      DecoderState state;
      char text[kLineTextSize];
      // A nonzero result counts as accepted. The integer table is called directly because a full
      // decode turns a refused byte into a DB line of length 1, which would look like a success.
      any = decode_integer(state, bytes, 0, text) != 0 || any;
    }
    EXPECT_EQ(any, accepted.count(b) != 0);
  }
}

}  // namespace
}  // namespace zentrik

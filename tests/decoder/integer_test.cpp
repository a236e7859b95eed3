// The general-purpose instruction tables: ALU, shift and unary groups, the one-byte table, string
// and repeated string forms, and which bytes the table accepts at all.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/decoder_harness.h"

namespace zentrik {
namespace {

using testing::Case;
using testing::check_case;
using testing::decode;
using testing::expected_line;
using testing::hex_bytes;

// A word size is expected here whether 66h was read or the entry forces it: "8C D8" and "C2 08 00"
// carry no prefix and still expect W16. Do not use this flag to tell if a prefix was present.
constexpr std::uint32_t W16 = DF_OPSIZE16;
// Expected on the RETN and RETF rows. Where the return takes a byte count, it is combined with
// W16, since that count is a word. IRETD expects no such flag, so decoding goes on after it.
constexpr std::uint32_t END = DF_FLOW_END;

// A row holds the bytes, the length, the mnemonic and the operand text, then the flags and a list
// of dword values with offsets. Immediates are listed at their own first byte, but a displacement
// is listed at its ModR/M byte: in "81 05 00 10 40 00 78 56 34 12" the address starts at byte 2
// and is expected at 1, while the immediate is expected at 6. Byte and word values are not listed.
TEST(IntegerAlu, LinesFromTheTables) {
  // Numbers print as a 0 and then the full width of the value: two digits for a byte, four for a
  // word, eight for a dword. The immediates of 80h, 82h and 83h print signed, so F0h gives 240 -
  // 256 = -16, shown as -010h; the accumulator forms print theirs unsigned, so FFh after 3Ch is
  // 0FFh. Under 66h a byte form keeps its AL operand, yet the flag is still expected.
  const Case cases[] = {
      {"83 EC 10", 3, "SUB", "ESP,010h"},
      {"83 C4 F0", 3, "ADD", "ESP,-010h"},
      {"80 38 FF", 3, "CMP", "BYTE PTR [EAX],-001h"},
      {"3C FF", 2, "CMP", "AL,0FFh"},
      {"81 C1 00 10 40 00", 6, "ADD", "ECX,000401000h", 0, {{0x00401000, 2}}},
      {"66 05 34 12", 4, "ADD", "AX,01234h", W16},
      {"0C 7F", 2, "OR", "AL,07Fh"},
      {"0D 00 00 00 80", 5, "OR", "EAX,080000000h", 0, {{0x80000000, 1}}},
      {"18 C8", 2, "SBB", "AL,CL"},
      {"1A C8", 2, "SBB", "CL,AL"},
      {"82 C0 FF", 3, "ADD", "AL,-001h"},
      {"82 38 7F", 3, "CMP", "BYTE PTR [EAX],07Fh"},
      {"66 81 C1 34 12", 5, "ADD", "CX,01234h", W16},
      {"66 83 C0 FF", 4, "ADD", "AX,-001h", W16},
      {"66 80 C0 FF", 4, "ADD", "AL,-001h", W16},
      {"81 05 00 10 40 00 78 56 34 12", 10, "ADD", "DWORD PTR [000401000h],012345678h", 0,
       {{0x00401000, 1}, {0x12345678, 6}}},
      {"66 81 05 00 10 40 00 34 12", 9, "ADD", "WORD PTR [000401000h],01234h", W16,
       {{0x00401000, 2}}},
      {"F0 83 00 01", 4, "LOCK ADD", "DWORD PTR [EAX],001h", DF_LOCK},
  };
  for (const Case& c : cases) check_case(c);
}

// Each ALU mnemonic on each of its forms, from the table of opcodes and extensions.
TEST(IntegerAlu, EveryMnemonicOnEveryForm) {
  // The order is the encoding itself: the index gives both the opcode row (index * 8) and the
  // ModR/M extension under 80h to 83h. Moving a name breaks both halves of the loop below.
  const char* names[8] = {"ADD", "OR", "ADC", "SBB", "AND", "SUB", "XOR", "CMP"};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(names[i]);
    const std::string n = names[i];
    // Joins the opcode, as two hex digits, to the remaining bytes with no space between, so opcode
    // 0 with "45 08" becomes "0045 08". The buffer has room for two digits and the terminator,
    // which covers any one-byte opcode.
    auto at = [](int opcode, const char* rest) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", opcode);
      return hex_bytes(std::string(hex) + rest);
    };
    // SUB has index 5, so its forms start at 28h and run to 2Dh. The last two opcodes of each row
    // of eight are left out because they are not ALU forms: 06h is PUSH ES, 26h a prefix and 27h
    // DAA.
    const int base = i * 8;
    // 45h is mod 1, reg 0, r/m 5, so the operands are [EBP+disp8] and AL or EAX. Over these four
    // opcodes bit 0 picks byte or dword, and bit 1 puts the register first.
    EXPECT_EQ(decode(at(base + 0, "45 08")).text, expected_line(n, "BYTE PTR [EBP+008h],AL"));
    EXPECT_EQ(decode(at(base + 1, "45 08")).text, expected_line(n, "DWORD PTR [EBP+008h],EAX"));
    EXPECT_EQ(decode(at(base + 2, "45 08")).text, expected_line(n, "AL,BYTE PTR [EBP+008h]"));
    EXPECT_EQ(decode(at(base + 3, "45 08")).text, expected_line(n, "EAX,DWORD PTR [EBP+008h]"));
    // The accumulator form shows byte 80h unsigned; the same byte under 80h, 82h and 83h below has
    // to come out as -080h.
    EXPECT_EQ(decode(at(base + 4, "80")).text, expected_line(n, "AL,080h"));
    EXPECT_EQ(decode(at(base + 5, "80 00 00 00")).text, expected_line(n, "EAX,000000080h"));
    // For SUB this is C1h | 28h = E9h: mod 3, reg field 5, r/m 1.
    const int modrm = 0xC1 | (i << 3);  // register ECX/CL, extension i
    // The longest string written here, a ModR/M byte and four immediate bytes, is 14 characters
    // plus the terminator.
    char rest[16];
    std::snprintf(rest, sizeof rest, "%02X 80", modrm);
    EXPECT_EQ(decode(at(0x80, rest)).text, expected_line(n, "CL,-080h"));
    // 82h is an alias of 80h and must give the same text.
    EXPECT_EQ(decode(at(0x82, rest)).text, expected_line(n, "CL,-080h"));
    // 83h pairs a dword register with a signed byte, so the register widens to ECX while the
    // immediate keeps its one-byte form.
    EXPECT_EQ(decode(at(0x83, rest)).text, expected_line(n, "ECX,-080h"));
    std::snprintf(rest, sizeof rest, "%02X 80 00 00 00", modrm);
    // The full result is kept here because the length is checked as well: opcode, ModR/M byte and
    // four immediate bytes make 6.
    const auto d = decode(at(0x81, rest));
    EXPECT_EQ(d.text, expected_line(n, "ECX,000000080h"));
    EXPECT_EQ(d.length, 6u);
  }
}

// In these groups the opcode fixes the operand form and the reg field of the ModR/M byte picks the
// mnemonic. An extension without an entry must become a "DB" line of length 1 that shows the
// opcode, so that decoding can resume at the very next byte.
TEST(IntegerGroups, ShiftRotateUnaryIncDec) {
  // Shift counts print as encoded, without the masking a processor applies: "C1 E0 FF" shows 0FFh.
  // Under F6h and F7h the TEST extension has an immediate and the others do not, so "F7 C0" takes
  // 6 bytes and "F7 D0" takes 2. In the refused "D1 F0" the reg field is 6, between SHR or SAR
  // forms that are accepted at 5 and 7.
  const Case cases[] = {
      {"D1 E0", 2, "SHL", "EAX,1"},
      {"D3 E8", 2, "SHR", "EAX,CL"},
      {"C1 F8 1F", 3, "SAR", "EAX,01Fh"},
      {"D0 00", 2, "ROL", "BYTE PTR [EAX],1"},
      {"C0 08 05", 3, "ROR", "BYTE PTR [EAX],005h"},
      {"D2 D0", 2, "RCL", "AL,CL"},
      {"D3 18", 2, "RCR", "DWORD PTR [EAX],CL"},
      {"C1 E0 FF", 3, "SHL", "EAX,0FFh"},
      {"66 C1 E0 04", 4, "SHL", "AX,004h", W16},
      {"66 D1 F8", 3, "SAR", "AX,1", W16},
      {"F7 F1", 2, "DIV", "ECX"},
      {"F6 F3", 2, "DIV", "BL"},
      {"F6 30", 2, "DIV", "BYTE PTR [EAX]"},
      {"F6 C1 80", 3, "TEST", "CL,080h"},
      {"F7 C0 78 56 34 12", 6, "TEST", "EAX,012345678h", 0, {{0x12345678, 2}}},
      {"66 F7 C0 34 12", 5, "TEST", "AX,01234h", W16},
      {"F7 D0", 2, "NOT", "EAX"},
      {"F7 18", 2, "NEG", "DWORD PTR [EAX]"},
      {"F7 E2", 2, "MUL", "EDX"},
      {"F7 6D 08", 3, "IMUL", "DWORD PTR [EBP+008h]"},
      {"F7 FB", 2, "IDIV", "EBX"},
      {"40", 1, "INC", "EAX"},
      {"4F", 1, "DEC", "EDI"},
      {"66 40", 2, "INC", "AX", W16},
      {"FE C0", 2, "INC", "AL"},
      {"FE 08", 2, "DEC", "BYTE PTR [EAX]"},
      {"FF 00", 2, "INC", "DWORD PTR [EAX]"},
      {"FF C9", 2, "DEC", "ECX"},
      {"66 FF 00", 3, "INC", "WORD PTR [EAX]", W16},
      // Extensions that no entry takes.
      {"D1 F0", 1, "DB", "0D1h"},
      {"C0 F0 01", 1, "DB", "0C0h"},
      {"C1 30 01", 1, "DB", "0C1h"},
      {"D0 F0", 1, "DB", "0D0h"},
      {"D2 30", 1, "DB", "0D2h"},
      {"D3 F0", 1, "DB", "0D3h"},
      {"F6 C8 00", 1, "DB", "0F6h"},
      {"F7 08 00 00 00 00", 1, "DB", "0F7h"},
      {"FE 10", 1, "DB", "0FEh"},
      {"FE 38", 1, "DB", "0FEh"},
      {"FF 38", 1, "DB", "0FFh"},
      {"8F 08", 1, "DB", "08Fh"},
      {"C6 08 00", 1, "DB", "0C6h"},
      {"C7 38 00 00 00 00", 1, "DB", "0C7h"},
      // FFh /2../5 belong to the control-transfer decoders; no data offer is made here.
      {"FF 15 00 10 40 00", 1, "DB", "0FFh"},
      {"FF 25 00 10 40 00", 1, "DB", "0FFh"},
      {"FF 18", 1, "DB", "0FFh"},
      {"FF 28", 1, "DB", "0FFh"},
  };
  for (const Case& c : cases) check_case(c);
}

// Covers entries where the operand form depends on more than the opcode: on the prefix, on the mod
// field or on the value of a following byte.
TEST(IntegerOneByte, OperandEntries) {
  // A bad operand does not by itself refuse a line: "8C F8" names segment register 7 and prints
  // INVALID, and "8D C3" prints LEA with a register. C4h and C5h do depend on mod, as 08h is a
  // memory form and gives LES while C1h is a register form and is refused. D4h and D5h are
  // accepted with 0Ah alone among the values tried. The two dwords of the longest line sit at
  // bytes 4 and 8 but are expected at 2 and 8, the first being a displacement.
  const Case cases[] = {
      // PUSH and POP.
      {"50", 1, "PUSH", "EAX"},
      {"57", 1, "PUSH", "EDI"},
      {"66 50", 2, "PUSH", "AX", W16},
      {"58", 1, "POP", "EAX"},
      {"5D", 1, "POP", "EBP"},
      {"FF 35 00 10 40 00", 6, "PUSH", "DWORD PTR [000401000h]", 0, {{0x00401000, 1}}},
      {"FF F0", 2, "PUSH", "EAX"},
      {"68 00 00 00 80", 5, "PUSH", "080000000h", 0, {{0x80000000, 1}}},
      {"6A 80", 2, "PUSH", "-080h"},
      {"6A 7F", 2, "PUSH", "07Fh"},
      {"66 6A 01", 3, "PUSH", "001h", W16},
      {"66 68 34 12", 4, "PUSH", "01234h", W16},
      {"06", 1, "PUSH", "ES"},
      {"0E", 1, "PUSH", "CS"},
      {"16", 1, "PUSH", "SS"},
      {"1E", 1, "PUSH", "DS"},
      {"07", 1, "POP", "ES"},
      {"17", 1, "POP", "SS"},
      {"1F", 1, "POP", "DS"},
      {"8F 00", 2, "POP", "DWORD PTR [EAX]"},
      {"8F C0", 2, "POP", "EAX"},
      {"66 8F 00", 3, "POP", "WORD PTR [EAX]", W16},
      // MOV.
      {"88 C8", 2, "MOV", "AL,CL"},
      {"89 C8", 2, "MOV", "EAX,ECX"},
      {"8A C8", 2, "MOV", "CL,AL"},
      {"8B C8", 2, "MOV", "ECX,EAX"},
      {"C6 00 80", 3, "MOV", "BYTE PTR [EAX],080h"},
      {"C7 00 78 56 34 12", 6, "MOV", "DWORD PTR [EAX],012345678h", 0, {{0x12345678, 2}}},
      {"C7 45 FC 00 00 00 00", 7, "MOV", "DWORD PTR [EBP-004h],000000000h", 0, {{0, 3}}},
      {"66 C7 00 34 12", 5, "MOV", "WORD PTR [EAX],01234h", W16},
      {"B0 FF", 2, "MOV", "AL,0FFh"},
      {"B4 12", 2, "MOV", "AH,012h"},
      {"66 B4 12", 3, "MOV", "AH,012h", W16},
      {"B8 78 56 34 12", 5, "MOV", "EAX,012345678h", 0, {{0x12345678, 1}}},
      {"BF 00 00 00 00", 5, "MOV", "EDI,000000000h", 0, {{0, 1}}},
      {"66 B8 34 12", 4, "MOV", "AX,01234h", W16},
      {"A0 00 10 40 00", 5, "MOV", "AL,BYTE PTR [000401000h]", 0, {{0x00401000, 1}}},
      {"A1 00 10 40 00", 5, "MOV", "EAX,DWORD PTR [000401000h]", 0, {{0x00401000, 1}}},
      {"A2 00 10 40 00", 5, "MOV", "BYTE PTR [000401000h],AL", 0, {{0x00401000, 1}}},
      {"A3 00 10 40 00", 5, "MOV", "DWORD PTR [000401000h],EAX", 0, {{0x00401000, 1}}},
      {"66 A1 00 20 40 00", 6, "MOV", "AX,WORD PTR [000402000h]", W16, {{0x00402000, 2}}},
      {"66 A3 00 20 40 00", 6, "MOV", "WORD PTR [000402000h],AX", W16, {{0x00402000, 2}}},
      {"66 A0 00 20 40 00", 6, "MOV", "AL,BYTE PTR [000402000h]", W16, {{0x00402000, 2}}},
      {"8C D8", 2, "MOV", "AX,DS", W16},
      {"8E 18", 2, "MOV", "DS,WORD PTR [EAX]", W16},
      {"8C F8", 2, "MOV", "AX,INVALID", W16},
      {"8C 18", 2, "MOV", "WORD PTR [EAX],DS", W16},
      {"8E D0", 2, "MOV", "SS,AX", W16},
      {"8E E8", 2, "MOV", "GS,AX", W16},
      // XCHG.
      {"91", 1, "XCHG", "EAX,ECX"},
      {"66 91", 2, "XCHG", "AX,CX", W16},
      {"97", 1, "XCHG", "EAX,EDI"},
      {"90", 1, "NOP", ""},
      {"86 C8", 2, "XCHG", "CL,AL"},
      {"86 08", 2, "XCHG", "CL,BYTE PTR [EAX]"},
      {"87 08", 2, "XCHG", "ECX,DWORD PTR [EAX]"},
      // TEST.
      {"84 C0", 2, "TEST", "AL,AL"},
      {"85 C9", 2, "TEST", "ECX,ECX"},
      {"85 08", 2, "TEST", "DWORD PTR [EAX],ECX"},
      {"A8 0F", 2, "TEST", "AL,00Fh"},
      {"A9 00 01 00 00", 5, "TEST", "EAX,000000100h", 0, {{0x100, 1}}},
      {"66 A9 00 01", 4, "TEST", "AX,00100h", W16},
      // IMUL with three operands: r/m and the immediate joined.
      {"69 C0 00 10 40 00", 6, "IMUL", "EAX,EAX,000401000h", 0, {{0x00401000, 2}}},
      {"6B C0 0C", 3, "IMUL", "EAX,EAX,00Ch"},
      {"6B 45 08 FF", 4, "IMUL", "EAX,DWORD PTR [EBP+008h],-001h"},
      {"69 05 00 10 40 00 78 56 34 12", 10, "IMUL", "EAX,DWORD PTR [000401000h],012345678h", 0,
       {{0x00401000, 1}, {0x12345678, 6}}},
      {"66 6B C0 0C", 4, "IMUL", "AX,AX,00Ch", W16},
      {"66 69 C0 34 12", 5, "IMUL", "AX,AX,01234h", W16},
      // The longest line the table can produce: 71 characters, 12 bytes.
      {"64 69 84 C5 78 56 34 12 78 56 34 12", 12, "IMUL",
       "EAX,DWORD PTR FS:[EAX*8+EBP+012345678h],012345678h", DF_SEG_FS,
       {{0x12345678, 2}, {0x12345678, 8}}},
      // Register forms that real x86 rejects are printed as formatted.
      {"8D 45 FC", 3, "LEA", "EAX,DWORD PTR [EBP-004h]"},
      {"8D C3", 2, "LEA", "EAX,EBX"},
      {"66 8D 00", 3, "LEA", "AX,WORD PTR [EAX]", W16},
      {"C5 00", 2, "LDS", "EAX,DWORD PTR [EAX]"},
      {"C4 08", 2, "LES", "ECX,DWORD PTR [EAX]"},
      // With a register operand C4h and C5h are VEX prefixes, which nothing takes.
      {"C4 C1", 1, "DB", "0C4h"},
      {"C5 F8", 1, "DB", "0C5h"},
      {"62 C1", 2, "BOUND", "EAX,ECX"},
      {"62 08", 2, "BOUND", "ECX,DWORD PTR [EAX]"},
      {"63 C8", 2, "ARPL", "AX,CX", W16},
      {"63 08", 2, "ARPL", "WORD PTR [EAX],CX", W16},
      // ENTER, RETN, RETF, INT.
      {"C8 10 00 00", 4, "ENTER", "00010h,000h", W16},
      {"C8 00 01 02", 4, "ENTER", "00100h,002h", W16},
      {"C3", 1, "RETN", "", END},
      {"C2 08 00", 3, "RETN", "00008h", W16 | END},
      {"CB", 1, "RETF", "", END},
      {"CA 04 00", 3, "RETF", "00004h", W16 | END},
      {"66 C3", 2, "RETN", "", W16 | END},
      {"CD 21", 2, "INT", "021h"},
      {"CC", 1, "INT", "3"},
      // IN and OUT.
      {"E4 60", 2, "IN", "AL,060h"},
      {"E5 60", 2, "IN", "EAX,060h"},
      {"66 E5 60", 3, "IN", "AX,060h", W16},
      {"EC", 1, "IN", "AL,DX"},
      {"ED", 1, "IN", "EAX,DX"},
      {"E6 60", 2, "OUT", "060h,AL"},
      {"E7 60", 2, "OUT", "060h,EAX"},
      {"EE", 1, "OUT", "DX,AL"},
      {"EF", 1, "OUT", "DX,EAX"},
      {"66 EF", 2, "OUT", "DX,AX", W16},
      // AAD and AAM only in base 10.
      {"D5 0A", 2, "AAD", ""},
      {"D4 0A", 2, "AAM", ""},
      {"D5 08", 1, "DB", "0D5h"},
      {"D4 10", 1, "DB", "0D4h"},
      {"D6", 1, "DB", "0D6h"},
      {"F1", 1, "DB", "0F1h"},
  };
  for (const Case& c : cases) check_case(c);
}

TEST(IntegerOneByte, InstructionsWithoutOperands) {
  // The second name is the one expected behind 66h. Both are equal where the operand size does not
  // change the mnemonic, as with the byte string forms.
  struct Row {
    const char* bytes;
    const char* text;
    const char* text16;
  };
  const Row rows[] = {
      {"27", "DAA", "DAA"},        {"2F", "DAS", "DAS"},          {"37", "AAA", "AAA"},
      {"3F", "AAS", "AAS"},        {"60", "PUSHAD", "PUSHA"},     {"61", "POPAD", "POPA"},
      {"90", "NOP", "NOP"},        {"98", "CWDE", "CBW"},         {"99", "CDQ", "CWD"},
      {"9B", "WAIT", "WAIT"},      {"9C", "PUSHFD", "PUSHF"},     {"9D", "POPFD", "POPF"},
      {"9E", "SAHF", "SAHF"},      {"9F", "LAHF", "LAHF"},        {"C9", "LEAVE", "LEAVE"},
      {"CE", "INTO", "INTO"},      {"CF", "IRETD", "IRET"},       {"D7", "XLAT", "XLAT"},
      {"F4", "HLT", "HLT"},        {"F5", "CMC", "CMC"},          {"F8", "CLC", "CLC"},
      {"F9", "STC", "STC"},        {"FA", "CLI", "CLI"},          {"FB", "STI", "STI"},
      {"FC", "CLD", "CLD"},        {"FD", "STD", "STD"},
      // String instructions: B for the even opcode, D or W for the odd one.
      {"A4", "MOVSB", "MOVSB"},    {"A5", "MOVSD", "MOVSW"},      {"A6", "CMPSB", "CMPSB"},
      {"A7", "CMPSD", "CMPSW"},    {"AA", "STOSB", "STOSB"},      {"AB", "STOSD", "STOSW"},
      {"AC", "LODSB", "LODSB"},    {"AD", "LODSD", "LODSW"},      {"AE", "SCASB", "SCASB"},
      {"AF", "SCASD", "SCASW"},    {"6C", "INSB", "INSB"},        {"6D", "INSD", "INSW"},
      {"6E", "OUTSB", "OUTSB"},    {"6F", "OUTSD", "OUTSW"},
  };
  // Each row runs twice. The prefixed run must be one byte longer and report W16 even when its
  // name stays the same, as for NOP.
  for (const Row& r : rows) {
    check_case({r.bytes, 1, r.text, ""});
    // The joined string is a temporary that lives until the end of this statement, so its pointer
    // must be used within the call. Collecting such cases in an array first would leave dangling
    // pointers.
    check_case({(std::string("66 ") + r.bytes).c_str(), 2, r.text16, "", W16});
  }
  // A segment override on an instruction without operands stands alone after the padding.
  check_case({"2E A4", 2, "MOVSB", "CS:", DF_SEG_CS});
}

// F2h and F3h act as part of the opcode here: they enter the mnemonic and the length but set no
// flag. A real prefix such as 66h or 2Eh comes before them and does set its flag.
TEST(IntegerStrings, RepeatedForms) {
  // F3h reads as REPE before CMPS and SCAS, which test a condition, and as REP before the other
  // string instructions. F2h is accepted before those two alone. A refused pair yields a one-byte
  // "DB" line for the repeat byte, leaving the string opcode to be decoded next.
  const Case cases[] = {
      {"F3 6C", 2, "REP INSB", ""},      {"F3 6D", 2, "REP INSD", ""},
      {"F3 6E", 2, "REP OUTSB", ""},     {"F3 6F", 2, "REP OUTSD", ""},
      {"F3 A4", 2, "REP MOVSB", ""},     {"F3 A5", 2, "REP MOVSD", ""},
      {"F3 AA", 2, "REP STOSB", ""},     {"F3 AB", 2, "REP STOSD", ""},
      {"F3 AC", 2, "REP LODSB", ""},     {"F3 AD", 2, "REP LODSD", ""},
      {"F3 A6", 2, "REPE CMPSB", ""},    {"F3 A7", 2, "REPE CMPSD", ""},
      {"F3 AE", 2, "REPE SCASB", ""},    {"F3 AF", 2, "REPE SCASD", ""},
      {"F2 A6", 2, "REPNE CMPSB", ""},   {"F2 A7", 2, "REPNE CMPSD", ""},
      {"F2 AE", 2, "REPNE SCASB", ""},   {"F2 AF", 2, "REPNE SCASD", ""},
      {"66 F3 A5", 3, "REP MOVSW", "", W16},
      {"66 F3 6D", 3, "REP INSW", "", W16},
      {"66 F3 6F", 3, "REP OUTSW", "", W16},
      {"66 F3 AB", 3, "REP STOSW", "", W16},
      {"66 F3 AD", 3, "REP LODSW", "", W16},
      {"66 F3 A7", 3, "REPE CMPSW", "", W16},
      {"66 F3 AF", 3, "REPE SCASW", "", W16},
      {"66 F2 A7", 3, "REPNE CMPSW", "", W16},
      {"66 F2 AF", 3, "REPNE SCASW", "", W16},
      {"66 F3 A4", 3, "REP MOVSB", "", W16},
      {"2E F3 A4", 3, "REP MOVSB", "CS:", DF_SEG_CS},
      // F2h before MOVS, STOS, LODS, INS, OUTS, and F2h/F3h before anything else that no
      // table takes (PAUSE and the SIMD forms are the SIMD table's).
      {"F2 A4", 1, "DB", "0F2h"},        {"F2 A5", 1, "DB", "0F2h"},
      {"F2 AA", 1, "DB", "0F2h"},        {"F2 AB", 1, "DB", "0F2h"},
      {"F2 AC", 1, "DB", "0F2h"},        {"F2 AD", 1, "DB", "0F2h"},
      {"F2 6C", 1, "DB", "0F2h"},        {"F2 6F", 1, "DB", "0F2h"},
      {"F3 40", 1, "DB", "0F3h"},        {"F3 C3", 1, "DB", "0F3h"},
      {"F2 0F A2", 1, "DB", "0F2h"},     {"F3 F3 A4", 1, "DB", "0F3h"},
  };
  for (const Case& c : cases) check_case(c);
}

// decode_integer on its own: which first bytes it accepts (with a second byte that suits each
// entry), and that a refusal writes nothing and sets no flag.
TEST(IntegerTable, AcceptsExactlyTheOneByteMap) {
  // These 44 values are the whole list of refusals, so the other 212 must be accepted. 0Fh, F2h
  // and F3h are not in it: the table takes them given a suitable second byte. When an opcode is
  // added to or removed from the table, this set has to change with it.
  const std::set<int> rejected = {
      0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0,  // prefix bytes
      0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C,
      0x7D, 0x7E, 0x7F, 0x9A, 0xE0, 0xE1, 0xE2, 0xE3, 0xE8, 0xE9, 0xEA, 0xEB,  // transfers
      0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,  // x87 escapes
      0xD6, 0xF1};
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    bool accepted = false;
    // One acceptance among the three is enough. C0h is a register ModR/M byte with extension 0,
    // which suits the groups; 0Ah is the base that AAD and AAM need and also a memory form for C4h
    // and C5h; A6h completes F2h and F3h to a repeated CMPSB.
    for (std::uint8_t second : {0xC0, 0x0A, 0xA6}) {
      // The remaining bytes are zero, so displacements and immediates are read from inside the
      // array. For instance 81h with A6h needs 1 + 1 + 4 + 4 = 10 bytes.
      std::uint8_t bytes[16] = {static_cast<std::uint8_t>(b), second};
      // A new state for every attempt keeps flags set by an accepted try from showing up in the
      // check of a later refusal.
      DecoderState state;
      char text[kLineTextSize];
      // The fill gives the buffer a known first character, so that a refusal which starts to write
      // a line is noticed.
      std::memset(text, 'Z', sizeof text);
      const std::uint32_t n = decode_integer(state, bytes, 0, text);
      // Called directly, the table reports a refusal as 0. The "DB" line of length 1 seen in the
      // other tests is therefore not its work.
      if (n == 0) {
        EXPECT_EQ(text[0], 'Z');
        EXPECT_EQ(state.DecodeFlags, 0u);
      }
      accepted = accepted || n != 0;
    }
    // The comparison works both ways: it fails when a listed byte is accepted and when an unlisted
    // one is refused by all three tries.
    EXPECT_EQ(accepted, rejected.count(b) == 0);
  }
}

}  // namespace
}  // namespace zentrik

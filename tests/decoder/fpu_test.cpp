// The x87 table: memory forms with their keywords, register forms with their operand order, and
// the pairs it declines.
#include <gtest/gtest.h>

#include <string>

#include "decoder/decoder.h"
#include "decoder/decoder_harness.h"

namespace zentrik {
namespace {

using testing::Case;
using testing::check_case;
using testing::decode;
using testing::expected_line;

// Expected where the operand is a word, even without a 66h prefix: DE 06 reads WORD PTR [ESI] and
// leaves this bit set.
constexpr std::uint32_t W16 = DF_OPSIZE16;

// Each row is checked for text, length, flags and hook calls, so a row that lists no hooks also
// asserts that none were made. The hook's site is the offset of the ModR/M byte, not of the
// displacement: DD 05 00 10 40 00 reports 1 although the address starts at offset 2. One-byte
// displacements such as FEh, shown as -002h, are not offered to the hook.
TEST(Fpu, EdgeCases) {
  // The subtract and divide rows pin both the mnemonic and the operand order, because the same
  // ModR/M byte changes meaning with the escape: D8 E9 is FSUBR ST(0),ST(1), while DC E9 is FSUB
  // ST(1),ST(0).
  const Case cases[] = {
      {"D8 C1", 2, "FADD", "ST(0),ST(1)"},
      {"DC C1", 2, "FADD", "ST(1),ST(0)"},
      {"DE C1", 2, "FADDP", "ST(1),ST(0)"},
      {"DC E9", 2, "FSUB", "ST(1),ST(0)"},
      {"DC E1", 2, "FSUBR", "ST(1),ST(0)"},
      {"D8 E9", 2, "FSUBR", "ST(0),ST(1)"},
      {"D8 E1", 2, "FSUB", "ST(0),ST(1)"},
      {"DE F9", 2, "FDIVP", "ST(1),ST(0)"},
      {"DE F1", 2, "FDIVRP", "ST(1),ST(0)"},
      {"DE E9", 2, "FSUBP", "ST(1),ST(0)"},
      {"DE E1", 2, "FSUBRP", "ST(1),ST(0)"},
      {"DC F9", 2, "FDIV", "ST(1),ST(0)"},
      {"DC F1", 2, "FDIVR", "ST(1),ST(0)"},
      {"D8 F9", 2, "FDIVR", "ST(0),ST(1)"},
      {"DD 05 00 10 40 00", 6, "FLD", "QWORD PTR [000401000h]", 0, {{0x00401000, 1}}},
      {"DE 06", 2, "FIADD", "WORD PTR [ESI]", W16},
      {"DA 06", 2, "FIADD", "DWORD PTR [ESI]"},
      {"DF 2D 00 10 40 00", 6, "FILD", "QWORD PTR [000401000h]", 0, {{0x00401000, 1}}},
      {"DB 28", 2, "FLD", "TBYTE PTR [EAX]"},
      {"DB 38", 2, "FSTP", "TBYTE PTR [EAX]"},
      {"D9 20", 2, "FLDENV", "BYTE PTR [EAX]"},
      {"DD 30", 2, "FSAVE", "TBYTE PTR [EAX]"},
      {"DA C9", 2, "FCMOVE", "ST(1)"},
      {"DB D1", 2, "FCMOVNBE", "ST(1)"},
      {"DF E0", 2, "FSTSW", "AX"},
      {"DD F8", 2, "FSTSW", "EAX", W16},
      {"DD FB", 2, "FSTSW", "EBX", W16},
      {"66 DD F8", 3, "FSTSW", "AX", W16},
      {"DD 38", 2, "FSTSW", "WORD PTR [EAX]", W16},
      {"D9 7D FE", 3, "FSTCW", "WORD PTR [EBP-002h]", W16},
      {"D9 6D FE", 3, "FLDCW", "WORD PTR [EBP-002h]", W16},
      {"D9 45 08", 3, "FLD", "DWORD PTR [EBP+008h]"},
      {"DD 9D 00 10 40 00", 6, "FSTP", "QWORD PTR [EBP+000401000h]", 0, {{0x00401000, 1}}},
      {"D8 0C 8D 00 10 40 00", 7, "FMUL", "DWORD PTR [ECX*4+000401000h]", 0, {{0x00401000, 1}}},
      {"66 D9 00", 3, "FLD", "WORD PTR [EAX]", W16},
      {"64 DD 00", 3, "FLD", "QWORD PTR FS:[EAX]", DF_SEG_FS},
      {"DB E2", 2, "FCLEX", ""},
      {"DB E3", 2, "FINIT", ""},
      {"DA E9", 2, "FUCOMPP", ""},
      {"DE D9", 2, "FCOMPP", ""},
      {"D9 D0", 2, "FNOP", ""},
      {"DB EA", 2, "FUCOMI", "ST(2)"},
      {"DF EA", 2, "FUCOMIP", "ST(2)"},
      {"DB F3", 2, "FCOMI", "ST(3)"},
      {"DF F3", 2, "FCOMIP", "ST(3)"},
      {"DC D1", 2, "FCOM", "ST(1)"},
      {"DC D9", 2, "FCOMP", "ST(1)"},
      // Declined pairs: a "DB" line of the escape byte.
      {"D9 D1", 1, "DB", "0D9h"},
      {"D9 E2", 1, "DB", "0D9h"},
      {"DA E8", 1, "DB", "0DAh"},
      {"DB E4", 1, "DB", "0DBh"},
      {"DD C8", 1, "DB", "0DDh"},
      {"DE D8", 1, "DB", "0DEh"},
      {"DF C0", 1, "DB", "0DFh"},
      {"D9 08", 1, "DB", "0D9h"},
      {"DB 20", 1, "DB", "0DBh"},
      {"DD 28", 1, "DB", "0DDh"},
      {"DF 08", 1, "DB", "0DFh"},
      {"DF E1", 1, "DB", "0DFh"},
      {"D9 EF", 1, "DB", "0D9h"},
      {"66 D9 D1", 1, "DB", "066h", W16},
  };
  for (const Case& c : cases) check_case(c);
}

// 9Bh in front of a control instruction is a separate WAIT.
TEST(Fpu, WaitIsItsOwnInstruction) {
  // Length 1 shows that WAIT does not absorb the two bytes behind it. They decode as FSTSW AX when
  // taken as their own instruction, which the next check does.
  check_case({"9B DF E0", 1, "WAIT", ""});
  check_case({"DF E0", 2, "FSTSW", "AX"});
}

// Walks all 64 combinations of escape byte and reg field, each with three addressing modes, and
// compares the line with one built from the table. The base register stays EAX, so only the
// displacement differs between the modes. Hook calls are not compared here.
TEST(Fpu, MemoryFormsByEscapeAndRegField) {
  // Mnemonic and keyword for [EAX]; null where the table declines.
  struct Form {
    const char* mnemonic;
    const char* keyword;
  };
  // The first index is the escape byte minus D8h, the second the reg field of ModR/M. DD /7 is
  // therefore table[5][7], FSTSW with WORD.
  const Form table[8][8] = {
      {{"FADD", "DWORD"}, {"FMUL", "DWORD"}, {"FCOM", "DWORD"}, {"FCOMP", "DWORD"},
       {"FSUB", "DWORD"}, {"FSUBR", "DWORD"}, {"FDIV", "DWORD"}, {"FDIVR", "DWORD"}},
      {{"FLD", "DWORD"}, {nullptr, nullptr}, {"FST", "DWORD"}, {"FSTP", "DWORD"},
       {"FLDENV", "BYTE"}, {"FLDCW", "WORD"}, {"FSTENV", "BYTE"}, {"FSTCW", "WORD"}},
      {{"FIADD", "DWORD"}, {"FIMUL", "DWORD"}, {"FICOM", "DWORD"}, {"FICOMP", "DWORD"},
       {"FISUB", "DWORD"}, {"FISUBR", "DWORD"}, {"FIDIV", "DWORD"}, {"FIDIVR", "DWORD"}},
      {{"FILD", "DWORD"}, {nullptr, nullptr}, {"FIST", "DWORD"}, {"FISTP", "DWORD"},
       {nullptr, nullptr}, {"FLD", "TBYTE"}, {nullptr, nullptr}, {"FSTP", "TBYTE"}},
      {{"FADD", "QWORD"}, {"FMUL", "QWORD"}, {"FCOM", "QWORD"}, {"FCOMP", "QWORD"},
       {"FSUB", "QWORD"}, {"FSUBR", "QWORD"}, {"FDIV", "QWORD"}, {"FDIVR", "QWORD"}},
      {{"FLD", "QWORD"}, {nullptr, nullptr}, {"FST", "QWORD"}, {"FSTP", "QWORD"},
       {"FRSTOR", "TBYTE"}, {nullptr, nullptr}, {"FSAVE", "TBYTE"}, {"FSTSW", "WORD"}},
      {{"FIADD", "WORD"}, {"FIMUL", "WORD"}, {"FICOM", "WORD"}, {"FICOMP", "WORD"},
       {"FISUB", "WORD"}, {"FISUBR", "WORD"}, {"FIDIV", "WORD"}, {"FIDIVR", "WORD"}},
      {{"FILD", "WORD"}, {nullptr, nullptr}, {"FIST", "WORD"}, {"FISTP", "WORD"},
       {"FBLD", "TBYTE"}, {"FILD", "QWORD"}, {"FBSTP", "TBYTE"}, {"FISTP", "QWORD"}},
  };
  for (int escape = 0; escape < 8; ++escape) {
    for (int reg = 0; reg < 8; ++reg) {
      // The number in a failure message splits back into its indices: 47 is 5 * 8 + 7, escape DDh
      // with reg 7.
      SCOPED_TRACE(escape * 8 + reg);
      const Form& f = table[escape][reg];
      // These are the top two bits of ModR/M: no displacement, a one-byte one and a four-byte one.
      // Mode C0h is left out because it selects the register forms, which have their own tests.
      for (std::uint8_t mod : {0x00, 0x40, 0x80}) {
        // The low three bits stay zero, which selects EAX and needs no SIB byte. Reg 7 with mod
        // 40h gives 40h | 38h = 78h.
        const std::uint8_t modrm = static_cast<std::uint8_t>(mod | (reg << 3));
        // The same four trailing bytes serve every mode: 10h alone is the short displacement, 10
        // 00 00 00 the long one, and with mod 0 they lie behind the instruction.
        const auto d = decode({static_cast<std::uint8_t>(0xD8 + escape), modrm, 0x10, 0, 0, 0});
        // A declined pair must fall back to a one-byte "DB" line in every mode. The continue is
        // also needed because the keyword is null in these entries, and building a std::string
        // from it below would be undefined.
        if (f.mnemonic == nullptr) {
          EXPECT_EQ(d.length, 1u);
          EXPECT_EQ(d.text.substr(0, 3), "\tDB");
          continue;
        }
        // The printed width follows the encoded size, not the value: 10h shows three digits from
        // one byte and nine digits from four.
        const char* operand = mod == 0 ? "[EAX]" : mod == 0x40 ? "[EAX+010h]" : "[EAX+000000010h]";
        EXPECT_EQ(d.text, expected_line(f.mnemonic, std::string(f.keyword) + " PTR " + operand));
        // Escape and ModR/M make 2 bytes, plus 1 or 4 for the displacement.
        EXPECT_EQ(d.length, mod == 0 ? 2u : mod == 0x40 ? 3u : 6u);
        EXPECT_EQ(d.flags, std::string(f.keyword) == "WORD" ? W16 : 0u);
      }
    }
  }
}

// Covers the register forms whose low three ModR/M bits choose the stack register. Each row
// expands to eight encodings, and a mnemonic listed under two escapes can differ in operand order
// or in which encoding it belongs to.
TEST(Fpu, RegisterFormsForEveryStackRegister) {
  struct Row {
    std::uint8_t escape;
    std::uint8_t base;  // ModR/M with i = 0
    const char* mnemonic;
    // Names the operand text: ST(0) first, ST(0) second, or the chosen register alone.
    enum { St0Sti, StiSt0, Sti } shape;
  };
  // A base must have its low three bits clear, otherwise adding i would run into the next group.
  // The number of rows enters the total in RegisterHalfAcceptsExactlyTheListedPairs, so the two
  // change together.
  const Row rows[] = {
      {0xD8, 0xC0, "FADD", Row::St0Sti},   {0xD8, 0xC8, "FMUL", Row::St0Sti},
      {0xD8, 0xD0, "FCOM", Row::Sti},      {0xD8, 0xD8, "FCOMP", Row::Sti},
      {0xD8, 0xE0, "FSUB", Row::St0Sti},   {0xD8, 0xE8, "FSUBR", Row::St0Sti},
      {0xD8, 0xF0, "FDIV", Row::St0Sti},   {0xD8, 0xF8, "FDIVR", Row::St0Sti},
      {0xD9, 0xC0, "FLD", Row::Sti},       {0xD9, 0xC8, "FXCH", Row::Sti},
      {0xDA, 0xC0, "FCMOVB", Row::Sti},    {0xDA, 0xC8, "FCMOVE", Row::Sti},
      {0xDA, 0xD0, "FCMOVBE", Row::Sti},   {0xDA, 0xD8, "FCMOVU", Row::Sti},
      {0xDB, 0xC0, "FCMOVNB", Row::Sti},   {0xDB, 0xC8, "FCMOVNE", Row::Sti},
      {0xDB, 0xD0, "FCMOVNBE", Row::Sti},  {0xDB, 0xD8, "FCMOVNU", Row::Sti},
      {0xDB, 0xE8, "FUCOMI", Row::Sti},    {0xDB, 0xF0, "FCOMI", Row::Sti},
      {0xDC, 0xC0, "FADD", Row::StiSt0},   {0xDC, 0xC8, "FMUL", Row::StiSt0},
      {0xDC, 0xD0, "FCOM", Row::Sti},      {0xDC, 0xD8, "FCOMP", Row::Sti},
      {0xDC, 0xE0, "FSUBR", Row::StiSt0},  {0xDC, 0xE8, "FSUB", Row::StiSt0},
      {0xDC, 0xF0, "FDIVR", Row::StiSt0},  {0xDC, 0xF8, "FDIV", Row::StiSt0},
      {0xDD, 0xC0, "FFREE", Row::Sti},     {0xDD, 0xD0, "FST", Row::Sti},
      {0xDD, 0xD8, "FSTP", Row::Sti},      {0xDD, 0xE0, "FUCOM", Row::Sti},
      {0xDD, 0xE8, "FUCOMP", Row::Sti},    {0xDE, 0xC0, "FADDP", Row::StiSt0},
      {0xDE, 0xC8, "FMULP", Row::StiSt0},  {0xDE, 0xE0, "FSUBRP", Row::StiSt0},
      {0xDE, 0xE8, "FSUBP", Row::StiSt0},  {0xDE, 0xF0, "FDIVRP", Row::StiSt0},
      {0xDE, 0xF8, "FDIVP", Row::StiSt0},  {0xDF, 0xE8, "FUCOMIP", Row::Sti},
      {0xDF, 0xF0, "FCOMIP", Row::Sti},
  };
  for (const Row& r : rows) {
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(std::string(r.mnemonic) + " " + std::to_string(i));
      const std::string sti = "ST(" + std::to_string(i) + ")";
      // For i = 3 the shapes give "ST(0),ST(3)", "ST(3),ST(0)" and "ST(3)". With i = 0 the first
      // two read the same, so the order is really tested from i = 1 on.
      const std::string operands = r.shape == Row::St0Sti   ? "ST(0)," + sti
                                   : r.shape == Row::StiSt0 ? sti + ",ST(0)"
                                                            : sti;
      // Base D8h with i = 3 gives DBh, so D8 DB must read FCOMP ST(3).
      const auto d = decode({r.escape, static_cast<std::uint8_t>(r.base + i)});
      EXPECT_EQ(d.text, expected_line(r.mnemonic, operands));
      EXPECT_EQ(d.length, 2u);
      EXPECT_EQ(d.flags, 0u);
    }
  }
}

// Here the whole ModR/M byte selects the instruction, so neighbours do not share a meaning: D9 D0
// is FNOP, while D9 D1 is declined in EdgeCases.
TEST(Fpu, FormsWithoutOperands) {
  struct Row {
    std::uint8_t escape;
    std::uint8_t modrm;
    const char* mnemonic;
  };
  const Row rows[] = {
      {0xD9, 0xD0, "FNOP"},    {0xD9, 0xE0, "FCHS"},    {0xD9, 0xE1, "FABS"},
      {0xD9, 0xE4, "FTST"},    {0xD9, 0xE5, "FXAM"},    {0xD9, 0xE8, "FLD1"},
      {0xD9, 0xE9, "FLDL2T"},  {0xD9, 0xEA, "FLDL2E"},  {0xD9, 0xEB, "FLDPI"},
      {0xD9, 0xEC, "FLDLG2"},  {0xD9, 0xED, "FLDLN2"},  {0xD9, 0xEE, "FLDZ"},
      {0xD9, 0xF0, "F2XM1"},   {0xD9, 0xF1, "FYL2X"},   {0xD9, 0xF2, "FPTAN"},
      {0xD9, 0xF3, "FPATAN"},  {0xD9, 0xF4, "FXTRACT"}, {0xD9, 0xF5, "FPREM1"},
      {0xD9, 0xF6, "FDECSTP"}, {0xD9, 0xF7, "FINCSTP"}, {0xD9, 0xF8, "FPREM"},
      {0xD9, 0xF9, "FYL2XP1"}, {0xD9, 0xFA, "FSQRT"},   {0xD9, 0xFB, "FSINCOS"},
      {0xD9, 0xFC, "FRNDINT"}, {0xD9, 0xFD, "FSCALE"},  {0xD9, 0xFE, "FSIN"},
      {0xD9, 0xFF, "FCOS"},    {0xDA, 0xE9, "FUCOMPP"}, {0xDB, 0xE2, "FCLEX"},
      {0xDB, 0xE3, "FINIT"},   {0xDE, 0xD9, "FCOMPP"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mnemonic);
    const auto d = decode({r.escape, r.modrm});
    // An empty operand field still leaves the padding, so FNOP is followed by 15 spaces before the
    // line feed.
    EXPECT_EQ(d.text, expected_line(r.mnemonic, ""));
    EXPECT_EQ(d.length, 2u);
  }
}

// Every escape and ModR/M pair: accepted exactly by the tables above, otherwise a "DB" line of
// the escape byte; never a longer line than the emitter allows.
TEST(Fpu, RegisterHalfAcceptsExactlyTheListedPairs) {
  int accepted = 0;
  for (int escape = 0xD8; escape <= 0xDF; ++escape) {
    for (int modrm = 0xC0; modrm <= 0xFF; ++modrm) {
      const auto d = decode({static_cast<std::uint8_t>(escape), static_cast<std::uint8_t>(modrm)});
      // Length tells the outcomes apart: an accepted pair uses both bytes, a declined one yields a
      // one-byte "DB" line.
      if (d.length == 2) ++accepted;
    }
  }
  // 41 register rows of 8, 32 forms without operands, FSTSW AX, and the 8 FSTSW reg32 forms.
  EXPECT_EQ(accepted, 41 * 8 + 32 + 1 + 8);
}

}  // namespace
}  // namespace zentrik

// Operand formatting: ModR/M operands with SIB and displacements, immediates, the data offers
// made while formatting, and the name tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/le.h"
#include "decoder/decoder.h"
#include "decoder/decoder_harness.h"

namespace zentrik {
namespace {

using testing::HookCall;
using testing::hex_bytes;

constexpr Position kSite = 0x2000;  // image position of the first formatted byte

struct Formatted {
  std::string reg;
  std::string rm;
  std::uint32_t consumed = 0;
  std::vector<HookCall> hooks;
  /// Where each hooked value's own bytes start, as an offset from kSite.
  std::vector<Position> value_offsets;
};

void record(void* context, std::uint32_t value, Position site, Position value_at) {
  static_cast<Formatted*>(context)->hooks.push_back({value, site - kSite});
  static_cast<Formatted*>(context)->value_offsets.push_back(value_at - kSite);
}

/// Every hooked value was given with the position of its own four bytes.
void expect_values_found_in(const Formatted& f, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < f.hooks.size(); ++i) {
    ASSERT_LE(f.value_offsets[i] + 4, bytes.size());
    EXPECT_EQ(load32(bytes.data() + f.value_offsets[i]), f.hooks[i].value);
  }
}

// Formats the ModR/M bytes with both outputs requested unless told otherwise.
Formatted modrm(const char* hex, std::uint32_t size, std::uint32_t flags = 0, bool want_reg = true,
                bool want_rm = true) {
  std::vector<std::uint8_t> bytes = hex_bytes(hex);
  bytes.resize(bytes.size() + kDecodePadding);
  Formatted f;
  DecoderState state;
  state.DecodeFlags = flags;
  state.data_ref_hook = {record, &f};
  char reg[64] = "untouched";
  char rm[64] = "untouched";
  f.consumed = format_modrm(state, bytes.data(), kSite, want_reg ? reg : nullptr,
                            want_rm ? rm : nullptr, size);
  EXPECT_EQ(state.DecodeFlags, flags);  // read, never changed
  expect_values_found_in(f, bytes);
  f.reg = reg;
  f.rm = rm;
  return f;
}

struct ModrmCase {
  const char* bytes;
  std::uint32_t size;
  std::uint32_t flags;
  const char* reg;
  const char* rm;
  std::uint32_t consumed;
  std::vector<HookCall> hooks;
};

TEST(FormatModrm, MemoryAndRegisterOperands) {
  const ModrmCase cases[] = {
      // Absolute address without SIB: offered as data with the ModR/M position.
      {"05 00 10 40 00", SIZE_DWORD, 0, "EAX", "[000401000h]", 5, {{0x00401000, 0}}},
      // SIB with no index and base 5, mod 0: absolute address alone.
      {"04 25 00 10 40 00", SIZE_DWORD, 0, "EAX", "[000401000h]", 6, {{0x00401000, 0}}},
      // Index plus absolute address.
      {"04 8D 00 10 40 00", SIZE_DWORD, 0, "EAX", "[ECX*4+000401000h]", 6, {{0x00401000, 0}}},
      // 8-bit displacements are never offered.
      {"44 24 08", SIZE_DWORD, 0, "EAX", "[ESP+008h]", 3, {}},
      {"45 FC", SIZE_DWORD, 0, "EAX", "[EBP-004h]", 2, {}},
      {"45 80", SIZE_DWORD, 0, "EAX", "[EBP-080h]", 2, {}},
      {"45 7F", SIZE_DWORD, 0, "EAX", "[EBP+07Fh]", 2, {}},
      {"45 00", SIZE_DWORD, 0, "EAX", "[EBP+000h]", 2, {}},
      // 32-bit displacement: always printed with "+", offered as data.
      {"85 F0 FF FF FF", SIZE_DWORD, 0, "EAX", "[EBP+0FFFFFFF0h]", 5, {{0xFFFFFFF0, 0}}},
      {"80 78 56 34 12", SIZE_BYTE, 0, "AL", "[EAX+012345678h]", 5, {{0x12345678, 0}}},
      // SIB order: index first, then base; scale texts; index 4 drops the scale.
      {"04 88", SIZE_DWORD, 0, "EAX", "[ECX*4+EAX]", 2, {}},
      {"44 88 10", SIZE_DWORD, 0, "EAX", "[ECX*4+EAX+010h]", 3, {}},
      {"04 08", SIZE_DWORD, 0, "EAX", "[ECX+EAX]", 2, {}},
      {"04 48", SIZE_DWORD, 0, "EAX", "[ECX*2+EAX]", 2, {}},
      {"04 C8", SIZE_DWORD, 0, "EAX", "[ECX*8+EAX]", 2, {}},
      {"04 E0", SIZE_DWORD, 0, "EAX", "[EAX]", 2, {}},
      {"04 24", SIZE_DWORD, 0, "EAX", "[ESP]", 2, {}},
      // Base 5 with mod 1 and 2 is EBP plus a displacement.
      {"44 25 08", SIZE_DWORD, 0, "EAX", "[EBP+008h]", 3, {}},
      {"84 FD 00 10 40 00", SIZE_DWORD, 0, "EAX", "[EDI*8+EBP+000401000h]", 6,
       {{0x00401000, 0}}},
      // The longest operand text.
      {"84 C5 78 56 34 12", SIZE_DWORD, 0, "EAX", "[EAX*8+EBP+012345678h]", 6,
       {{0x12345678, 0}}},
      // Register operands by size code and DF_OPSIZE16.
      {"C0", SIZE_DWORD, 0, "EAX", "EAX", 1, {}},
      {"C0", SIZE_DWORD, DF_OPSIZE16, "AX", "AX", 1, {}},
      {"C0", SIZE_DWORD | SIZE_FIXED32, DF_OPSIZE16, "EAX", "EAX", 1, {}},
      {"C0", SIZE_BYTE, 0, "AL", "AL", 1, {}},
      {"C0", SIZE_ST, 0, "ST(0)", "ST(0)", 1, {}},
      {"E7", SIZE_BYTE, 0, "AH", "BH", 1, {}},
      {"E7", SIZE_ST, 0, "ST(4)", "ST(7)", 1, {}},
      {"E5", SIZE_DWORD, 0, "ESP", "EBP", 1, {}},
      // Memory texts do not depend on the size code, and addressing is always 32-bit.
      {"00", SIZE_BYTE, DF_OPSIZE16, "AL", "[EAX]", 1, {}},
      {"07", SIZE_DWORD, DF_OPSIZE16 | DF_ADDRSIZE16, "AX", "[EDI]", 1, {}},
      {"06", SIZE_ST, 0, "ST(0)", "[ESI]", 1, {}},
      // A class without a register table: empty r/m register, reg text left as it was.
      {"C1", SIZE_QWORD, 0, "untouched", "", 1, {}},
      {"C1", SIZE_FWORD, 0, "untouched", "", 1, {}},
      {"01", SIZE_TBYTE, 0, "untouched", "[ECX]", 1, {}},
  };
  for (const ModrmCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Formatted f = modrm(c.bytes, c.size, c.flags);
    EXPECT_EQ(f.reg, c.reg);
    EXPECT_EQ(f.rm, c.rm);
    EXPECT_EQ(f.consumed, c.consumed);
    EXPECT_EQ(f.hooks, c.hooks);
  }
}

// Without rm_text the displacement is neither examined, counted nor offered; the SIB byte is.
TEST(FormatModrm, RegisterFieldOnly) {
  const Formatted absolute = modrm("05 00 10 40 00", SIZE_DWORD, 0, true, false);
  EXPECT_EQ(absolute.reg, "EAX");
  EXPECT_EQ(absolute.rm, "untouched");
  EXPECT_EQ(absolute.consumed, 1u);
  EXPECT_TRUE(absolute.hooks.empty());

  const Formatted sib = modrm("8C 8D 00 10 40 00", SIZE_DWORD, 0, true, false);
  EXPECT_EQ(sib.reg, "ECX");
  EXPECT_EQ(sib.consumed, 2u);
  EXPECT_TRUE(sib.hooks.empty());

  const Formatted neither = modrm("85 00 10 40 00", SIZE_DWORD, 0, false, false);
  EXPECT_EQ(neither.consumed, 1u);
  EXPECT_TRUE(neither.hooks.empty());
}

TEST(FormatModrm, RegisterFieldFourIsAhForBytes) {
  EXPECT_EQ(modrm("E0", SIZE_BYTE).reg, "AH");
  EXPECT_EQ(modrm("E0", SIZE_DWORD).reg, "ESP");
  EXPECT_EQ(modrm("E0", SIZE_DWORD, DF_OPSIZE16).reg, "SP");
}

struct ImmediateCase {
  const char* bytes;
  std::uint32_t size;
  std::uint32_t flags;
  const char* text;
  std::uint32_t consumed;
  std::vector<HookCall> hooks;
};

TEST(FormatImmediate, NumberFormsAndDataOffers) {
  const ImmediateCase cases[] = {
      {"7F", SIZE_BYTE, 0, "07Fh", 1, {}},
      {"FF", SIZE_BYTE, 0, "0FFh", 1, {}},
      {"FF", SIZE_BYTE | SIZE_SIGNED, 0, "-001h", 1, {}},
      {"80", SIZE_BYTE | SIZE_SIGNED, 0, "-080h", 1, {}},
      {"7F", SIZE_BYTE | SIZE_SIGNED, 0, "07Fh", 1, {}},
      {"00", SIZE_BYTE | SIZE_SIGNED, 0, "000h", 1, {}},
      {"FF", SIZE_BYTE, DF_OPSIZE16, "0FFh", 1, {}},
      {"34 12", SIZE_DWORD, DF_OPSIZE16, "01234h", 2, {}},
      {"08 00", SIZE_DWORD, DF_OPSIZE16, "00008h", 2, {}},
      {"78 56 34 12", SIZE_DWORD, 0, "012345678h", 4, {{0x12345678, 0}}},
      {"00 10 40 00", SIZE_DWORD, 0, "000401000h", 4, {{0x00401000, 0}}},
      {"00 10 40 00", SIZE_DWORD | SIZE_FIXED32, DF_OPSIZE16, "000401000h", 4, {{0x00401000, 0}}},
      // Signedness is ignored for dwords.
      {"FF FF FF FF", SIZE_DWORD | SIZE_SIGNED, 0, "0FFFFFFFFh", 4, {{0xFFFFFFFF, 0}}},
      // Other classes write nothing.
      {"12", SIZE_QWORD, 0, "untouched", 0, {}},
      {"12", SIZE_ST, 0, "untouched", 0, {}},
  };
  for (const ImmediateCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<std::uint8_t> bytes = hex_bytes(c.bytes);
    bytes.resize(bytes.size() + kDecodePadding);
    Formatted f;
    DecoderState state;
    state.DecodeFlags = c.flags;
    state.data_ref_hook = {record, &f};
    char text[64] = "untouched";
    EXPECT_EQ(format_immediate(state, bytes.data(), kSite, text, c.size), c.consumed);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(f.hooks, c.hooks);
    expect_values_found_in(f, bytes);
    EXPECT_EQ(state.DecodeFlags, c.flags);
  }
}

TEST(NameTables, RegistersAndConditions) {
  const char* const expected[][8] = {
      {"AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH"},
      {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"},
      {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"},
      {"ES", "CS", "SS", "DS", "FS", "GS", "INVALID", "INVALID"},
      {"CR0", "INVALID", "CR2", "CR3", "CR4", "INVALID", "INVALID", "INVALID"},
      {"DR0", "DR1", "DR2", "DR3", "INVALID", "INVALID", "DR6", "DR7"},
      {"ST(0)", "ST(1)", "ST(2)", "ST(3)", "ST(4)", "ST(5)", "ST(6)", "ST(7)"},
      {"B", "E", "BE", "U", "NB", "NE", "NBE", "NU"},
  };
  const char* const* tables[] = {reg8_names, reg16_names, reg32_names, sreg_names,
                                 creg_names, dreg_names,  st_names,    fcmov_condition_names};
  for (std::size_t t = 0; t < std::size(tables); ++t) {
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(tables[t][i], expected[t][i]) << t << "/" << i;
  }
  const char* const conditions[16] = {"O", "NO", "B", "NB", "Z", "NZ", "BE", "A",
                                      "S", "NS", "P", "NP", "L", "GE", "LE", "G"};
  for (int i = 0; i < 16; ++i) EXPECT_STREQ(condition_names[i], conditions[i]);
}

}  // namespace
}  // namespace zentrik

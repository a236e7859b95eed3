// What the traced code says about a table index: each routine below reads a table at 00402000
// through a register, and the register's range at the read is what the code before it (or the
// loop around it) bounds it to.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/engine.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "trace/index_bounds.h"

namespace zentrik {
namespace {

using testing::Engine;
using testing::PeBuilder;
using testing::TempDir;

constexpr std::uint8_t EAX = 0, ECX = 1, ESI = 6;

struct Case {
  const char* name;
  std::vector<std::uint8_t> code;  ///< traced from its first byte
  std::uint32_t read_at;           ///< offset of the instruction that reads the table
  std::uint8_t reg;                ///< the register asked about
  std::optional<ValueRange> range;
};

// Every routine sits 40h bytes after the one before, from 00401000; .data holds ones.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"CMP and JA in front",
       {0x83, 0xF8, 0x09,                          // 00 CMP EAX,9
        0x77, 0x07,                                // 03 JA 0C
        0x8B, 0x14, 0x85, 0x00, 0x20, 0x40, 0x00,  // 05 MOV EDX,[EAX*4+00402000h]
        0xC3},                                     // 0C RETN
       0x05, EAX, ValueRange{0, 9, RangeSource::RangeCheck}},
      {"JAE, then the index copied",
       {0x83, 0xF8, 0x0A,                          // 00 CMP EAX,10
        0x73, 0x09,                                // 03 JAE 0E
        0x89, 0xC1,                                // 05 MOV ECX,EAX
        0x8B, 0x14, 0x8D, 0x00, 0x20, 0x40, 0x00,  // 07 MOV EDX,[ECX*4+00402000h]
        0xC3},                                     // 0E RETN
       0x07, ECX, ValueRange{0, 9, RangeSource::RangeCheck}},
      {"a byte index",
       {0x0F, 0xB6, 0x06,                          // 00 MOVZX EAX,BYTE PTR [ESI]
        0x8B, 0x14, 0x85, 0x00, 0x20, 0x40, 0x00,  // 03 MOV EDX,[EAX*4+00402000h]
        0xC3},
       0x03, EAX, ValueRange{0, 0xFF, RangeSource::ByteValue}},
      {"a mask",
       {0x83, 0xE0, 0x0F,                          // 00 AND EAX,0Fh
        0x8B, 0x14, 0x85, 0x00, 0x20, 0x40, 0x00,  // 03 MOV EDX,[EAX*4+00402000h]
        0xC3},
       0x03, EAX, ValueRange{0, 0x0F, RangeSource::Mask}},
      {"a signed check: from 0",
       {0x83, 0xF8, 0x07,                          // 00 CMP EAX,7
        0x7F, 0x07,                                // 03 JG 0C
        0x8B, 0x14, 0x85, 0x00, 0x20, 0x40, 0x00,  // 05 MOV EDX,[EAX*4+00402000h]
        0xC3},
       0x05, EAX, ValueRange{0, 7, RangeSource::RangeCheck}},
      {"JB taken to the read",
       {0x83, 0xF8, 0x08,                          // 00 CMP EAX,8
        0x72, 0x01,                                // 03 JB 06
        0xC3,                                      // 05 RETN
        0x8B, 0x14, 0x85, 0x00, 0x20, 0x40, 0x00,  // 06 MOV EDX,[EAX*4+00402000h]
        0xC3},
       0x06, EAX, ValueRange{0, 7, RangeSource::RangeCheck}},
      {"a counting loop",
       {0x31, 0xC9,                                // 00 XOR ECX,ECX
        0x03, 0x04, 0x8D, 0x00, 0x20, 0x40, 0x00,  // 02 ADD EAX,[ECX*4+00402000h]
        0x41,                                      // 09 INC ECX
        0x83, 0xF9, 0x08,                          // 0A CMP ECX,8
        0x72, 0xF3,                                // 0D JB 02
        0xC3},
       0x02, ECX, ValueRange{0, 7, RangeSource::LoopBound}},
      {"a loop bounded by a register PUSH and POP set",
       {0x6A, 0x07,                                // 00 PUSH 7
        0x5F,                                      // 02 POP EDI
        0x31, 0xC9,                                // 03 XOR ECX,ECX
        0x03, 0x04, 0x8D, 0x00, 0x20, 0x40, 0x00,  // 05 ADD EAX,[ECX*4+00402000h]
        0x41,                                      // 0C INC ECX
        0x39, 0xF9,                                // 0D CMP ECX,EDI
        0x72, 0xF4,                                // 0F JB 05
        0xC3},
       0x05, ECX, ValueRange{0, 6, RangeSource::LoopBound}},
      {"a range check against a register PUSH and POP set",
       {0x6A, 0x07,                                // 00 PUSH 7
        0x5F,                                      // 02 POP EDI
        0x39, 0xF8,                                // 03 CMP EAX,EDI
        0x77, 0x07,                                // 05 JA 0E
        0x8B, 0x14, 0x85, 0x00, 0x20, 0x40, 0x00,  // 07 MOV EDX,[EAX*4+00402000h]
        0xC3},
       0x07, EAX, ValueRange{0, 7, RangeSource::RangeCheck}},
      {"NEG after a JB that jumped to it",
       {0x83, 0xF9, 0x08,                          // 00 CMP ECX,8
        0x72, 0x01,                                // 03 JB 06
        0xC3,                                      // 05 RETN
        0xF7, 0xD9,                                // 06 NEG ECX
        0xFF, 0x24, 0x8D, 0x1C, 0x20, 0x40, 0x00}, // 08 JMP [ECX*4+0040201Ch]
       0x08, ECX, ValueRange{-7, 0, RangeSource::RangeCheck}},
      {"SUB and JB: negative indexes",
       {0x83, 0xE9, 0x04,                          // 00 SUB ECX,4
        0x72, 0x01,                                // 03 JB 06
        0xC3,                                      // 05 RETN
        0xFF, 0x24, 0x8D, 0x10, 0x20, 0x40, 0x00}, // 06 JMP [ECX*4+00402010h]
       0x06, ECX, ValueRange{-4, -1, RangeSource::RangeCheck}},
      {"a constant through PUSH and POP",
       {0x6A, 0x03,                                // 00 PUSH 3
        0x58,                                      // 02 POP EAX
        0x8B, 0x14, 0x85, 0x00, 0x20, 0x40, 0x00,  // 03 MOV EDX,[EAX*4+00402000h]
        0xC3},
       0x03, EAX, ValueRange{3, 3, RangeSource::Constant}},
      {"LOOP counts ECX down from a constant",
       {0xB9, 0x05, 0x00, 0x00, 0x00,              // 00 MOV ECX,5
        0x03, 0x04, 0x8D, 0xFC, 0x1F, 0x40, 0x00,  // 05 ADD EAX,[ECX*4+00401FFCh]
        0xE2, 0xF7,                                // 0C LOOP 05
        0xC3},
       0x05, ECX, ValueRange{1, 5, RangeSource::LoopBound}},
      // Nothing bounds these.
      {"the index changed after the check",
       {0x83, 0xF8, 0x09,                          // 00 CMP EAX,9
        0x77, 0x09,                                // 03 JA 0E
        0x01, 0xD8,                                // 05 ADD EAX,EBX
        0x8B, 0x14, 0x85, 0x00, 0x20, 0x40, 0x00,  // 07 MOV EDX,[EAX*4+00402000h]
        0xC3},
       0x07, EAX, std::nullopt},
      {"a call in between changes EAX",
       {0x83, 0xF8, 0x09,                          // 00 CMP EAX,9
        0x77, 0x0C,                                // 03 JA 11
        0xE8, 0x07, 0x00, 0x00, 0x00,              // 05 CALL 11
        0x8B, 0x14, 0x85, 0x00, 0x20, 0x40, 0x00,  // 0A MOV EDX,[EAX*4+00402000h]
        0xC3},                                     // 11 RETN
       0x0A, EAX, std::nullopt},
      {"a call in between keeps ESI",
       {0x83, 0xFE, 0x09,                          // 00 CMP ESI,9
        0x77, 0x0C,                                // 03 JA 11
        0xE8, 0x07, 0x00, 0x00, 0x00,              // 05 CALL 11
        0x8B, 0x14, 0xB5, 0x00, 0x20, 0x40, 0x00,  // 0A MOV EDX,[ESI*4+00402000h]
        0xC3},                                     // 11 RETN
       0x0A, ESI, ValueRange{0, 9, RangeSource::RangeCheck}},
      {"two ways into the read",
       {0x85, 0xDB,                                // 00 TEST EBX,EBX
        0x74, 0x05,                                // 02 JZ 09
        0x83, 0xF8, 0x09,                          // 04 CMP EAX,9
        0x77, 0x07,                                // 07 JA 10
        0x8B, 0x14, 0x85, 0x00, 0x20, 0x40, 0x00,  // 09 MOV EDX,[EAX*4+00402000h]
        0xC3},                                     // 10 RETN
       0x09, EAX, std::nullopt},
  };
  return all;
}

TEST(IndexBounds, TheRangeOfAnIndexAtTheReadOfItsTable) {
  PeBuilder pe;
  std::vector<std::uint8_t> text(0x40 * cases().size(), 0xCC);
  for (std::size_t i = 0; i < cases().size(); ++i) {
    std::copy(cases()[i].code.begin(), cases()[i].code.end(), text.begin() + 0x40 * i);
  }
  pe.sections.push_back({".text", 0x1000, 0, 0x60000020, text});
  pe.sections.push_back({".data", 0x2000 + static_cast<std::uint32_t>(text.size() & ~0xFFFu), 0x800,
                         0xC0000040, std::vector<std::uint8_t>(0x80, 1)});
  // .text takes 0x1000 per 4 KiB; .data follows right after it at 00402000 for up to 64 cases.
  ASSERT_LE(text.size(), 0x1000u);
  TempDir dir;
  Engine e;
  ASSERT_TRUE(e.open(dir.write("tables.exe", pe.build())));
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const Case& c = cases()[i];
    SCOPED_TRACE(c.name);
    const Position routine = 0x1000 + 0x40 * static_cast<Position>(i);
    ASSERT_TRUE(e.trace(0x00400000 + routine));
    const LineId read = e.ws().disasm.line_starting_at(routine + c.read_at);
    ASSERT_NE(read, kNoLine);
    const std::optional<ValueRange> range = register_range(e.ws(), read, c.reg);
    ASSERT_EQ(range.has_value(), c.range.has_value());
    if (!range) continue;
    EXPECT_EQ(range->low, c.range->low);
    EXPECT_EQ(range->high, c.range->high);
    EXPECT_EQ(range->source, c.range->source);
  }
}

}  // namespace
}  // namespace zentrik

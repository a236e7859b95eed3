// A constant that an instruction reads whole at its address is first guessed as many dwords as the
// read takes, so that processing it with its first guess keeps all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text_sink.h"
#include "support/engine.h"
#include "support/fixtures.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

using testing::Engine;
using testing::PeBuilder;
using testing::TempDir;

constexpr std::uint32_t dwords(std::uint32_t n) {
  return n == 1 ? DataRefDword : DataRefDword | DataRefArray | n << 16;
}

// One routine (00401000) reading constants in .data (at 00402000 on) in each size, then the same
// addresses again in narrower or indexed forms that must not narrow or widen what was guessed;
// a second one (00401040) reads 00402050 as the first does.
PeBuilder constant_reader() {
  const std::vector<std::uint8_t> code = {
      0x66, 0x0F, 0x6F, 0x05, 0x00, 0x20, 0x40, 0x00,  // MOVDQA XMM0,XMMWORD PTR [00402000h]
      0xDB, 0x2D, 0x10, 0x20, 0x40, 0x00,              // FLD TBYTE PTR [00402010h]
      0xDD, 0x05, 0x20, 0x20, 0x40, 0x00,              // FLD QWORD PTR [00402020h]
      0x0F, 0x6F, 0x05, 0x28, 0x20, 0x40, 0x00,        // MOVQ MM0,MMWORD PTR [00402028h]
      0xA1, 0x30, 0x20, 0x40, 0x00,                    // MOV EAX,DWORD PTR [00402030h]
      0x66, 0x0F, 0x6F, 0x04, 0x85, 0x40, 0x20, 0x40, 0x00,  // MOVDQA XMM0,[EAX*4+00402040h]
      0x8B, 0x0D, 0x00, 0x20, 0x40, 0x00,              // MOV ECX,DWORD PTR [00402000h]
      0xDD, 0x05, 0x10, 0x20, 0x40, 0x00,              // FLD QWORD PTR [00402010h]
      0x66, 0x0F, 0x6F, 0x05, 0x50, 0x20, 0x40, 0x00,  // MOVDQA XMM0,XMMWORD PTR [00402050h]
      0xC3,                                            // RETN
  };
  const std::vector<std::uint8_t> second = {
      0x66, 0x0F, 0x6F, 0x05, 0x50, 0x20, 0x40, 0x00,  // MOVDQA XMM0,XMMWORD PTR [00402050h]
      0xC3,                                            // RETN
  };
  std::vector<std::uint8_t> text(0x100, 0xCC);
  std::copy(code.begin(), code.end(), text.begin());
  std::copy(second.begin(), second.end(), text.begin() + 0x40);
  PeBuilder pe;
  pe.sections.push_back({".text", 0x1000, 0, 0x60000020, text});
  pe.sections.push_back({".data", 0x2000, 0x800, 0xC0000040, std::vector<std::uint8_t>(0x80, 1)});
  return pe;
}

TEST(OperandSizeGuess, AConstantReadWholeIsGuessedAsTheDwordsTheReadTakes) {
  TempDir dir;
  Engine e;
  ASSERT_TRUE(e.open(dir.write("constants.exe", constant_reader().build())));
  // 00402050: first guessed four dwords by the second routine; the user's choice made after that
  // stays when the first routine reads it whole again.
  ASSERT_TRUE(e.trace(0x00401040));
  EXPECT_EQ(e.session.find_ref(0x00402050)->guess, dwords(4));
  ASSERT_TRUE(e.session.set_choice(0x00402050, DataChoice::single(DataKind::Byte)));
  ASSERT_TRUE(e.trace(0x00401000));

  struct Expected {
    std::uint32_t va;
    std::uint32_t guess;
    GuessReason reason;
  };
  const Expected expected[] = {
      // XMMWORD, then a DWORD read that does not narrow it
      {0x00402000, dwords(4), GuessReason::OperandSize},
      {0x00402010, dwords(3), GuessReason::OperandSize},  // TBYTE, then a QWORD read
      {0x00402020, dwords(2), GuessReason::OperandSize},  // QWORD
      {0x00402028, dwords(2), GuessReason::OperandSize},  // MMWORD
      {0x00402030, dwords(1), GuessReason::DataSection},  // DWORD
      // Read through an index that nothing bounds: up to the next reference, 00402050.
      {0x00402040, dwords(4), GuessReason::UpToNext},
  };
  for (const Expected& x : expected) {
    SCOPED_TRACE(testing::hex8(x.va));
    const DataRef* ref = e.session.find_ref(x.va);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->guess, x.guess);
    EXPECT_EQ(ref->flags, x.guess);
    EXPECT_EQ(ref->reason, x.reason);
  }
  EXPECT_EQ(e.session.find_ref(0x00402050)->flags & ~DataRefDone, DataRefByte);

  // Processed with its first guess, the XMMWORD constant is written whole.
  ASSERT_TRUE(e.session.process());
  StringSink sink;
  e.session.write_source(sink);
  EXPECT_NE(sink.text.find("LOC_00402000    dd        001010101h,001010101h,001010101h,001010101h"),
            std::string::npos)
      << sink.text;
}

}  // namespace
}  // namespace zentrik

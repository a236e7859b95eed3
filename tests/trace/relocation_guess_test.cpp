// First guesses in an image with base relocations: a number that no relocation names is no
// address, whatever section it happens to fall in.
#include <gtest/gtest.h>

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

// Two routines. The first loads 00401010 and 00401020 as plain numbers and 00402000 as a
// relocated address; the second loads 00401010 again, relocated this time.
PeBuilder two_routines(bool with_relocations) {
  std::vector<std::uint8_t> text(0x100, 0xCC);
  const std::vector<std::uint8_t> first = {
      0xB8, 0x10, 0x10, 0x40, 0x00,  // 1000 MOV EAX,00401010h
      0xB9, 0x00, 0x20, 0x40, 0x00,  // 1005 MOV ECX,00402000h   relocated
      0xBA, 0x20, 0x10, 0x40, 0x00,  // 100A MOV EDX,00401020h
      0xC3,                          // 100F RETN
      0x90, 0xC3,                    // 1010 NOP, RETN
  };
  const std::vector<std::uint8_t> second = {
      0xBB, 0x10, 0x10, 0x40, 0x00,  // 1020 MOV EBX,00401010h   relocated
      0xC3,
  };
  std::copy(first.begin(), first.end(), text.begin());
  std::copy(second.begin(), second.end(), text.begin() + 0x20);
  PeBuilder pe;
  pe.sections.push_back({".text", 0x1000, 0, 0x60000020, text});
  pe.sections.push_back({".data", 0x2000, 0x800, 0xC0000040, {1, 2, 3, 4}});
  if (with_relocations) pe.relocations = {0x1006, 0x1021};
  return pe;
}

// 00402000 is passed on as a value: it reaches up to the end of .data's 200h bytes of data.
constexpr std::uint32_t kPassedOn = DataRefDword | DataRefArray | 0x80u << 16;

struct Expected {
  std::uint32_t va;
  std::uint32_t flags;
  GuessReason reason;
};

void expect_refs(const Engine& e, const std::vector<Expected>& expected) {
  for (const Expected& x : expected) {
    SCOPED_TRACE(testing::hex8(x.va));
    const DataRef* ref = e.session.find_ref(x.va);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->flags & ~DataRefDone, x.flags);
    EXPECT_EQ(ref->guess, x.flags);
    EXPECT_EQ(ref->reason, x.reason);
  }
}

TEST(RelocationGuess, NumbersNoRelocationNamesAreGuessedIgnore) {
  TempDir dir;
  Engine e;
  ASSERT_TRUE(e.open(dir.write("relocs.exe", two_routines(true).build())));
  EXPECT_EQ(e.session.workspace().input.relocations, (std::vector<Position>{0x1006, 0x1021}));
  e.take_log();
  ASSERT_TRUE(e.trace(0x00401000));
  expect_refs(e, {{0x00401010, DataRefIgnore, GuessReason::NoRelocation},
                  {0x00402000, kPassedOn, GuessReason::UpToNext},
                  {0x00401020, DataRefIgnore, GuessReason::NoRelocation}});
  EXPECT_NE(e.take_log().find("Trace complete. Found 03h datareferences.\n"
                              "2h numbers that no base relocation names were guessed Ignore.\n"),
            std::string::npos);

  // A relocated site shows 00401010 is an address after all: it gets the guess of an address.
  ASSERT_TRUE(e.trace(0x00401020));
  expect_refs(e, {{0x00401010, DataRefCode, GuessReason::CodeSection},
                  {0x00401020, DataRefIgnore, GuessReason::NoRelocation}});
  EXPECT_EQ(e.take_log().find("base relocation"), std::string::npos);

  // A choice the user made stays whatever a later site shows.
  Engine chosen;
  ASSERT_TRUE(chosen.open(dir.path("relocs.exe")));
  ASSERT_TRUE(chosen.trace(0x00401000));
  ASSERT_TRUE(chosen.session.set_choice(0x00401010, DataChoice::single(DataKind::Byte)));
  ASSERT_TRUE(chosen.trace(0x00401020));
  EXPECT_EQ(chosen.session.find_ref(0x00401010)->flags & ~DataRefDone, DataRefByte);
}

TEST(RelocationGuess, AnImageWithoutRelocationsKeepsTheSectionGuesses) {
  TempDir dir;
  Engine e;
  ASSERT_TRUE(e.open(dir.write("plain.exe", two_routines(false).build())));
  ASSERT_TRUE(e.trace(0x00401000));
  expect_refs(e, {{0x00401010, DataRefCode, GuessReason::CodeSection},
                  {0x00402000, kPassedOn, GuessReason::UpToNext},
                  {0x00401020, DataRefCode, GuessReason::CodeSection}});
  EXPECT_EQ(e.take_log().find("base relocation"), std::string::npos);
}

TEST(RelocationGuess, DamagedRelocationBlocksEndTheWalk) {
  TempDir dir;
  PeBuilder pe = two_routines(true);
  pe.relocations = {0x1006, 0x1021, 0x2000};  // two blocks: page 1000, page 2000
  std::vector<std::uint8_t> bytes = pe.build();
  const std::uint32_t reloc_raw = [&] {
    const std::uint32_t entry = PeBuilder::section_entry(2);
    return bytes[entry + 20] | bytes[entry + 21] << 8 | bytes[entry + 22] << 16 |
           bytes[entry + 23] << 24;
  }();
  struct Case {
    const char* name;
    std::uint32_t second_block_size;
    std::vector<Position> relocations;
  };
  const Case cases[] = {
      {"sound", 10, {0x1006, 0x1021, 0x2000}},
      {"second block shorter than its header", 4, {0x1006, 0x1021}},
      {"second block beyond the directory", 0x7FFFFFF0, {0x1006, 0x1021}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> damaged = bytes;
    // The first block is 8 + 2 * 2 bytes long; the second one's size follows its page.
    PeBuilder::put32(damaged, reloc_raw + 12 + 4, c.second_block_size);
    Engine e;
    ASSERT_TRUE(e.open(dir.write("damaged.exe", damaged)));
    EXPECT_EQ(e.session.workspace().input.relocations, c.relocations);
  }
}

// In an image without relocations a dword of a processed table is an address when a traced line
// starts there or a data reference has it; the others stay numbers.
TEST(RelocationGuess, TableElementsWithoutRelocationsAreAddressesOfWhatIsKnown) {
  TempDir dir;
  std::vector<std::uint8_t> text(0x100, 0xCC);
  const std::vector<std::uint8_t> code = {0xA1, 0x00, 0x20, 0x40, 0x00,  // MOV EAX,[00402000h]
                                          0xC3, 0x90, 0xC3};
  std::copy(code.begin(), code.end(), text.begin());
  PeBuilder pe;
  pe.sections.push_back({".text", 0x1000, 0, 0x60000020, text});
  pe.sections.push_back({".data", 0x2000, 0x800, 0xC0000040,
                         {0x06, 0x10, 0x40, 0x00,    // 00401006: no line starts there
                          0x00, 0x10, 0x40, 0x00,    // 00401000: the traced routine
                          0x78, 0x56, 0x34, 0x12}});  // in no section
  Engine e;
  ASSERT_TRUE(e.open(dir.write("table.exe", pe.build())));
  ASSERT_TRUE(e.trace(0x00401000));
  ASSERT_TRUE(e.session.set_choice(0x00402000, *DataChoice::array(DataKind::Dword, 3)));
  ASSERT_TRUE(e.session.process());
  const DataRef* routine = e.session.find_ref(0x00401000);
  ASSERT_NE(routine, nullptr);
  EXPECT_EQ(routine->guess, DataRefCode);
  EXPECT_EQ(e.session.find_ref(0x00401006), nullptr);
  ASSERT_TRUE(e.session.process());
  StringSink source;
  e.session.write_source(source);
  EXPECT_NE(source.text.find("LOC_00402000    dd        000401006h,LOC_00401000,012345678h\r\n"),
            std::string::npos)
      << source.text;
  EXPECT_NE(source.text.find("LOC_00401000: ;Ref: 00402004\r\n"), std::string::npos)
      << source.text;
}

}  // namespace
}  // namespace zentrik

// Damaged or hostile project files that once made opening take minutes: the records are read in
// linear time, and records no trace can make are refused.
//  - Many lines at one address: every line added walked the chain of lines already there, so a
//    project of n such lines (a few kilobytes compressed) took n^2/2 steps to open. No trace makes
//    two lines at one address; such a project is refused as damaged.
//  - A first line whose text is only spaces: it stores no characters, and the text store looked
//    for its last chunk before it had any (the long fuzz run's find).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/engine.h"
#include "support/project_files.h"

namespace zentrik {
namespace {

using testing::ProjectFiles;
using testing::put32;

/// A line record: no references, the address, the length and the text.
void add_line(std::vector<std::uint8_t>& records, std::uint32_t va, std::uint8_t length,
              const char* text) {
  std::vector<std::uint8_t> record(89, 0);
  put32(record, 4, va);
  record[8] = length;
  std::memcpy(&record[9], text, std::strlen(text));
  records.insert(records.end(), record.begin(), record.end());
}

TEST(ProjectRegression, LinesRepeatingAnAddressAreRefusedAsDamaged) {
  ProjectFiles f;
  std::vector<std::uint8_t> records;
  add_line(records, 0x401000, 1, "\tPUSH               EBP\n");
  add_line(records, 0x401001, 2, "\tMOV                EBP,ESP\n");
  {
    testing::Engine sound;
    EXPECT_TRUE(sound.open(f.write(records, 2, 0))) << sound.log.text();
    EXPECT_EQ(sound.ws().disasm.line_count(), 2u);
  }
  // The fuzzer's form: the same record many times over, which compresses to almost nothing.
  for (int i = 0; i < 20000; ++i) add_line(records, 0x401000, 1, "\tPUSH               EBP\n");
  testing::Engine damaged;
  EXPECT_EQ(damaged.open(f.write(records, 20002, 0)).kind, ErrorKind::ProjectCorrupt);
  EXPECT_FALSE(damaged.session.loaded());
  EXPECT_EQ(damaged.ws().disasm.line_count(), 0u);
  EXPECT_FALSE(damaged.ws().input.loaded());
  const std::string log = damaged.take_log();
  EXPECT_NE(log.find("Error: Corrupt file.\n"), std::string::npos) << log;
}

TEST(ProjectRegression, LineTextOfSpacesOnlyOpensAndReadsBack) {
  ProjectFiles f;
  for (const char* first : {"\t        \n", "\t\n"}) {
    SCOPED_TRACE(first);
    std::vector<std::uint8_t> records;
    add_line(records, 0x401000, 1, first);
    add_line(records, 0x401001, 2, "\tMOV                EBP,ESP\n");
    testing::Engine p;
    ASSERT_TRUE(p.open(f.write(records, 2, 0))) << p.log.text();
    ASSERT_EQ(p.ws().disasm.line_count(), 2u);
    EXPECT_EQ(p.ws().disasm.text(0), std::string_view(first));
    EXPECT_EQ(p.ws().disasm.text(1), std::string_view("\tMOV                EBP,ESP\n"));
  }
}

}  // namespace
}  // namespace zentrik

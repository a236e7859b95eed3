// Damaged or hostile project files that once made opening take minutes: the records are read in
// linear time, and records no trace can make are refused.
//  - Many lines at one address: every line added walked the chain of lines already there, so a
//    project of n such lines (a few kilobytes compressed) took n^2/2 steps to open. No trace makes
//    two lines at one address; such a project is refused as damaged.
//  - A first line whose text is only spaces: it stores no characters, and the text store looked
//    for its last chunk before it had any (the long fuzz run's find).
//  - Many endpoints: each was inserted into the sorted list box one at a time, n^2/2 moves for n
//    endpoints; they are now given to the list box at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "project/lz.h"
#include "support/dialog.h"
#include "support/engine.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

using testing::PeBuilder;
using testing::TempDir;

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

/// A program with a little code at 00401000, and project files for it made record by record.
struct ProjectFiles {
  TempDir dir;
  std::string exe;
  std::vector<std::uint8_t> exe_bytes;

  ProjectFiles() {
    PeBuilder pe;
    // The section spans 40000h bytes in memory: room for many endpoints that map.
    pe.sections = {{".text", 0x1000, 0x40000, 0x60000020, {0x55, 0x8B, 0xEC, 0x5D, 0xC3}}};
    exe_bytes = pe.build();
    exe = dir.write("program.exe", exe_bytes);
  }

  /// A compressed project with the given counts and records, tied to the program.
  std::string write(const std::vector<std::uint8_t>& records, std::uint32_t lines,
                    std::uint32_t endpoints) {
    std::vector<std::uint8_t> file(384, 0);
    std::memcpy(file.data(), "QOVA", 4);
    file[4] = 0x01;
    file[5] = 0x02;
    file[6] = 1 | 4;
    std::memcpy(&file[7], exe.data(), exe.size());
    const auto fingerprint = project_checksum(exe_bytes);
    std::memcpy(&file[268], fingerprint.data(), fingerprint.size());
    put32(file, 372, lines);
    put32(file, 380, endpoints);
    const std::vector<std::uint8_t> block = lz_compress(records);
    file.insert(file.end(), block.begin(), block.end());
    return dir.write("work.qov", file);
  }
};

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

TEST(ProjectRegression, ManyEndpointsOpenInListBoxOrder) {
  ProjectFiles f;
  std::vector<std::uint8_t> records;
  // Descending, so that inserting them one by one in order would move every earlier item.
  constexpr std::uint32_t kCount = 200000;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    records.resize(records.size() + 4);
    put32(records, records.size() - 4, 0x00440000 - i);
  }
  records.resize(records.size() + 8);  // two more: an address stored twice stays twice
  put32(records, records.size() - 8, 0x00401000);
  put32(records, records.size() - 4, 0x00401000);
  // The dialog's list box is what was slow: it is filled as the user opens the project.
  testing::Dialog p;
  ASSERT_TRUE(p.open(f.write(records, 0, kCount + 2))) << p.log();
  EXPECT_EQ(p.app.session.endpoints().size(), kCount + 2);
  const std::vector<std::string>& items = p.port.list_items(IDC_ENDPOINTS);
  ASSERT_EQ(items.size(), kCount + 2);
  EXPECT_EQ(items[0], "00401000");
  EXPECT_EQ(items[1], "00401000");
  EXPECT_EQ(items[2], string_format("%08X", 0x00440000u - (kCount - 1)));
  EXPECT_EQ(items.back(), "00440000");
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
}

}  // namespace
}  // namespace zentrik

// Loading input files: the PE checks and their messages, the layout of sections in the image,
// imports, raw mode, and files whose headers do not fit.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

#include "base/log_sink.h"
#include "image/loader.h"
#include "support/engine.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "trace/input_loading.h"

namespace zentrik {
namespace {

using testing::PeBuilder;
using testing::PeSection;
using testing::TempDir;

/// A file loaded into a fresh workspace; the raw-mode question is answered from `answers` (No when
/// they run out) and counted.
struct Loaded {
  StringLog log;
  Workspace ws;
  Status status;
  std::deque<bool> answers;
  // Counted even when no answer is left, so a test can tell a load that never asked (0) from one
  // that asked and got the default No (1).
  int questions = 0;
};

// The Loaded lives on the heap, so the reference the callback captures keeps naming the same
// object when the pointer is returned. Each call builds a new one: nothing carries over from an
// earlier load of the same path.
std::unique_ptr<Loaded> load(const std::string& path, std::deque<bool> answers = {}) {
  auto l = std::make_unique<Loaded>();
  l->answers = std::move(answers);
  Loaded& loaded = *l;
  const RawChoice accept_raw = [&loaded] {
    ++loaded.questions;
    // Must come before front(), which is undefined on an empty deque.
    if (loaded.answers.empty()) return false;
    const bool answer = loaded.answers.front();
    loaded.answers.pop_front();
    return answer;
  };
  l->status = load_input(l->ws, path, accept_raw, l->log);
  return l;
}

std::vector<std::uint8_t> code_bytes(std::size_t n, std::uint8_t fill = 0x90) {
  return std::vector<std::uint8_t>(n, fill);
}

// The base image for the tests below, which rely on its order: entry 0 is .text, entry 1 is .data,
// and a builder given imports adds a third section after them. The .data section has four raw
// bytes but claims 0x800 in memory, so the two sizes can be told apart.
PeBuilder simple_pe() {
  PeBuilder pe;
  pe.sections.push_back({".text", 0x1000, 0, 0x60000020, code_bytes(0x300)});
  pe.sections.push_back({".data", 0x2000, 0x800, 0xC0000040, {'a', 'b', 'c', 0}});
  return pe;
}

TEST(LoadInput, RefusesFilesThatAreNotPeWithTheirMessageAndTheRawQuestion) {
  TempDir dir;
  std::vector<std::uint8_t> at_offset_size(0x60, 0);
  // The dword at 60 is the file offset of the PE signature. Here it is 0x60 in a file of 0x60
  // bytes, the first position past the end.
  PeBuilder::put32(at_offset_size, 60, 0x60);
  std::vector<std::uint8_t> bad_letters(0x100, 0);
  PeBuilder::put32(bad_letters, 60, 0x80);
  // The signature is four bytes, P, E, 0, 0. The third is 1 here, so matching the two letters
  // alone would not be enough to refuse this file.
  std::memcpy(&bad_letters[0x80], "PE\1\0", 4);
  // 0x82 bytes with the signature at 0x80: the offset itself is inside the file, but there is room
  // for just the two letters and not for the two zeros after them.
  std::vector<std::uint8_t> cut_signature(0x82, 0);
  PeBuilder::put32(cut_signature, 60, 0x80);
  cut_signature[0x80] = 'P';
  cut_signature[0x81] = 'E';
  // The rows sit on the edges of the checks. 64 bytes still gets the size message, while 65 zero
  // bytes pass on to the signature check, which looks at offset 0 and finds zeros.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"empty", {}, "Not a PE-file - Filesize less than 0x40 bytes.\n"},
      {"64 bytes", std::vector<std::uint8_t>(64, 0), "Not a PE-file - Filesize less than 0x40 bytes.\n"},
      {"65 bytes, offset 0", std::vector<std::uint8_t>(65, 0), "Not a PE-file - Invalid signature.\n"},
      {"offset equals size", at_offset_size, "Not a PE-file - Invalid signature-offset.\n"},
      {"PE followed by 01 00", bad_letters, "Not a PE-file - Invalid signature.\n"},
      {"signature cut by the end", cut_signature, "Not a PE-file - Invalid signature.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("input.bin", c.bytes);
    auto declined = load(path, {false});
    EXPECT_EQ(declined->status.kind, ErrorKind::NotPe);
    // The status carries the message without its line end; the log adds it.
    EXPECT_EQ(declined->status.message + "\n", c.message);
    EXPECT_EQ(declined->log.text(), std::string(c.message) + "Aborted by user.\n");
    EXPECT_EQ(declined->questions, 1);
    EXPECT_FALSE(declined->ws.input.loaded());

    auto accepted = load(path, {true});
    EXPECT_TRUE(accepted->status);
    EXPECT_EQ(accepted->questions, 1);
    EXPECT_EQ(accepted->log.text(),
              std::string(c.message) + "Using raw file-offsets.\nNot using data-references.\n");
    // Raw mode takes the whole file as the image, with no headers interpreted. The empty file is
    // accepted too, with an image size of 0.
    EXPECT_EQ(accepted->ws.input.image_size, c.bytes.size());
    EXPECT_FALSE(accepted->ws.is_pe());
    EXPECT_EQ(accepted->ws.addresses.mode(), AddressMode::Raw);
  }
}

TEST(LoadInput, MissingFileIsReported) {
  TempDir dir;
  // path() is used instead of write(), so no file exists under this name. The load fails at
  // opening, before there is anything to ask about raw mode.
  auto l = load(dir.path("nothing-here.exe"));
  EXPECT_EQ(l->status.kind, ErrorKind::CannotOpen);
  EXPECT_EQ(l->log.text(), "Unable to open file.\n");
  EXPECT_EQ(l->questions, 0);
}

TEST(LoadInput, LaysSectionsOutAtTheirVirtualAddresses) {
  TempDir dir;
  PeBuilder pe = simple_pe();
  // Marks the first and last of the 0x300 code bytes. With .text at 0x1000 they must land at
  // 0x1000 and 0x12FF, which catches a copy that is shifted or one byte short.
  pe.sections[0].raw[0] = 0x55;
  pe.sections[0].raw[0x2FF] = 0xC3;
  auto l = load(dir.write("a.exe", pe.build()));
  ASSERT_TRUE(l->status) << l->log.text();
  EXPECT_EQ(l->log.text(), "Reading 02h sections from file.\n");
  const InputImage& input = l->ws.input;
  EXPECT_TRUE(l->ws.is_pe());
  EXPECT_EQ(input.image_base, 0x00400000u);
  // .data ends at 0x2000 + 0x800 = 0x2800, and the next multiple of 0x1000 is 0x3000.
  EXPECT_EQ(input.image_size, 0x3000u);
  ASSERT_EQ(input.sections.size(), 2u);
  // A section name is a fixed field of eight bytes that need not end in a zero, so the length is
  // given explicitly.
  EXPECT_EQ(std::string(input.sections[1].Name, 5), ".data");
  EXPECT_EQ(input.sections[1].VirtualSize, 0x800u);
  EXPECT_EQ(input.sections[1].Characteristics, 0xC0000040u);
  const std::uint8_t* image = input.image.data();
  EXPECT_EQ(image[0], 'M');           // headers read up to the first section's raw data
  EXPECT_EQ(image[0x1000], 0x55);
  EXPECT_EQ(image[0x12FF], 0xC3);
  EXPECT_EQ(image[0x1300], 0);        // the rest of the raw data's alignment is zero in the file
  EXPECT_EQ(image[0x1800], 0);        // between sections
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image + 0x2000)), "abc");
}

TEST(LoadInput, PeSignatureWithoutMzStillLoads) {
  TempDir dir;
  std::vector<std::uint8_t> bytes = simple_pe().build();
  // Clears the letters M and Z but leaves the signature offset at 60 intact, so the PE header can
  // still be found.
  bytes[0] = bytes[1] = 0;
  auto l = load(dir.write("nomz.exe", bytes));
  EXPECT_TRUE(l->status) << l->log.text();
  EXPECT_TRUE(l->ws.is_pe());
}

TEST(LoadInput, ReadsImportsThroughTheImportAddressTable) {
  TempDir dir;
  PeBuilder pe = simple_pe();
  pe.imports.push_back({"KERNEL32.dll", {"GetTickCount", "ExitProcess"}});
  // "#17" asks the builder for an import by ordinal; the last check below sees it come back with
  // an empty name and its slot address still set.
  pe.imports.push_back({"msvcrt.dll", {"printf", "#17"}});
  auto l = load(dir.write("imports.exe", pe.build()));
  ASSERT_TRUE(l->status) << l->log.text();
  EXPECT_EQ(l->log.text(), "Reading 03h sections from file.\nFound 4h imported functions.\n");
  const auto& imports = l->ws.input.imports;
  ASSERT_EQ(imports.size(), 4u);
  // Entries come in table order, DLL by DLL, so slot_va takes the DLL's index first and the
  // function's index within it second.
  EXPECT_EQ(imports[0].iat_va, pe.slot_va(0, 0));
  EXPECT_EQ(imports[0].name, "GetTickCount");
  EXPECT_EQ(imports[1].iat_va, pe.slot_va(0, 1));
  EXPECT_EQ(imports[1].name, "ExitProcess");
  EXPECT_EQ(imports[2].name, "printf");
  EXPECT_EQ(imports[3].iat_va, pe.slot_va(1, 1));
  EXPECT_EQ(imports[3].name, "");  // an ordinal import has no name
}

TEST(LoadInput, ImportDirectoryOfOneDescriptorOrLessIsEmpty) {
  TempDir dir;
  PeBuilder pe = simple_pe();
  pe.imports.push_back({"KERNEL32.dll", {"GetTickCount"}});
  std::vector<std::uint8_t> bytes = pe.build();
  // The dword at 132 from the signature is the size of the import directory. One descriptor takes
  // 20 bytes, which leaves room for the terminating one alone, so the table is not walked and no
  // "Found" line is logged.
  PeBuilder::put32(bytes, PeBuilder::kPeOffset + 132, 20);
  auto l = load(dir.write("twenty.exe", bytes));
  ASSERT_TRUE(l->status) << l->log.text();
  EXPECT_EQ(l->log.text(), "Reading 03h sections from file.\n");
  EXPECT_TRUE(l->ws.input.imports.empty());

  // One byte more is enough for the walk to start, and the same table now yields its import.
  PeBuilder::put32(bytes, PeBuilder::kPeOffset + 132, 21);
  auto walked = load(dir.write("twentyone.exe", bytes));
  EXPECT_EQ(walked->ws.input.imports.size(), 1u);
}

TEST(LoadInput, ProjectPathsGoToTheProjectLoader) {
  for (const char* name : {"a.qov", "a.QOV", "a.Qov"}) EXPECT_TRUE(is_project_path(name)) << name;
  for (const char* name : {"a.qov.exe", "qov", ".qo", "aqov"}) EXPECT_FALSE(is_project_path(name)) << name;
  // A bare ".qov" counts although it has no stem, so this is a test of the path's ending, not of a
  // file system extension.
  EXPECT_TRUE(is_project_path(".qov"));
}

// Headers that passed the signature checks but do not fit: each case is refused with a message,
// or loads what is sound and says what was left out.
TEST(LoadInput, DamagedHeadersAreRefusedOrCutWithAMessage) {
  TempDir dir;
  const std::uint32_t h = PeBuilder::kPeOffset;
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    bool loads;
    const char* log;
  };
  // Offsets from the signature: 6 is the section count, 20 the optional header's size, 80
  // SizeOfImage. In a section entry, 12 is the virtual address, 16 the raw size, 20 the raw
  // offset. A huge optional header size moves the section table, which follows that header, out of
  // the file. With .data at 0x2FFE even its four bytes would end at 0x3002, past the 0x3000 image.
  // Headers are copied up to the first section's raw data, so a raw offset of 0x10000 also tests
  // the limit on that copy.
  const Case cases[] = {
      {"header cut off", [](auto& b) { b.resize(PeBuilder::kPeOffset + 100); }, false,
       "Error: The PE header is cut off by the end of the file.\n"},
      {"no sections", [h](auto& b) { PeBuilder::put16(b, h + 6, 0); }, false,
       "Error: The PE-file has no sections.\n"},
      {"section table beyond the file", [h](auto& b) { PeBuilder::put16(b, h + 6, 0xFFFF); }, false,
       "Error: The section table lies beyond the end of the file.\n"},
      {"optional header size beyond the file", [h](auto& b) { PeBuilder::put16(b, h + 20, 0xFFF0); },
       false, "Error: The section table lies beyond the end of the file.\n"},
      {"SizeOfImage 0", [h](auto& b) { PeBuilder::put32(b, h + 80, 0); }, false,
       "Reading 02h sections from file.\nError: SizeOfImage 00000000h is not a size this tool "
       "can load.\n"},
      {"SizeOfImage 4 GB", [h](auto& b) { PeBuilder::put32(b, h + 80, 0xFFFFF000); }, false,
       "Reading 02h sections from file.\nError: SizeOfImage FFFFF000h is not a size this tool "
       "can load.\n"},
      {"raw data beyond the file",
       [](auto& b) { PeBuilder::put32(b, PeBuilder::section_entry(0) + 20, 0x7FFFFFF0); }, true,
       "Reading 02h sections from file.\nSection .text: raw data outside the file or the image "
       "was left out.\n"},
      {"raw data larger than the file",
       [](auto& b) { PeBuilder::put32(b, PeBuilder::section_entry(1) + 16, 0xFFFFFFFF); }, true,
       "Reading 02h sections from file.\nSection .data: raw data outside the file or the image "
       "was left out.\n"},
      {"section beyond SizeOfImage",
       [](auto& b) { PeBuilder::put32(b, PeBuilder::section_entry(1) + 12, 0x2FFE); }, true,
       "Reading 02h sections from file.\nSection .data: raw data outside the file or the image "
       "was left out.\n"},
      {"headers longer than the image",
       [](auto& b) { PeBuilder::put32(b, PeBuilder::section_entry(0) + 20, 0x10000); }, true,
       "Reading 02h sections from file.\nSection .text: raw data outside the file or the image "
       "was left out.\n"},
      {"import directory in no section", [h](auto& b) {
         PeBuilder::put32(b, h + 128, 0x9000);
         // 40 bytes are two descriptors. A size of 20 or less would count as an empty directory,
         // and the message about the address would not appear.
         PeBuilder::put32(b, h + 132, 40);
       }, true,
       "Reading 02h sections from file.\nThe import directory at 00409000 lies in no section; "
       "no imports were read.\nFound 0h imported functions.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so the damage of one case does not reach the next.
    std::vector<std::uint8_t> bytes = simple_pe().build();
    c.damage(bytes);
    auto l = load(dir.write("damaged.exe", bytes));
    EXPECT_EQ(static_cast<bool>(l->status), c.loads);
    EXPECT_EQ(l->log.text(), c.log);
    // The signature is intact in all rows, so the file counts as a PE-file and raw mode is not
    // offered.
    EXPECT_EQ(l->questions, 0);
    if (!c.loads) {
      EXPECT_EQ(l->status.kind, ErrorKind::BadPe);
      EXPECT_FALSE(l->ws.input.loaded());
      EXPECT_FALSE(l->ws.is_pe());
      // Matters most for the SizeOfImage rows: their log shows that the sections were already
      // being read when the load failed, and they must be gone again afterwards.
      EXPECT_TRUE(l->ws.input.sections.empty());
    }
  }
}

// Only 32-bit x86 images are laid out: a 64-bit header or another machine is refused before any
// section is read, whatever else the header says.
TEST(LoadInput, RefusesImagesThatAreNot32BitX86) {
  TempDir dir;
  const std::uint32_t h = PeBuilder::kPeOffset;
  struct Case {
    const char* name;
    std::uint16_t machine;
    std::uint16_t magic;
    const char* log;
  };
  // The second row shows that the 64-bit header decides before the machine does: i386 with magic
  // 20Bh still gets the PE32+ message. The last row has the right machine and fails on its magic
  // alone. No row logs "Reading", since the refusal comes before the sections.
  const Case cases[] = {
      {"PE32+ for x64", 0x8664, 0x20B,
       "Error: The PE-file is a 64-bit program (PE32+); only 32-bit x86 programs can be "
       "traced.\n"},
      {"PE32+ claiming i386", 0x14C, 0x20B,
       "Error: The PE-file is a 64-bit program (PE32+); only 32-bit x86 programs can be "
       "traced.\n"},
      {"ARM", 0x1C0, 0x10B,
       "Error: The PE-file is not a 32-bit x86 program (machine 01C0h, optional header "
       "10Bh).\n"},
      {"no machine", 0x0000, 0x10B,
       "Error: The PE-file is not a 32-bit x86 program (machine 0000h, optional header "
       "10Bh).\n"},
      {"ROM image", 0x14C, 0x107,
       "Error: The PE-file is not a 32-bit x86 program (machine 014Ch, optional header "
       "107h).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = simple_pe().build();
    // The machine is at 4 from the signature; the magic opens the optional header at 24.
    PeBuilder::put16(bytes, h + 4, c.machine);
    PeBuilder::put16(bytes, h + 24, c.magic);
    auto l = load(dir.write("other.exe", bytes));
    EXPECT_EQ(l->status.kind, ErrorKind::NotX86);
    EXPECT_EQ(l->log.text(), c.log);
    EXPECT_EQ(l->questions, 0);
    EXPECT_FALSE(l->ws.input.loaded());
    EXPECT_TRUE(l->ws.input.sections.empty());
  }
}

TEST(LoadInput, HostileImportTablesStayBounded) {
  TempDir dir;
  PeBuilder pe = simple_pe();
  pe.imports.push_back({"a.dll", {"One", "Two"}});
  pe.imports.push_back({"b.dll", {"Three"}});
  std::vector<std::uint8_t> bytes = pe.build();
  // Point the second descriptor at the first one's table: its slots are not listed twice.
  const std::uint32_t idata = PeBuilder::section_entry(2);
  // The file offset of the import section's data, put together from the little-endian dword at 20
  // in its section entry.
  std::uint32_t raw = 0;
  for (int i = 0; i < 4; ++i) raw |= std::uint32_t{bytes[idata + 20 + i]} << (8 * i);
  // The first descriptor's import address table, from the dword at 16. It is relative to the image
  // base; taking away pe.import_rva and adding raw turns it into a file position, as the name
  // patch below does, where + 4 picks the second slot.
  std::uint32_t first_iat = 0;
  for (int i = 0; i < 4; ++i) first_iat |= std::uint32_t{bytes[raw + 16 + i]} << (8 * i);
  // The second descriptor starts 20 bytes after the first, and its table field is again at 16.
  PeBuilder::put32(bytes, raw + 20 + 16, first_iat);
  // Point a name entry past the image: the entry is kept, without a name.
  PeBuilder::put32(bytes, raw + (first_iat - pe.import_rva) + 4, 0x7FFFFFF0);
  auto l = load(dir.write("hostile.exe", bytes));
  ASSERT_TRUE(l->status) << l->log.text();
  const auto& imports = l->ws.input.imports;
  // Three functions were built, but "Three" is no longer reached: b.dll now points at the two
  // slots already listed for a.dll.
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(imports[0].name, "One");
  EXPECT_EQ(imports[1].name, "");
}

TEST(LoadInput, LoadingAgainResetsTheDatabaseFirst) {
  TempDir dir;
  const std::string path = dir.write("a.exe", simple_pe().build());
  // Unlike load(), the engine keeps its workspace from one open to the next, which the reset needs
  // to have something to act on.
  testing::Engine engine;
  ASSERT_TRUE(engine.open(path));
  // Drops the first load's messages, so the comparison below sees the second load alone, with the
  // reset logged before the sections are read.
  engine.take_log();
  ASSERT_TRUE(engine.open(path));
  EXPECT_EQ(engine.take_log(),
            "Freeing all allocated memory & resetting database.\nReading 02h sections from "
            "file.\n");
}

}  // namespace
}  // namespace zentrik

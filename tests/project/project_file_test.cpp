// Project files: a real trace saved and opened again exactly, the header's fields, every way a
// load is refused, and saves that fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>

#include "base/text_sink.h"
#include "base/checksum.h"
#include "base/hex.h"
#include "project/lz.h"
#include "project/project_file.h"
#include "support/engine.h"
#include "support/fixtures.h"
#include "support/pe_builder.h"
#include "support/project_files.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

using testing::first_difference;
using testing::get32;
using testing::HandMade;
using testing::TempDir;

/// Everything a project keeps, as the engine has it: the listing with addresses, bytes, labels
/// and identifier, every label reference with its kind, the data references with their sites and
/// choices, the endpoints, and the top row the project stores.
std::string snapshot(testing::Engine& e, std::uint32_t top_row) {
  const Workspace& w = e.ws();
  const LineId start = w.disasm.trace_start_line;
  std::string out = string_format(
      "rows %d top %u start %08X\nidentifier %s\ninput %s\n", e.session.rows().row_count, top_row,
      start == kNoLine ? 0u : w.position_to_va(w.disasm.line(start).address),
      e.session.identifier().c_str(), e.session.input_path().c_str());
  StringSink listing;
  e.session.write_listing(listing, true);
  out += listing.text;
  w.disasm.for_each_line([&](LineId id) {
    w.disasm.for_each_ref(id, [&](const LabelRef& ref) {
      out += string_format("label %08X from %08X kind %u\n", w.position_to_va(ref.target),
                           w.position_to_va(ref.referrer), ref.kind);
    });
  });
  for (const DataRef& ref : w.data_refs.refs()) {
    out += string_format("ref %08X flags %08X cursor %u:", ref.va, ref.flags, ref.cursor);
    for (const DataRefSite& s : ref.sites) {
      out += string_format(" %d/%08X/%u", s.row, w.position_to_va(s.position), s.bound);
    }
    out += "\n";
  }
  for (std::uint32_t address : e.session.endpoints()) out += string_format("end %08X\n", address);
  return out;
}

/// A traced, processed real fixture with endpoints, an identifier, a choice made by hand and a
/// reference whose panel shows its second site.
struct TracedFixture {
  static constexpr std::uint32_t kTopRow = 7;
  static constexpr std::uint32_t kSecondTrace = 0x00401160;  // __tmainCRTStartup
  TempDir dir;
  std::string exe;
  testing::Engine e;

  TracedFixture() {
    exe = dir.path("calls.exe");
    std::filesystem::copy_file(testing::fixture_path("calls.exe"), exe);
    EXPECT_TRUE(e.open(exe));
    e.session.set_endpoints({0x004015B0, 0x00401870});
    e.session.set_identifier("main");
    EXPECT_TRUE(e.trace(*testing::symbol_address("calls.exe", "main")));
    // Process every reference with its guess; a second trace (the start-up code) finds new ones,
    // left open with one choice made by hand and the first one moved to its next site.
    EXPECT_TRUE(e.session.process());
    EXPECT_TRUE(e.trace(kSecondTrace));
    const std::vector<std::uint32_t> open = e.session.unprocessed_refs();
    EXPECT_GE(open.size(), 2u);
    if (open.size() < 2) return;
    EXPECT_TRUE(e.session.set_choice(open.back(), *DataChoice::array(DataKind::Byte, 0x10)));
    e.session.next_site(open.front());
  }
};

TEST(ProjectFile, RealTraceSavesAndOpensAgainExactly) {
  TracedFixture f;
  ASSERT_GT(f.e.ws().disasm.line_count(), 20u);
  ASSERT_GT(f.e.ws().data_refs.count_data_refs(), 2u);
  const std::string before = snapshot(f.e, TracedFixture::kTopRow);
  const std::string project = f.dir.path("work.qov");
  f.e.take_log();
  ASSERT_TRUE(f.e.session.save_project(project, TracedFixture::kTopRow));
  EXPECT_EQ(f.e.take_log(), "Compressing project.\nWriting projectfile.\nDone.\n");

  testing::Engine again;
  ASSERT_TRUE(again.open(project)) << again.log.text();
  EXPECT_EQ(again.take_log(), "Reading 09h sections from file.\nFound 2Ah imported functions.\n");
  EXPECT_EQ(again.session.input_path(), f.exe);
  EXPECT_EQ(again.session.project_input_path(), f.exe);
  ASSERT_TRUE(again.session.opened_project().has_value());
  EXPECT_TRUE(again.session.opened_project()->has_identifier);
  EXPECT_EQ(again.session.opened_project()->identifier, "main");
  EXPECT_EQ(first_difference(snapshot(again, again.session.opened_project()->top_row), before), "");

  // Saved again from the opened project, it opens once more: the input path is the input's.
  const std::string second = f.dir.path("again.QOV");
  ASSERT_TRUE(again.session.save_project(second, again.session.opened_project()->top_row));
  testing::Engine third;
  ASSERT_TRUE(third.open(second)) << third.log.text();
  EXPECT_EQ(first_difference(snapshot(third, third.session.opened_project()->top_row), before), "");
}

/// The address of the line the identifier stands above, or 0 without one.
std::uint32_t start_address(const testing::Engine& e) {
  const LineId start = e.ws().disasm.trace_start_line;
  return start == kNoLine ? 0u : e.ws().position_to_va(e.ws().disasm.line(start).address);
}

/// The listing row after the identifier's row.
std::string row_after_identifier(testing::Engine& e) {
  StringSink listing;
  e.session.write_listing(listing, false);
  const std::size_t at = listing.text.find(e.session.identifier());
  if (at == std::string::npos) return "(no identifier)";
  const std::size_t from = listing.text.find('\n', at) + 1;
  return listing.text.substr(from, listing.text.find('\n', from) - from);
}

TEST(ProjectFile, StartLineIsWhereTheLatestTraceStartedAndAProjectKeepsIt) {
  const std::string exe = testing::fixture_path("ripme.exe");
  const auto check_serial = testing::symbol_address("ripme.exe", "check_serial");
  const auto main_function = testing::symbol_address("ripme.exe", "main");
  ASSERT_TRUE(check_serial && main_function);
  TempDir dir;
  testing::Engine e;
  ASSERT_TRUE(e.open(exe));
  e.session.set_identifier("check_serial");
  ASSERT_TRUE(e.trace(*check_serial));
  EXPECT_EQ(start_address(e), *check_serial);
  EXPECT_EQ(row_after_identifier(e).rfind("\tPUSH", 0), 0u);
  // Tracing the same routine again, or another one after it: the latest start is the start line
  // (main's call gives it a label row).
  const std::string first_row = "LOC_004015D9: ;Ref: 004016D7";
  ASSERT_TRUE(e.trace(*check_serial));
  EXPECT_EQ(start_address(e), *check_serial);
  EXPECT_EQ(row_after_identifier(e).rfind("\tPUSH", 0), 0u);
  ASSERT_TRUE(e.trace(*main_function));
  EXPECT_EQ(start_address(e), *main_function);
  ASSERT_TRUE(e.trace(*check_serial));
  EXPECT_EQ(start_address(e), *check_serial);
  EXPECT_EQ(row_after_identifier(e), first_row);

  // Saved with the identifier, opened and traced again as the command line does.
  const std::string project = dir.path("p.qov");
  ASSERT_TRUE(e.session.save_project(project, 0));
  testing::Engine again;
  ASSERT_TRUE(again.open(project));
  EXPECT_EQ(start_address(again), *check_serial);
  EXPECT_EQ(row_after_identifier(again), first_row);
  again.session.set_identifier("check_serial");
  ASSERT_TRUE(again.trace(*check_serial));
  EXPECT_EQ(start_address(again), *check_serial);
  EXPECT_EQ(row_after_identifier(again), first_row);

  // Saved without one, the start line comes back all the same, for an identifier typed later.
  testing::Engine plain;
  ASSERT_TRUE(plain.open(exe));
  ASSERT_TRUE(plain.trace(*main_function));
  ASSERT_TRUE(plain.trace(*check_serial));
  const std::string bare = dir.path("bare.qov");
  ASSERT_TRUE(plain.session.save_project(bare, 0));
  testing::Engine reopened;
  ASSERT_TRUE(reopened.open(bare));
  EXPECT_FALSE(reopened.session.opened_project()->has_identifier);
  EXPECT_EQ(start_address(reopened), *check_serial);
}

TEST(ProjectFile, HeaderFieldsAsWritten) {
  TracedFixture f;
  const std::string project = f.dir.path("work.qov");
  ASSERT_TRUE(f.e.session.save_project(project, TracedFixture::kTopRow));
  const std::string bytes = TempDir::read(project);
  ASSERT_GE(bytes.size(), 384u);
  EXPECT_EQ(bytes.substr(0, 4), "QOVA");
  // calls.exe's main reaches a switch: its table makes the version the one with tables.
  ASSERT_FALSE(f.e.ws().jump_tables.empty());
  EXPECT_EQ(bytes[4], 0x02);
  EXPECT_EQ(bytes[5], 0x02);
  EXPECT_EQ(bytes[6], 7);  // compressed, identifier, fingerprint
  EXPECT_EQ(std::string(bytes.c_str() + 7), f.exe);
  EXPECT_EQ(bytes[267], 0);
  const std::string input = TempDir::read(f.exe);
  const auto fingerprint =
      project_checksum({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});
  EXPECT_EQ(std::memcmp(bytes.data() + 268, fingerprint.data(), 16), 0);
  EXPECT_EQ(std::string(bytes.c_str() + 284), "main");
  const Workspace& ws = f.e.ws();
  ASSERT_NE(ws.disasm.trace_start_line, kNoLine);
  EXPECT_EQ(get32(bytes, 364), ws.position_to_va(ws.disasm.line(ws.disasm.trace_start_line).address));
  EXPECT_EQ(get32(bytes, 368), TracedFixture::kTopRow);
  EXPECT_EQ(get32(bytes, 372), f.e.ws().disasm.line_count());
  EXPECT_EQ(get32(bytes, 376), f.e.ws().data_refs.count_data_refs());
  EXPECT_EQ(get32(bytes, 380), 2u);
  for (std::size_t i = 7 + f.exe.size(); i < 268; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // The data is one compressed block whose length field covers the rest of the file.
  EXPECT_EQ(get32(bytes, 388), bytes.size() - 384);
  const auto records = lz_expand({reinterpret_cast<const std::uint8_t*>(bytes.data()) + 384,
                                  bytes.size() - 384});
  ASSERT_TRUE(records.has_value());
  EXPECT_EQ(records->size(), get32(bytes, 384));
}

TEST(ProjectFile, SaveRefusalsAndFingerprintFlags) {
  testing::Engine e;
  const Status nothing = e.session.project_ready();
  EXPECT_EQ(nothing.kind, ErrorKind::NoInput);
  EXPECT_EQ(e.take_log(), "Nothing to save!\n");

  TempDir dir;
  testing::PeBuilder pe;
  pe.sections.push_back({".text", 0x1000, 0, 0x60000020, std::vector<std::uint8_t>(0x20, 0xC3)});
  const std::string exe = dir.write("small.exe", pe.build());
  ASSERT_TRUE(e.open(exe));
  EXPECT_TRUE(e.session.project_ready());
  e.take_log();
  const Status no_folder = e.session.save_project(dir.path("no-folder/x.qov"), 0);
  EXPECT_EQ(no_folder.kind, ErrorKind::WriteFailed);
  // The message names the file and the system's reason.
  EXPECT_EQ(e.take_log(), "Unable to create " + dir.path("no-folder/x.qov") +
                              ": cannot create a file there: No such file or directory.\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path("no-folder")));

  // An empty database can be saved.
  ASSERT_TRUE(e.session.save_project(dir.path("empty.qov"), 0));
  EXPECT_EQ(TempDir::read(dir.path("empty.qov"))[6], 5);

  // The fingerprint is the one of the bytes the input was loaded from: a file changed or gone
  // since does not change it.
  const std::string loaded = TempDir::read(exe);
  std::filesystem::remove(exe);
  e.session.set_identifier("x");
  e.take_log();
  ASSERT_TRUE(e.session.save_project(dir.path("gone.qov"), 0));
  EXPECT_EQ(e.take_log(), "Compressing project.\nWriting projectfile.\nDone.\n");
  EXPECT_EQ(TempDir::read(dir.path("gone.qov"))[6], 7);
  std::string changed = loaded;
  changed.back() ^= 1;
  dir.write("small.exe", std::vector<std::uint8_t>(changed.begin(), changed.end()));
  ASSERT_TRUE(e.session.save_project(dir.path("changed.qov"), 0));
  for (const char* project : {"gone.qov", "changed.qov"}) {
    SCOPED_TRACE(project);
    dir.write("small.exe", std::vector<std::uint8_t>(changed.begin(), changed.end()));
    testing::Engine reopened;
    EXPECT_EQ(reopened.open(dir.path(project)).kind, ErrorKind::ChecksumMismatch);
    dir.write("small.exe", std::vector<std::uint8_t>(loaded.begin(), loaded.end()));
    testing::Engine restored;
    EXPECT_TRUE(restored.open(dir.path(project)));
  }
}

TEST(ProjectFile, HandMadeProjectOfHeaderAloneOpensEmpty) {
  HandMade m;
  testing::Engine e;
  ASSERT_TRUE(e.open(m.write(m.header, "")));
  EXPECT_EQ(e.ws().disasm.line_count(), 0u);
  EXPECT_TRUE(e.ws().input.loaded());
  EXPECT_EQ(e.session.input_path(), m.exe);
  ASSERT_TRUE(e.session.opened_project().has_value());
  EXPECT_FALSE(e.session.opened_project()->has_identifier);
  EXPECT_EQ(e.session.identifier(), "");
  EXPECT_EQ(e.ws().disasm.trace_start_line, kNoLine);
  EXPECT_TRUE(e.session.endpoints().empty());

  m.add_records();
  testing::Engine plain;
  ASSERT_TRUE(plain.open(m.write(m.header, m.data)));  // plain data, flag 1 clear
  EXPECT_EQ(plain.ws().disasm.line_count(), 1u);
  EXPECT_EQ(plain.session.endpoints(), std::vector<std::uint32_t>{0x00401010});
  EXPECT_EQ(plain.session.unprocessed_refs(), std::vector<std::uint32_t>{0x00401004});
}

TEST(ProjectFile, LoadFailuresLeaveAnEmptyDatabase) {
  HandMade m;
  m.add_records();
  const auto compressed = [&](const std::string& d) {
    const auto block = lz_compress({reinterpret_cast<const std::uint8_t*>(d.data()), d.size()});
    return std::string(block.begin(), block.end());
  };
  const auto with = [&](std::size_t at, const std::string& bytes) {
    std::string h = m.header;
    h.replace(at, bytes.size(), bytes);
    return h;
  };
  const std::string rest = m.data.substr(HandMade::line_record(0, 0, 0, "").size());
  const std::string ret = "\tRETN               \n";
  std::string compressed_header = with(6, std::string(1, '\5'));
  std::string no_nul_text = m.data;
  no_nul_text.replace(9, 80, std::string(80, 'A'));
  std::string two_rows = m.data;
  two_rows.replace(9, 8, "\tA\nB   \n");
  std::string ends_in_cr = m.data;
  ends_in_cr.replace(9, 21, "\tRETN               \r");
  std::string unknown_kind = m.data;
  unknown_kind[89 + 8] = 3;
  std::string kind_above_all = m.data;
  kind_above_all[89 + 8] = 32;
  const std::string project_input = m.dir.write_text("other.qov", "");
  // The records of add_records, each address replaced in turn: the data reference's address at
  // byte 106, the endpoint in the last four bytes.
  const auto with_data = [&](std::size_t at, std::uint32_t value) {
    std::string d = m.data;
    d.replace(at, 4, HandMade::u32(value));
    return m.header + d;
  };
  const std::size_t data_ref_va = 89 + 9 + 8;
  const std::size_t endpoint = m.data.size() - 4;
  const std::size_t data_ref = 89 + 9;  // its 16-byte record and its one 9-byte site
  const std::string two_refs_at_one_address = m.counted(1, 2, 1) + m.data.substr(0, data_ref) +
                                              m.data.substr(data_ref, 25) + m.data.substr(data_ref);
  const std::string loaded_then_refused =
      "Reading 01h sections from file.\nError: Corrupt file.\n"
      "Freeing all allocated memory & resetting database.\n";
  // A switch table of the jump at 00401000 at 00401004 with `entries` entries; the image holds
  // RETN bytes there, no code addresses.
  const auto table_record = [](std::uint32_t entries) {
    return HandMade::u32(0x00401000) + HandMade::u32(0x00401004) + HandMade::u32(entries) +
           HandMade::u32(0) + HandMade::u32(0) + HandMade::u32(0);
  };

  const struct {
    const char* name;
    std::string file;
    ErrorKind kind;
    const char* log;
  } cases[] = {
      {"short file", m.header.substr(0, 383), ErrorKind::NotProject, ""},
      {"wrong magic", with(0, "QOVB") + m.data, ErrorKind::NotProject, ""},
      {"wrong version", with(4, std::string("\x03\x02", 2)) + m.data, ErrorKind::ProjectVersion,
       "Error: This project-file is created with another version of Orlex Zentrik.\n"},
      {"older version", with(4, std::string("\x00\x02", 2)) + m.data, ErrorKind::ProjectVersion,
       "Error: This project-file is created with another version of Orlex Zentrik.\n"},
      {"input path names a project", with(7, project_input + std::string(1, '\0')) + m.data,
       ErrorKind::ProjectCorrupt, "Error: Corrupt file.\n"},
      {"input path without NUL", with(7, std::string(260, 'x')), ErrorKind::ProjectCorrupt,
       "Error: Corrupt file.\n"},
      {"no fingerprint", with(6, std::string(1, '\0')) + m.data, ErrorKind::ChecksumMismatch,
       "Error: Checksum mismatch.\n"},
      {"different fingerprint", with(270, "zz") + m.data, ErrorKind::ChecksumMismatch,
       "Error: Checksum mismatch.\n"},
      {"counts larger than the data", m.header + m.data.substr(0, 100), ErrorKind::ProjectCorrupt,
       "Error: Corrupt file.\n"},
      {"line count beyond any data", with(372, HandMade::u32(0x7FFFFFFF)) + m.data,
       ErrorKind::ProjectCorrupt, "Error: Corrupt file.\n"},
      {"text without NUL", m.header + no_nul_text, ErrorKind::ProjectCorrupt,
       "Error: Corrupt file.\n"},
      {"text of two rows", m.header + two_rows, ErrorKind::ProjectCorrupt,
       "Error: Corrupt file.\n"},
      {"text ending in CR", m.header + ends_in_cr, ErrorKind::ProjectCorrupt,
       "Error: Corrupt file.\n"},
      {"empty text", m.header + HandMade::line_record(1, 0x00401000, 1, "") + rest,
       ErrorKind::ProjectCorrupt, "Error: Corrupt file.\n"},
      {"instruction length 0", m.header + HandMade::line_record(1, 0x00401000, 0, ret) + rest,
       ErrorKind::ProjectCorrupt, "Error: Corrupt file.\n"},
      {"instruction length 13", m.header + HandMade::line_record(1, 0x00401000, 13, ret) + rest,
       ErrorKind::ProjectCorrupt, "Error: Corrupt file.\n"},
      {"label-reference kind 3", m.header + unknown_kind, ErrorKind::ProjectCorrupt,
       "Error: Corrupt file.\n"},
      {"label-reference kind 32", m.header + kind_above_all, ErrorKind::ProjectCorrupt,
       "Error: Corrupt file.\n"},
      {"damaged block", compressed_header + compressed(m.data).substr(0, 12),
       ErrorKind::ProjectCorrupt, "Error: Corrupt file.\n"},
      // Found only against the loaded image: the input was loaded and goes again.
      {"address that maps to nothing",
       m.header + HandMade::u32(1) + HandMade::u32(0x00409000) + m.data.substr(8),
       ErrorKind::ProjectCorrupt,
       "Reading 01h sections from file.\nError: Corrupt file.\n"
       "Freeing all allocated memory & resetting database.\n"},
      // Version 0202h: the switch tables follow the endpoints.
      {"table block missing", with(4, std::string("\x02\x02", 2)) + m.data,
       ErrorKind::ProjectCorrupt, "Error: Corrupt file.\n"},
      {"table count beyond the data",
       with(4, std::string("\x02\x02", 2)) + m.data + HandMade::u32(2) + table_record(2),
       ErrorKind::ProjectCorrupt, "Error: Corrupt file.\n"},
      {"table without entries",
       with(4, std::string("\x02\x02", 2)) + m.data + HandMade::u32(1) + table_record(0),
       ErrorKind::ProjectCorrupt, "Error: Corrupt file.\n"},
      {"table entries that are no code addresses",
       with(4, std::string("\x02\x02", 2)) + m.data + HandMade::u32(1) + table_record(2),
       ErrorKind::ProjectCorrupt,
       "Reading 01h sections from file.\nError: Corrupt file.\n"
       "Freeing all allocated memory & resetting database.\n"},
      // Every stored address maps, the ones the dialog or the collector chose as they chose them.
      {"endpoint 00000000", with_data(endpoint, 0), ErrorKind::ProjectCorrupt,
       loaded_then_refused.c_str()},
      {"endpoint in the image but in no section", with_data(endpoint, 0x00401020),
       ErrorKind::ProjectCorrupt, loaded_then_refused.c_str()},
      {"data reference at 00000000", with_data(data_ref_va, 0), ErrorKind::ProjectCorrupt,
       loaded_then_refused.c_str()},
      {"data reference beyond the image", with_data(data_ref_va, 0x00500000),
       ErrorKind::ProjectCorrupt, loaded_then_refused.c_str()},
      {"two data references at one address", two_refs_at_one_address, ErrorKind::ProjectCorrupt,
       loaded_then_refused.c_str()},
      {"start line where no line starts", with(364, HandMade::u32(0x00401004)) + m.data,
       ErrorKind::ProjectCorrupt, loaded_then_refused.c_str()},
      {"start line beyond the image", with(364, HandMade::u32(0x00500000)) + m.data,
       ErrorKind::ProjectCorrupt, loaded_then_refused.c_str()},
      {"two lines at one address",
       m.counted(2, 0, 0) + HandMade::line_record(0, 0x00401000, 1, ret) +
           HandMade::line_record(0, 0x00401000, 1, ret),
       ErrorKind::ProjectCorrupt,
       "Reading 01h sections from file.\nError: Corrupt file.\n"
       "Freeing all allocated memory & resetting database.\n"},
      {"two lines at one address, out of order with another between",
       m.counted(3, 0, 0) + HandMade::line_record(0, 0x00401002, 1, ret) +
           HandMade::line_record(0, 0x00401000, 1, ret) +
           HandMade::line_record(0, 0x00401002, 1, ret),
       ErrorKind::ProjectCorrupt,
       "Reading 01h sections from file.\nError: Corrupt file.\n"
       "Freeing all allocated memory & resetting database.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Engine e;
    const Status status = e.open(m.write(c.file, ""));
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(e.take_log(), c.log);
    EXPECT_FALSE(e.session.loaded());
    EXPECT_FALSE(e.ws().input.loaded());
    EXPECT_EQ(e.ws().disasm.line_count(), 0u);
    EXPECT_EQ(e.ws().data_refs.count_data_refs(), 0u);
    EXPECT_TRUE(e.session.endpoints().empty());
    EXPECT_EQ(e.session.rows().row_count, 0);
  }
  // The compressed form of the good data opens; so does a start of 0 ("none") beside an
  // identifier, and a start on the line.
  testing::Engine e;
  EXPECT_TRUE(e.open(m.write(compressed_header, compressed(m.data))));
  testing::Engine no_start;
  ASSERT_TRUE(no_start.open(m.write(with(6, std::string(1, '\6')), m.data)));
  EXPECT_EQ(no_start.ws().disasm.trace_start_line, kNoLine);
  testing::Engine start;
  ASSERT_TRUE(start.open(m.write(with(364, HandMade::u32(0x00401000)), m.data)));
  EXPECT_EQ(start.ws().disasm.trace_start_line, LineId{0});
  testing::Engine missing;
  EXPECT_EQ(missing.open(m.dir.path("missing.qov")).kind, ErrorKind::CannotOpen);
  EXPECT_EQ(missing.take_log(), "");
}

// One bit flipped near the end of a real project's compressed block, where the endpoints are:
// the project is refused as corrupt, or it is one this tool could have written, every address it
// holds mapping into the image. A damaged endpoint used to load as 00000000.
TEST(ProjectFile, DamagedCompressedBlockIsRefusedOrHoldsOnlyAddressesThatMap) {
  TracedFixture f;
  const std::string project = f.dir.path("work.qov");
  ASSERT_TRUE(f.e.session.save_project(project, 0));
  const std::string good = TempDir::read(project);
  ASSERT_GT(good.size(), 384u + 64u);
  std::size_t refused_after_load = 0;
  for (std::size_t at = good.size() - 24; at < good.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE("byte " + std::to_string(at) + " bit " + std::to_string(bit));
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ (1 << bit));
      testing::Engine e;
      const Status status = e.open(f.dir.write_text("bad.qov", bad));
      if (!status) {
        EXPECT_EQ(status.kind, ErrorKind::ProjectCorrupt);
        EXPECT_FALSE(e.session.loaded());
        EXPECT_TRUE(e.session.endpoints().empty());
        // Refused by the address checks, which run once the input is loaded.
        if (e.log.text().find("Reading ") != std::string::npos) ++refused_after_load;
        continue;
      }
      const Workspace& w = e.ws();
      for (std::uint32_t address : e.session.endpoints()) {
        EXPECT_TRUE(w.va_to_position(address).has_value()) << string_format("%08X", address);
      }
      for (const DataRef& ref : w.data_refs.refs()) {
        EXPECT_TRUE(w.va_to_position(ref.va).has_value()) << string_format("%08X", ref.va);
      }
      EXPECT_NE(w.disasm.trace_start_line, kNoLine);
    }
  }
  EXPECT_GT(refused_after_load, 0u);
}

// Another writer may store a line's text without its final line feed (a text cut to 79
// characters): it is one row all the same, and every output ends that row.
TEST(ProjectFile, LineTextWithoutItsLineFeedOpensAndEveryOutputEndsItsRow) {
  HandMade m;
  m.add_records();
  m.data.replace(9, 80, std::string(80, '\0'));
  m.data.replace(9, 5, "\tRETN");
  testing::Engine e;
  ASSERT_TRUE(e.open(m.write(m.header, m.data))) << e.log.text();
  ASSERT_EQ(e.ws().disasm.line_count(), 1u);
  EXPECT_EQ(e.ws().disasm.text(0), std::string_view("\tRETN"));
  EXPECT_EQ(e.session.rows().row_count, 2);  // label row and instruction row

  StringSink listing;
  e.session.write_listing(listing, false);
  EXPECT_EQ(listing.text, "LOC_00401000: ;Ref: 00401010\n\tRETN\n");
  StringSink source;
  e.session.write_source(source);
  EXPECT_EQ(source.text, ".CODE\r\n\r\nLOC_00401000: ;Ref: 00401010\r\n\tRETN\r\n");
  StringSink module;
  e.session.write_module(module);
  EXPECT_NE(module.text.find("\r\n\tRETN\r\n"), std::string::npos) << module.text;

  // A text cut to 79 characters fills its field up to the NUL.
  const std::string long_text = "\tMOV                EAX," + std::string(79 - 24, '1');
  m.data.replace(9, 80, long_text + std::string(1, '\0'));
  testing::Engine cut;
  ASSERT_TRUE(cut.open(m.write(m.header, m.data, "cut.qov"))) << cut.log.text();
  StringSink cut_listing;
  cut.session.write_listing(cut_listing, false);
  EXPECT_EQ(cut_listing.text, "LOC_00401000: ;Ref: 00401010\n" + long_text + "\n");
}

TEST(ProjectFile, MovedInputIsLocatedByName) {
  HandMade m;
  m.add_records();
  const std::string project = m.write(m.header, m.data);
  const std::string moved = m.dir.path("moved-small.exe");
  std::filesystem::rename(m.exe, moved);

  // The locate question gets the stored path; an empty answer leaves the input missing.
  const auto open = [&](testing::Engine& e, const std::string& answer, std::string& asked) {
    OpenOptions options;
    options.locate_input = [&asked, answer](const std::string& stored) {
      asked = stored;
      return answer;
    };
    return e.session.open(project, options);
  };
  testing::Engine cancelled;
  std::string asked;
  EXPECT_EQ(open(cancelled, "", asked).kind, ErrorKind::InputMissing);
  EXPECT_EQ(asked, m.exe);
  EXPECT_EQ(cancelled.take_log(), "Error: Unable to open file.\n");
  EXPECT_FALSE(cancelled.session.loaded());

  testing::Engine found;
  EXPECT_TRUE(open(found, moved, asked));
  EXPECT_EQ(found.session.input_path(), moved);
  EXPECT_EQ(found.session.project_input_path(), moved);
  EXPECT_EQ(found.ws().disasm.line_count(), 1u);

  const std::string other = m.dir.write_text("small2.exe", "not the same bytes");
  testing::Engine wrong;
  EXPECT_EQ(open(wrong, other, asked).kind, ErrorKind::ChecksumMismatch);
  EXPECT_FALSE(wrong.session.loaded());
  EXPECT_EQ(wrong.take_log(), "Error: Checksum mismatch.\n");
  EXPECT_EQ(wrong.session.project_input_path(), other);
}

// A FIFO is never read: neither as the stored input path (refused without asking where the
// input is) nor as the path the user locates. The open must come back at once; should it wait on
// the FIFO, a writer that opens and closes it lets the test go on to fail.
TEST(ProjectFile, InputThatIsAFifoIsRefusedAtOnce) {
  HandMade m;
  m.add_records();
  const std::string fifo = m.dir.path("input.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string stored_fifo = m.header;
  stored_fifo.replace(7, 260, std::string(260, '\0'));
  stored_fifo.replace(7, fifo.size(), fifo);
  std::filesystem::remove(m.exe);  // the second case has to ask where the input is

  const struct {
    const char* name;
    std::string header;
    std::string located;  ///< the answer to the locate question
  } cases[] = {
      {"stored path names a FIFO", stored_fifo, ""},
      {"located path names a FIFO", m.header, fifo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = m.write(c.header, m.data);
    testing::Engine e;
    OpenOptions options;
    options.locate_input = [&c](const std::string&) { return c.located; };
    auto opened = std::async(std::launch::async, [&] { return e.session.open(project, options); });
    if (opened.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      opened.wait();
      ADD_FAILURE() << "opening the project waited on the FIFO";
      continue;
    }
    const Status status = opened.get();
    EXPECT_EQ(status.kind, ErrorKind::NotRegular);
    EXPECT_EQ(e.take_log(), "Error: Not a regular file.\n");
    EXPECT_FALSE(e.session.loaded());
  }
}

TEST(ProjectFile, FailedSaveKeepsTheExistingProject) {
  TracedFixture f;
  const std::string project = f.dir.write_text("keep.qov", "old project");
  // A file that cannot be renamed over: a folder of the same name.
  const std::string folder = f.dir.path("folder.qov");
  std::filesystem::create_directory(folder);
  f.e.take_log();
  const Status status = f.e.session.save_project(folder, 0);
  EXPECT_EQ(status.kind, ErrorKind::WriteFailed);
  const std::string log = f.e.take_log();
  EXPECT_EQ(log.find("Done."), std::string::npos);
  EXPECT_NE(log.find("Couldn't write " + folder + ": cannot replace the file: Is a directory.\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(TempDir::read(project), "old project");
}

}  // namespace
}  // namespace zentrik

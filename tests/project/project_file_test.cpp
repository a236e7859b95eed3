// Project files: a real trace saved and opened again exactly, the header's fields, every way a
// load is refused, and saves that fail.
#include <gtest/gtest.h>

#include <cstring>

#include "image/loader.h"
#include "project/checksum.h"
#include "project/lz.h"
#include "project/project_file.h"
#include "support/dialog.h"
#include "support/fixtures.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "dialog/commands.h"
#include "dialog/control_ids.h"
#include "dialog/data_ref_panel.h"
#include "dialog/file_view.h"
#include "dialog/memory_port.h"
#include "dialog/message_log.h"
#include "dialog/open_reset.h"

namespace zentrik {
namespace {

using testing::TempDir;

/// Empty when equal, else the first line that differs (keeps failures short for big texts).
std::string first_difference(const std::string& a, const std::string& b) {
  if (a == b) return {};
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t line = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
  return "at byte " + std::to_string(at) + ": '" + a.substr(line, 120) + "' vs '" +
         b.substr(line, 120) + "'";
}

std::uint32_t get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<std::uint8_t>(s[at + i])} << (8 * i);
  return v;
}

/// A dialog session on the in-memory port.
struct Session : testing::Dialog {
  void save(const std::string& path) {
    port.save_file_answers.push_back(path);
    dispatch_command(app, IDC_SAVE_PROJECT, 0);
  }
  /// Everything a user sees of the database: the listing, the panel's list and the endpoints.
  std::string snapshot() {
    const LineId start = app.ws.disasm.trace_start_line;
    std::string out = string_format(
        "rows %d top %u start %08X\n", app.ws.view.row_count, app.ws.view.view_top_row,
        start == kNoLine ? 0u : app.ws.position_to_va(app.ws.disasm.line(start).address));
    app.ws.disasm.for_each_line([&](LineId id) { out += line_block_text(app, id); });
    for (const DataRef& ref : app.ws.data_refs.refs()) {
      out += string_format("ref %08X flags %08X cursor %u:", ref.va, ref.flags, ref.cursor);
      for (const DataRefSite& s : ref.sites) {
        out += string_format(" %d/%08X/%u", s.row, app.ws.position_to_va(s.position), s.bound);
      }
      out += "\n";
    }
    for (const std::string& item : port.list_items(IDC_DATAREF_LIST)) out += "list " + item + "\n";
    for (const std::string& item : port.list_items(IDC_ENDPOINTS)) out += "end " + item + "\n";
    out += "identifier " + port.get_text(IDC_IDENTIFIER) + "\n";
    out += "input " + port.get_text(IDC_INPUT_FILE) + "\n";
    out += "view " + port.get_text(IDC_FILE_VIEW) + "\n";
    return out;
  }
};

/// A traced, partly processed real fixture with endpoints, an identifier and choices made.
struct TracedFixture {
  TempDir dir;
  std::string exe;
  Session s;

  TracedFixture() {
    exe = dir.path("calls.exe");
    std::filesystem::copy_file(testing::fixture_path("calls.exe"), exe);
    EXPECT_TRUE(s.open(exe));
    s.port.endpoint_answers = {std::string("401870"), std::string("4015B0")};
    dispatch_command(s.app, IDC_ADD_ENDPOINT, 0);
    dispatch_command(s.app, IDC_ADD_ENDPOINT, 0);
    s.port.set_text(IDC_IDENTIFIER, "main");
    s.trace_from(*testing::symbol_address("calls.exe", "main"));
    // Process every reference with its guess, then make one choice by hand and leave it open.
    dispatch_command(s.app, IDC_PROCESS, 0);
    s.app.ws.data_refs.refs().back().flags = DataRefByte | DataRefArray | (0x10u << 16);
    fill_data_ref_list(s.app);
    s.port.list_select(IDC_DATAREF_LIST, 0);
    dispatch_command(s.app, IDC_DATAREF_LIST, NOTIFY_DBLCLK);
    scroll_file_view(s.app, SB_LINEDOWN, 0);
  }
};

TEST(ProjectFile, RealTraceSavesAndOpensAgainExactly) {
  TracedFixture f;
  ASSERT_GT(f.s.app.ws.disasm.line_count(), 20u);
  ASSERT_GT(f.s.app.ws.data_refs.count_data_refs(), 2u);
  const std::string before = f.s.snapshot();
  const std::string project = f.dir.path("work.qov");
  f.s.port.clear_log();
  f.s.save(project);
  EXPECT_EQ(f.s.log(), "Compressing project.\r\nWriting projectfile.\r\nDone.\r\n");
  ASSERT_EQ(f.s.port.save_dialogs.size(), 1u);
  EXPECT_EQ(f.s.port.save_dialogs[0].title, "Select a filename to save to:");
  EXPECT_EQ(f.s.port.save_dialogs[0].default_extension, "QOV");
  EXPECT_EQ(f.s.port.save_dialogs[0].filters[0],
            (std::pair<std::string, std::string>{"Zentrik Project-file", "*.QOV"}));

  Session again;
  ASSERT_TRUE(again.open(project)) << again.log();
  EXPECT_EQ(again.log(), "Reading 09h sections from file.\r\nFound 2Ah imported functions.\r\n");
  EXPECT_EQ(again.app.input_path, project);
  EXPECT_EQ(first_difference(again.snapshot(), before), "");

  // Saved again from the opened project, it opens once more: the input path is the input's.
  const std::string second = f.dir.path("again.QOV");
  again.save(second);
  Session third;
  ASSERT_TRUE(third.open(second));
  EXPECT_EQ(first_difference(third.snapshot(), before), "");
}

TEST(ProjectFile, HeaderFieldsAsWritten) {
  TracedFixture f;
  const std::string project = f.dir.path("work.qov");
  f.s.save(project);
  const std::string bytes = TempDir::read(project);
  ASSERT_GE(bytes.size(), 384u);
  EXPECT_EQ(bytes.substr(0, 4), "QOVA");
  EXPECT_EQ(bytes[4], 0x01);
  EXPECT_EQ(bytes[5], 0x02);
  EXPECT_EQ(bytes[6], 7);  // compressed, identifier, fingerprint
  EXPECT_EQ(std::string(bytes.c_str() + 7), f.exe);
  EXPECT_EQ(bytes[267], 0);
  const std::string input = TempDir::read(f.exe);
  const auto fingerprint =
      project_checksum({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});
  EXPECT_EQ(std::memcmp(bytes.data() + 268, fingerprint.data(), 16), 0);
  EXPECT_EQ(std::string(bytes.c_str() + 284), "main");
  EXPECT_EQ(get32(bytes, 364), *testing::symbol_address("calls.exe", "main"));
  EXPECT_EQ(get32(bytes, 368), f.s.app.ws.view.view_top_row);
  EXPECT_EQ(get32(bytes, 372), f.s.app.ws.disasm.line_count());
  EXPECT_EQ(get32(bytes, 376), f.s.app.ws.data_refs.count_data_refs());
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
  Session s;
  dispatch_command(s.app, IDC_SAVE_PROJECT, 0);
  EXPECT_EQ(s.log(), "Nothing to save!\r\n");

  TempDir dir;
  testing::PeBuilder pe;
  pe.sections.push_back({".text", 0x1000, 0, 0x60000020, std::vector<std::uint8_t>(0x20, 0xC3)});
  const std::string exe = dir.write("small.exe", pe.build());
  ASSERT_TRUE(s.open(exe));
  s.port.clear_log();
  dispatch_command(s.app, IDC_SAVE_PROJECT, 0);  // cancelled
  EXPECT_EQ(s.log(), "");
  s.save(dir.path("no-folder/x.qov"));
  EXPECT_EQ(s.log(), "Unable to create file.\r\n");

  // An empty database can be saved; with the input gone no fingerprint is stored.
  s.port.clear_log();
  s.save(dir.path("empty.qov"));
  EXPECT_EQ(TempDir::read(dir.path("empty.qov"))[6], 5);
  std::filesystem::remove(exe);
  s.port.set_text(IDC_IDENTIFIER, "x");
  s.port.clear_log();
  s.save(dir.path("nofp.qov"));
  EXPECT_EQ(s.log(), "ERROR: Could not create file checksum.\r\nCompressing project.\r\nWriting "
                     "projectfile.\r\nDone.\r\n");
  EXPECT_EQ(TempDir::read(dir.path("nofp.qov"))[6], 3);
}

/// A small input and a valid project for it, built by hand, to be damaged by the cases.
struct HandMade {
  TempDir dir;
  std::string exe;
  std::string header;
  std::string data;  // plain project data

  HandMade() {
    testing::PeBuilder pe;
    pe.sections.push_back({".text", 0x1000, 0, 0x60000020, std::vector<std::uint8_t>(0x20, 0xC3)});
    exe = dir.write("small.exe", pe.build());
    const std::string input = TempDir::read(exe);
    const auto fingerprint =
        project_checksum({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});
    header.assign(384, '\0');
    header.replace(0, 4, "QOVA");
    header[4] = 1;
    header[5] = 2;
    header[6] = 4;
    header.replace(7, exe.size(), exe);
    header.replace(268, 16, std::string(fingerprint.begin(), fingerprint.end()));
  }
  static std::string u32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
  }
  /// One line at 00401000 with one reference, one data reference with one site, one endpoint.
  void add_records(std::uint32_t address = 0x00401000) {
    const std::string line = "\tRETN               \n";
    std::string text(80, '\0');
    text.replace(0, line.size(), line);
    data = u32(1) + u32(address) + std::string(1, '\1') + text;
    data += u32(0x00401000) + u32(0x00401010) + std::string(1, '\4');
    data += u32(1) + u32(DataRefDword) + u32(0x00401004) + u32(0);
    data += u32(0) + u32(0x00401000) + std::string(1, '\0');
    data += u32(0x00401010);
    header.replace(372, 4, u32(1));
    header.replace(376, 4, u32(1));
    header.replace(380, 4, u32(1));
  }
  std::string write(const std::string& h, const std::string& d, const std::string& name = "p.qov") {
    const std::string bytes = h + d;
    return dir.write(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
};

TEST(ProjectFile, HandMadeProjectOfHeaderAloneOpensEmpty) {
  HandMade m;
  Session s;
  ASSERT_TRUE(s.open(m.write(m.header, "")));
  EXPECT_EQ(s.app.ws.disasm.line_count(), 0u);
  EXPECT_TRUE(s.app.ws.input.loaded());
  EXPECT_EQ(s.port.get_text(IDC_INPUT_FILE), m.exe);
  EXPECT_EQ(s.port.get_text(IDC_IDENTIFIER), "");
  EXPECT_EQ(s.app.ws.disasm.trace_start_line, kNoLine);

  m.add_records();
  Session plain;
  ASSERT_TRUE(plain.open(m.write(m.header, m.data)));  // plain data, flag 1 clear
  EXPECT_EQ(plain.app.ws.disasm.line_count(), 1u);
  EXPECT_EQ(plain.port.list_items(IDC_ENDPOINTS), std::vector<std::string>{"00401010"});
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
  std::string compressed_header = with(6, std::string(1, '\5'));
  std::string no_nul_text = m.data;
  no_nul_text.replace(9, 80, std::string(80, 'A'));
  std::string two_rows = m.data;
  two_rows.replace(9, 8, "\tA\nB   \n");
  const std::string project_input = m.dir.write_text("other.qov", "");

  const struct {
    const char* name;
    std::string file;
    const char* log;
  } cases[] = {
      {"short file", m.header.substr(0, 383), ""},
      {"wrong magic", with(0, "QOVB") + m.data, ""},
      {"wrong version", with(4, std::string("\x02\x02", 2)) + m.data,
       "Error: This project-file is created with another version of Orlex Zentrik.\r\n"},
      {"input path names a project", with(7, project_input + std::string(1, '\0')) + m.data,
       "Error: Corrupt file.\r\n"},
      {"input path without NUL", with(7, std::string(260, 'x')), "Error: Corrupt file.\r\n"},
      {"no fingerprint", with(6, std::string(1, '\0')) + m.data, "Error: Checksum mismatch.\r\n"},
      {"different fingerprint", with(270, "zz") + m.data, "Error: Checksum mismatch.\r\n"},
      {"counts larger than the data", m.header + m.data.substr(0, 100), "Error: Corrupt file.\r\n"},
      {"line count beyond any data", with(372, HandMade::u32(0x7FFFFFFF)) + m.data,
       "Error: Corrupt file.\r\n"},
      {"text without NUL", m.header + no_nul_text, "Error: Corrupt file.\r\n"},
      {"text of two rows", m.header + two_rows, "Error: Corrupt file.\r\n"},
      {"damaged block", compressed_header + compressed(m.data).substr(0, 12), "Error: Corrupt file.\r\n"},
      {"address that maps to nothing",
       m.header + HandMade::u32(1) + HandMade::u32(0x00409000) + m.data.substr(8),
       "Reading 01h sections from file.\r\nError: Corrupt file.\r\nFreeing all allocated memory & "
       "resetting database.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    EXPECT_FALSE(s.open(m.write(c.file, "")));
    EXPECT_EQ(s.log(), c.log);
    EXPECT_FALSE(s.app.ws.input.loaded());
    EXPECT_EQ(s.app.ws.disasm.line_count(), 0u);
    EXPECT_EQ(s.port.list_count(IDC_ENDPOINTS), 0);
    EXPECT_EQ(s.port.is_enabled(IDC_FILE_OFFSET), false);
  }
  // The compressed form of the good data opens.
  Session s;
  EXPECT_TRUE(s.open(m.write(compressed_header, compressed(m.data))));
  Session missing;
  EXPECT_FALSE(missing.open(m.dir.path("missing.qov")));
  EXPECT_EQ(missing.log(), "");
}

TEST(ProjectFile, MovedInputIsLocatedByName) {
  HandMade m;
  m.add_records();
  const std::string project = m.write(m.header, m.data);
  const std::string moved = m.dir.path("moved-small.exe");
  std::filesystem::rename(m.exe, moved);

  Session cancelled;
  EXPECT_FALSE(cancelled.open(project));
  ASSERT_EQ(cancelled.port.open_dialogs.size(), 2u);
  const FileDialogSpec& locate = cancelled.port.open_dialogs[1];
  EXPECT_EQ(locate.title, "Locate small.exe:");
  ASSERT_EQ(locate.filters.size(), 1u);
  EXPECT_EQ(locate.filters[0], (std::pair<std::string, std::string>{"small.exe", "small.exe"}));
  EXPECT_EQ(locate.default_extension, "exe");
  EXPECT_TRUE(locate.must_exist);
  EXPECT_EQ(cancelled.log(), "Error: Unable to open file.\r\n");

  Session found;
  found.port.open_file_answers = {project, moved};
  dispatch_command(found.app, IDC_BROWSE, 0);
  EXPECT_TRUE(found.app.input_loaded);
  EXPECT_EQ(found.port.get_text(IDC_INPUT_FILE), moved);

  const std::string other = m.dir.write_text("small2.exe", "not the same bytes");
  Session wrong;
  wrong.port.open_file_answers = {project, other};
  dispatch_command(wrong.app, IDC_BROWSE, 0);
  EXPECT_FALSE(wrong.app.input_loaded);
  EXPECT_EQ(wrong.log(), "Error: Checksum mismatch.\r\n");
}

TEST(ProjectFile, FailedSaveKeepsTheExistingProject) {
  TracedFixture f;
  const std::string project = f.dir.write_text("keep.qov", "old project");
  // A file that cannot be renamed over: a folder of the same name.
  const std::string folder = f.dir.path("folder.qov");
  std::filesystem::create_directory(folder);
  f.s.port.clear_log();
  f.s.save(folder);
  EXPECT_EQ(f.s.log().find("Done."), std::string::npos);
  EXPECT_NE(f.s.log().find("Couldn't write file: cannot replace the file"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(TempDir::read(project), "old project");
}

}  // namespace
}  // namespace zentrik

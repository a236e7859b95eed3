// The dialog's commands around projects: Save project and Browse give back what the user saw,
// Save project's refusals, a moved input located with a chooser, a damaged project opened over a
// loaded input, and a project of many endpoints filling the Endpoints list box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "dialog/control_ids.h"
#include "dialog/file_view.h"
#include "support/dialog.h"
#include "support/fixtures.h"
#include "support/pe_builder.h"
#include "support/project_files.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

using testing::first_difference;
using testing::get32;
using testing::HandMade;
using testing::ProjectFiles;
using testing::put32;
using testing::TempDir;

/// Where the second trace of the project starts: calls.exe's __tmainCRTStartup.
constexpr std::uint32_t kSecondTrace = 0x00401160;

/// The headless dialog with what the listing pane shows besides the database.
struct Dialog : testing::Dialog {
  void save(const std::string& path) {
    port.save_file_answers.push_back(path);
    command(IDC_SAVE_PROJECT);
  }
  std::string seen() {
    return snapshot() + string_format("top %u\n", app.view.view_top_row) + "input " +
           port.get_text(IDC_INPUT_FILE) + "\nview " + port.get_text(IDC_FILE_VIEW) + "\n";
  }
};

TEST(ProjectCommands, SaveProjectAndBrowseGiveBackWhatTheUserSaw) {
  TempDir dir;
  const std::string exe = dir.path("calls.exe");
  std::filesystem::copy_file(testing::fixture_path("calls.exe"), exe);
  Dialog d;
  ASSERT_TRUE(d.open(exe));
  d.port.endpoint_answers = {std::string("401870"), std::string("4015B0")};
  d.command(IDC_ADD_ENDPOINT);
  d.command(IDC_ADD_ENDPOINT);
  d.port.set_text(IDC_IDENTIFIER, "main");
  d.trace_from(*testing::symbol_address("calls.exe", "main"));
  d.command(IDC_PROCESS);
  d.trace_from(kSecondTrace);
  // A choice made in the panel for the last reference left open, and the first one moved on to
  // its next site.
  const int open = d.port.list_count(IDC_DATAREF_LIST);
  ASSERT_GE(open, 2);
  d.port.list_select(IDC_DATAREF_LIST, open - 1);
  d.command(IDC_DATAREF_LIST, NOTIFY_SELCHANGE);
  d.port.set_checked(IDC_IGNORE, false);
  d.port.set_checked(IDC_PROCESS_AS, true);
  d.port.set_checked(IDC_CODE, false);
  d.port.set_checked(IDC_DATA, true);
  for (int id : {IDC_STRING, IDC_WORD, IDC_DWORD}) d.port.set_checked(id, false);
  d.port.click(IDC_BYTE);
  d.command(IDC_BYTE);
  // Checked whatever the first guess was (a table may be guessed an array already).
  d.port.set_checked(IDC_ARRAY, true);
  d.command(IDC_ARRAY);
  d.port.set_text(IDC_ARRAY_COUNT, "10");
  d.command(IDC_ARRAY_COUNT, NOTIFY_KILLFOCUS);
  const std::uint32_t chosen =
      std::stoul(d.port.list_text(IDC_DATAREF_LIST, open - 1), nullptr, 16);
  ASSERT_NE(d.app.session.find_ref(chosen), nullptr);
  ASSERT_EQ(d.app.session.find_ref(chosen)->flags, DataRefByte | DataRefArray | (0x10u << 16));
  d.port.list_select(IDC_DATAREF_LIST, 0);
  d.command(IDC_DATAREF_LIST, NOTIFY_DBLCLK);
  // The pane scrolled up onto the start line's block (the latest trace's start, the listing's
  // first line): its identifier row is shown at the top.
  const RowMapEntry* start = d.app.session.rows().entry_for(d.ws().disasm.trace_start_line);
  ASSERT_NE(start, nullptr);
  ASSERT_EQ(d.ws().position_to_va(d.ws().disasm.line(d.ws().disasm.trace_start_line).address),
            kSecondTrace);
  show_from_row(d.app, start->first_row + 1);
  scroll_file_view(d.app, SB_LINEUP, 0);
  ASSERT_EQ(d.app.view.view_top_row, start->first_row);
  ASSERT_EQ(d.port.get_text(IDC_FILE_VIEW).rfind("main:\r\n", 0), 0u);
  const std::string before = d.seen();

  const std::string project = dir.path("work.qov");
  d.port.clear_log();
  d.save(project);
  EXPECT_EQ(d.log(), "Compressing project.\r\nWriting projectfile.\r\nDone.\r\n");
  ASSERT_EQ(d.port.save_dialogs.size(), 1u);
  EXPECT_EQ(d.port.save_dialogs[0].title, "Select a filename to save to:");
  EXPECT_EQ(d.port.save_dialogs[0].default_extension, "qov");
  EXPECT_EQ(d.port.save_dialogs[0].filters[0],
            (std::pair<std::string, std::string>{"Zentrik Project-file", "*.QOV"}));
  EXPECT_EQ(get32(TempDir::read(project), 368), d.app.view.view_top_row);

  Dialog again;
  ASSERT_TRUE(again.open(project)) << again.log();
  EXPECT_EQ(again.log(), "Reading 09h sections from file.\r\nFound 2Ah imported functions.\r\n");
  EXPECT_EQ(again.app.input_path, project);
  EXPECT_EQ(again.port.get_text(IDC_INPUT_FILE), exe);
  EXPECT_EQ(first_difference(again.seen(), before), "");

  // Saved again from the opened project, it opens once more: the input path is the input's.
  const std::string second = dir.path("again.QOV");
  again.save(second);
  Dialog third;
  ASSERT_TRUE(third.open(second));
  EXPECT_EQ(first_difference(third.seen(), before), "");
}

TEST(ProjectCommands, SaveProjectRefusalsAndTheCancelledChooser) {
  Dialog d;
  d.command(IDC_SAVE_PROJECT);
  EXPECT_EQ(d.log(), "Nothing to save!\r\n");
  EXPECT_TRUE(d.port.save_dialogs.empty());

  TempDir dir;
  testing::PeBuilder pe;
  pe.sections.push_back({".text", 0x1000, 0, 0x60000020, std::vector<std::uint8_t>(0x20, 0xC3)});
  ASSERT_TRUE(d.open(dir.write("small.exe", pe.build())));
  d.port.clear_log();
  d.command(IDC_SAVE_PROJECT);  // cancelled
  EXPECT_EQ(d.log(), "");
  EXPECT_EQ(d.port.save_dialogs.size(), 1u);
  d.save(dir.path("no-folder/x.qov"));
  EXPECT_EQ(d.log(), "Unable to create " + dir.path("no-folder/x.qov") +
                        ": cannot create a file there: No such file or directory.\r\n");
}

TEST(ProjectCommands, AMovedInputIsLocatedWithAChooserOfAllFilesInTheProjectsFolder) {
  HandMade m;
  m.add_records();
  const std::string project = m.write(m.header, m.data);
  const std::string moved = m.dir.path("moved-small.exe");
  std::filesystem::rename(m.exe, moved);

  Dialog cancelled;
  EXPECT_FALSE(cancelled.open(project));
  ASSERT_EQ(cancelled.port.open_dialogs.size(), 2u);
  const FileChooserOptions& locate = cancelled.port.open_dialogs[1];
  EXPECT_EQ(locate.title, "Locate small.exe:");
  // A renamed input shows too; the chooser starts where the project is.
  ASSERT_EQ(locate.filters.size(), 1u);
  EXPECT_EQ(locate.filters[0], (std::pair<std::string, std::string>{"All files", "*.*"}));
  EXPECT_EQ(locate.directory, std::filesystem::path(project).parent_path().string());
  EXPECT_EQ(locate.default_extension, "exe");
  EXPECT_TRUE(locate.must_exist);
  EXPECT_EQ(cancelled.log(), "Error: Unable to open file.\r\n");
  EXPECT_FALSE(cancelled.port.is_enabled(IDC_FILE_OFFSET));

  Dialog found;
  found.port.open_file_answers = {project, moved};
  found.command(IDC_BROWSE);
  EXPECT_TRUE(found.app.session.loaded());
  EXPECT_EQ(found.port.get_text(IDC_INPUT_FILE), moved);
  EXPECT_EQ(found.port.list_items(IDC_ENDPOINTS), std::vector<std::string>{"00401010"});

  const std::string other = m.dir.write_text("small2.exe", "not the same bytes");
  Dialog wrong;
  wrong.port.open_file_answers = {project, other};
  wrong.command(IDC_BROWSE);
  EXPECT_FALSE(wrong.app.session.loaded());
  EXPECT_EQ(wrong.log(), "Error: Checksum mismatch.\r\n");
  // Nothing is loaded, so the input field names no file.
  EXPECT_EQ(wrong.port.get_text(IDC_INPUT_FILE), "");
  EXPECT_FALSE(wrong.port.is_enabled(IDC_FILE_OFFSET));
}

// A project whose records fail only against the loaded image, opened over an input already
// loaded: the database is reset once, and nothing of either file stays.
TEST(ProjectCommands, DamagedProjectOverALoadedInputResetsOnce) {
  HandMade m;
  m.add_records(0x00409000);  // a line at an address that maps nowhere
  const std::string project = m.write(m.header, m.data);
  Dialog d;
  ASSERT_TRUE(d.open(m.exe));
  d.trace_from(0x00401000);
  ASSERT_EQ(d.ws().disasm.line_count(), 1u);
  d.port.clear_log();
  d.port.answers = {true};  // discard the database
  EXPECT_FALSE(d.open(project));
  EXPECT_EQ(d.port.questions.back(), "Do you really want to discard the database?");
  const std::string log = d.log();
  const std::string reset = "Freeing all allocated memory & resetting database.\r\n";
  const std::size_t first = log.find(reset);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(reset, first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("Error: Corrupt file.\r\n"), std::string::npos) << log;
  EXPECT_FALSE(d.app.session.loaded());
  EXPECT_EQ(d.ws().disasm.line_count(), 0u);
  EXPECT_EQ(d.port.list_count(IDC_ENDPOINTS), 0);
  EXPECT_FALSE(d.port.is_enabled(IDC_FILE_OFFSET));
  EXPECT_EQ(d.port.get_text(IDC_FILE_VIEW), "");
}

// Many endpoints: each was inserted into the sorted list box one at a time, n^2/2 moves for n
// endpoints; they are now given to the list box at once.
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

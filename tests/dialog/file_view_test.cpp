// The listing pane: text blocks and their rows, the 17-row window, and the scroll codes.
#include <gtest/gtest.h>

#include "support/workspace_builder.h"
#include "dialog/control_ids.h"
#include "dialog/file_view.h"
#include "dialog/memory_port.h"
#include "listing/row_layout.h"

namespace zentrik {
namespace {

using testing::add_line;

// Gives each test a fresh headless port with an application state over it. The tests fill the
// disassembly directly, rebuild the row map where they need one, scroll, and then read back the
// pane text, the top row and the scroll bar values.
struct ViewFixture : ::testing::Test {
  MemoryPort port;
  // Must stay declared after the port: members are initialised in declaration order, and this one
  // is constructed from the port.
  AppState app{port};

  /// `count` one-byte lines at 1000h.., each with `refs_each` references from 2000h..
  void lines(std::uint32_t count, std::uint32_t refs_each = 0) {
    testing::make_pe_image(app.session.edit_workspace(), 0x10000);
    for (std::uint32_t i = 0; i < count; ++i) {
      const LineId id = add_line(app.session.edit_workspace(), 0x1000 + i, 1, "\tNOP                \n");
      for (std::uint32_t r = 0; r < refs_each; ++r) app.session.edit_workspace().disasm.add_label_ref(0x1000 + i, 0x2000 + r, RefJump);
      (void)id;
    }
    // The lines went straight into the disassembly, so the row map has to be rebuilt before rows()
    // can count them. The pane is not read until a test scrolls.
    app.session.rebuild_listing();
  }
  std::string pane() { return port.get_text(IDC_FILE_VIEW); }
};

TEST_F(ViewFixture, BlockRowsForReferencesAndTheIdentifier) {
  testing::make_pe_image(app.session.edit_workspace(), 0x10000);
  // Four references are the most that fit on a label row, so 4 and 5 sit on either side of the
  // wrap to a continuation row.
  const std::uint32_t counts[] = {0, 1, 4, 5};
  for (std::uint32_t i = 0; i < 4; ++i) {
    add_line(app.session.edit_workspace(), 0x1000 + i, 1, "\tNOP                \n");
    for (std::uint32_t r = 0; r < counts[i]; ++r) app.session.edit_workspace().disasm.add_label_ref(0x1000 + i, 0x1100 + r, RefCall);
  }
  // Line ids count from 0 in the order of adding, so this is the fourth line, the one with five
  // references. Its block gets every kind of row: identifier, label, continuation and instruction,
  // four in all.
  app.session.edit_workspace().disasm.trace_start_line = 3;
  port.set_text(IDC_IDENTIFIER, "routine");
  EXPECT_EQ(line_block_text(app, 0), "\tNOP                \r\n");
  EXPECT_EQ(line_block_text(app, 1), "LOC_00401001: ;Ref: 00401100\r\n\tNOP                \r\n");
  EXPECT_EQ(line_block_text(app, 2),
            "LOC_00401002: ;Ref: 00401100, 00401101, 00401102, 00401103\r\n\tNOP                \r\n");
  EXPECT_EQ(line_block_text(app, 3),
            "routine:\r\nLOC_00401003: ;Ref: 00401100, 00401101, 00401102, 00401103\r\n"
            "              ; 00401104\r\n\tNOP                \r\n");
  const DisasmList& list = app.session.workspace().disasm;
  for (LineId id = 0; id < 4; ++id) {
    const std::string block = line_block_text(app, id);
    // The row count is worked out from the reference count alone, without building the text. It
    // must equal the line breaks in the text, or rows and scroll positions would drift apart.
    EXPECT_EQ(line_block_rows(list.line(id).ref_count, id == list.trace_start_line),
              std::count(block.begin(), block.end(), '\n'))
        << id;
  }
  port.set_text(IDC_IDENTIFIER, "");
  EXPECT_EQ(line_block_text(app, 3).find("routine"), std::string::npos);
  // Without the identifier row, label, continuation and instruction remain.
  EXPECT_EQ(line_block_rows(list.line(3).ref_count, false), 3u);
}

TEST_F(ViewFixture, RowMapIsContiguousAndShowsSeventeenRows) {
  lines(30);
  ASSERT_EQ(app.session.rows().row_count, 30);
  ASSERT_EQ(app.session.rows().entries.size(), 30u);
  EXPECT_EQ(app.session.rows().entries[29].first_row, 29u);
  show_from_row(app, 0);
  std::string expected;
  for (int i = 0; i < 16; ++i) expected += "\tNOP                \r\n";
  expected += "\tNOP                ";  // the 17th row goes in without its line break
  EXPECT_EQ(pane(), expected);
  EXPECT_EQ(port.scroll_range, 30);
  EXPECT_EQ(port.scroll_position, 0);

  // show_from_row takes the row as given. Row 25 is beyond 14, the last top row that scrolling
  // would allow for 30 rows (30 - 16), yet it becomes the top row.
  show_from_row(app, 25);  // five rows to the end: all of them, each with its line break
  const std::string tail = pane();
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 5);
  EXPECT_EQ(app.view.view_top_row, 25u);
}

TEST_F(ViewFixture, RowsBeyondTheListingOnlyMoveTheTopRow) {
  lines(5);
  show_from_row(app, 0);
  const std::string before = pane();
  // Row 5 is one past the last row, 4: the top row moves there, but the pane keeps its old text.
  show_from_row(app, 5);
  EXPECT_EQ(pane(), before);
  EXPECT_EQ(app.view.view_top_row, 5u);
  show_from_row(app, 0xFFFFFFFF);
  EXPECT_EQ(app.view.view_top_row, 0xFFFFFFFFu);
  scroll_file_view(app, SB_LINEDOWN, 0);  // from -1 the next row down is 0
  EXPECT_EQ(app.view.view_top_row, 0u);
  EXPECT_EQ(pane(), before);
}

// The top row stays between 0 and the row count less 16, here 100 - 16 = 84. A page is 17 rows: 40
// goes up to 23 and down to 57, while 67 + 17 = 84 just reaches the limit. A thumb at 99 is pulled
// back to 84.
TEST_F(ViewFixture, ScrollCodesMoveAndClampTheTopRow) {
  lines(100);
  const struct {
    std::uint32_t from;
    int code;
    std::uint32_t thumb;
    std::uint32_t top;
  } cases[] = {
      {10, SB_LINEUP, 0, 9},        {0, SB_LINEUP, 0, 0},
      {10, SB_LINEDOWN, 0, 11},     {83, SB_LINEDOWN, 0, 84},
      {84, SB_LINEDOWN, 0, 84},     {10, SB_PAGEUP, 0, 0},
      {40, SB_PAGEUP, 0, 23},       {40, SB_PAGEDOWN, 0, 57},
      {66, SB_PAGEDOWN, 0, 83},     {67, SB_PAGEDOWN, 0, 84},
      {0, SB_THUMBPOSITION, 50, 50}, {0, SB_THUMBTRACK, 99, 84},
      {50, SB_TOP, 0, 0},           {0, SB_BOTTOM, 0, 84},
      {40, 8, 0, 40},               // an unknown code changes nothing
  };
  for (const auto& c : cases) {
    show_from_row(app, c.from);
    scroll_file_view(app, c.code, c.thumb);
    EXPECT_EQ(app.view.view_top_row, c.top) << "from " << c.from << " code " << c.code;
  }
}

TEST_F(ViewFixture, ThumbReachesRowsBeyondSixteenBits) {
  lines(70000);
  // Cut to 16 bits, 69000 would become 69000 - 65536 = 3464, so the thumb position has to travel
  // at full width.
  scroll_file_view(app, SB_THUMBTRACK, 69000);
  EXPECT_EQ(app.view.view_top_row, 69000u);
  EXPECT_EQ(port.scroll_position, 69000);
  EXPECT_EQ(port.scroll_range, 70000);
}

TEST_F(ViewFixture, ChangedIdentifierShowsAtTheNextScrollWhileTheMapKeepsItsCounts) {
  testing::make_pe_image(app.session.edit_workspace(), 0x10000);
  for (std::uint32_t i = 0; i < 3; ++i) add_line(app.session.edit_workspace(), 0x1000 + i, 1, "\tNOP                \n");
  app.session.edit_workspace().disasm.trace_start_line = 1;
  port.set_text(IDC_IDENTIFIER, "start");
  app.session.set_identifier("start");  // as every command hands the field to the session
  app.session.rebuild_listing();
  // Three instruction rows and one identifier row.
  EXPECT_EQ(app.session.rows().row_count, 4);
  show_from_row(app, 0);
  EXPECT_EQ(pane(), "\tNOP                \r\nstart:\r\n\tNOP                \r\n\tNOP                \r\n");
  port.set_text(IDC_IDENTIFIER, "");
  // The text is built from the field as it is now, so the name vanishes at once. The map is not
  // rebuilt, so its count stays at 4 although the pane shows three rows.
  show_from_row(app, 0);
  EXPECT_EQ(pane(), "\tNOP                \r\n\tNOP                \r\n\tNOP                \r\n");
  EXPECT_EQ(app.session.rows().row_count, 4);
}

}  // namespace
}  // namespace zentrik

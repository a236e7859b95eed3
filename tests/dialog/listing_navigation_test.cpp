// Finding one's way in the traced listing of a real program: the marked referring line, search,
// go to an address, following labels, referrers and operands, Back and Forward, the address
// column and the whole listing as text.
#include <gtest/gtest.h>

#include <sstream>

#include "support/dialog.h"
#include "support/fixtures.h"
#include "support/workspace_builder.h"
#include "dialog/listing_navigation.h"

namespace zentrik {
namespace {

using testing::fixture_path;
using testing::symbol_address;

/// ripme.exe traced from check_serial on the headless dialog.
struct Traced : ::testing::Test {
  testing::Dialog d;
  std::vector<std::string> rows;

  void SetUp() override {
    const auto start = symbol_address("ripme.exe", "check_serial");
    ASSERT_TRUE(start.has_value());
    ASSERT_TRUE(d.open(fixture_path("ripme.exe")));
    d.trace_from(*start);
    ASSERT_GT(d.app.session.rows().row_count, 40);
    const auto text = whole_listing_text(d.app);
    ASSERT_TRUE(text.has_value());
    std::istringstream in(*text);
    for (std::string row; std::getline(in, row);) rows.push_back(row);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(d.app.session.rows().row_count));
    d.port.clear_log();
  }
  std::uint32_t marked() const { return d.app.view.marked_row; }
  /// The pane's rows.
  std::vector<std::string> pane() {
    std::vector<std::string> out;
    std::string text = d.port.get_text(IDC_FILE_VIEW);
    std::size_t begin = 0;
    while (begin <= text.size()) {
      std::size_t end = text.find("\r\n", begin);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(begin, end - begin));
      begin = end + 2;
    }
    return out;
  }
  /// The pane highlights the marked row, which is in view.
  void expect_marked_in_view() {
    ASSERT_NE(marked(), kNoMarkedRow);
    const std::uint32_t top = d.app.view.view_top_row;
    ASSERT_GE(marked(), top);
    ASSERT_LT(marked() - top, d.app.view.view_rows);
    EXPECT_EQ(d.port.marked_view_row, static_cast<int>(marked() - top));
    EXPECT_EQ(pane().at(marked() - top), rows[marked()]);
  }
  /// Rows whose text holds `needle` without regard to case, in listing order.
  std::vector<std::uint32_t> rows_holding(std::string needle) {
    std::vector<std::uint32_t> out;
    for (char& c : needle) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::uint32_t r = 0; r < rows.size(); ++r) {
      std::string upper = rows[r];
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper.find(needle) != std::string::npos) out.push_back(r);
    }
    return out;
  }
  std::uint32_t row_starting(const std::string& prefix) {
    for (std::uint32_t r = 0; r < rows.size(); ++r) {
      if (rows[r].rfind(prefix, 0) == 0) return r;
    }
    ADD_FAILURE() << "no row starts with " << prefix;
    return 0;
  }
};

TEST_F(Traced, SelectingAReferenceMarksItsReferringInstructionRow) {
  const auto& items = d.port.list_items(IDC_DATAREF_LIST);
  ASSERT_FALSE(items.empty());
  const std::vector<std::string> refs = items;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    SCOPED_TRACE(refs[i]);
    d.port.list_select(IDC_DATAREF_LIST, static_cast<int>(i));
    d.command(IDC_DATAREF_LIST, NOTIFY_SELCHANGE);
    const std::uint32_t va = static_cast<std::uint32_t>(std::stoul(refs[i], nullptr, 16));
    const DataRefSite& site = *d.app.session.current_site(va);
    // The marked row is the instruction row of the line that refers to the reference.
    EXPECT_EQ(std::optional<std::uint32_t>(marked()),
              row_of_address(d.app, d.ws().position_to_va(site.position)));
    EXPECT_EQ(rows[marked()].find("LOC_"), std::string::npos);
    expect_marked_in_view();
  }
  // Scrolling keeps the mark on its row; scrolled out of view, nothing is highlighted.
  const std::uint32_t mark = marked();
  scroll_file_view(d.app, SB_BOTTOM, 0);
  if (mark < d.app.view.view_top_row) {
    EXPECT_EQ(d.port.marked_view_row, -1);
  }
  show_from_row(d.app, mark);
  EXPECT_EQ(d.port.marked_view_row, 0);
}

TEST_F(Traced, FindStepsThroughEveryHitBothWaysAndWraps) {
  struct Case {
    const char* text;
  };
  for (const Case c : {Case{"movzx"}, Case{"LOC_004015"}, Case{"jnz"}, Case{"Ref: 00401"}}) {
    SCOPED_TRACE(c.text);
    const std::vector<std::uint32_t> hits = rows_holding(c.text);
    ASSERT_GE(hits.size(), 2u);
    d.app.view.marked_row = kNoMarkedRow;
    show_from_row(d.app, 0);
    // From the top row: every hit in order, then round to the first with a word about it.
    for (std::uint32_t hit : hits) {
      ASSERT_TRUE(find_in_listing(d.app, c.text, true));
      EXPECT_EQ(marked(), hit);
      expect_marked_in_view();
    }
    EXPECT_EQ(d.log(), "");
    ASSERT_TRUE(find_in_listing(d.app, c.text, true));
    EXPECT_EQ(marked(), hits.front());
    EXPECT_EQ(d.log(), "The search went on from the top of the listing.\r\n");
    d.port.clear_log();
    // Backwards from the first hit: round to the last, then every hit in reverse.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
      ASSERT_TRUE(find_in_listing(d.app, c.text, false));
      EXPECT_EQ(marked(), *it);
    }
    EXPECT_EQ(d.log(), "The search went on from the end of the listing.\r\n");
    d.port.clear_log();
  }
}

TEST_F(Traced, FindWithoutAHitSaysSoAndStays) {
  show_from_row(d.app, 5);
  for (const char* text : {"no such text", "MOVQ"}) {
    d.port.clear_log();
    EXPECT_FALSE(find_in_listing(d.app, text, true));
    EXPECT_FALSE(find_in_listing(d.app, text, false));
    EXPECT_EQ(d.log(), std::string("'") + text + "' is not in the listing.\r\n'" + text +
                           "' is not in the listing.\r\n");
    EXPECT_EQ(d.app.view.view_top_row, 5u);
    EXPECT_EQ(marked(), kNoMarkedRow);
  }
  // A text that only the marked row holds is found again on it, after the wrap.
  ASSERT_EQ(rows_holding("loc_004015ee:").size(), 1u);
  const std::uint32_t only = rows_holding("loc_004015ee:").front();
  go_to_row(d.app, only);
  d.port.clear_log();
  EXPECT_TRUE(find_in_listing(d.app, "loc_004015ee:", true));
  EXPECT_EQ(marked(), only);
  EXPECT_EQ(d.log(), "The search went on from the top of the listing.\r\n");
}

TEST_F(Traced, GoToAddressAcceptsTheListingsFormsAndReportsTheRest) {
  const std::uint32_t label_row = row_starting("LOC_004015EE:");
  struct Case {
    const char* text;
    bool goes;
    const char* log;
  };
  const Case cases[] = {
      {"4015EE", true, ""},
      {"004015eeh", true, ""},
      {"LOC_004015EE", true, ""},
      {" 4015EE ", true, ""},
      {"4015EF", true, ""},  // inside the instruction
      {"401000", false, "00401000 is on no line of the listing.\r\n"},
      {"12345678", false, "12345678 is on no line of the listing.\r\n"},
      {"zz", false, "'zz' is an invalid hexadecimal value.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    d.port.clear_log();
    d.app.view.marked_row = kNoMarkedRow;
    EXPECT_EQ(go_to_address(d.app, c.text), c.goes);
    EXPECT_EQ(d.log(), c.log);
    if (c.goes) {
      EXPECT_EQ(marked(), label_row + 1);
      expect_marked_in_view();
    } else {
      EXPECT_EQ(marked(), kNoMarkedRow);
    }
  }
}

TEST_F(Traced, LabelsReferrersAndOperandsLeadToTheirLinesAndBackAndForwardRetraceTheWay) {
  const std::uint32_t label = row_starting("LOC_004015EE:");
  const std::uint32_t referrer_row = *row_of_address(d.app, 0x401603);
  const std::uint32_t target_row = label + 1;
  struct Case {
    std::uint32_t row;
    std::string word;  // found in the row; the click lands on its second character
    std::optional<std::uint32_t> to;
    std::string log = "";
  };
  const std::size_t jnz = rows[referrer_row].find("LOC_004015EE");
  ASSERT_NE(jnz, std::string::npos);
  const Case cases[] = {
      {label, "LOC_004015EE", target_row},
      {label, "00401603", referrer_row},
      {referrer_row, "LOC_004015EE", target_row},
      {row_starting("\tMOVZX              EDX,BYTE PTR [EAX+0004040B4h]"), "0004040B4h", std::nullopt,
       "004040B4 is on no line of the listing.\r\n"},
      {row_starting("\tMOV                ECX,DWORD PTR [ESP+020h]"), "020h", std::nullopt},
      {row_starting("\tMOV                ECX,DWORD PTR [ESP+020h]"), "MOV", std::nullopt},
      // Away from a word that names an address, the row's own target: a label row's first
      // referrer, a branch's target, an operand's address.
      {label, ";Ref", referrer_row},
      {referrer_row, "J", target_row},
      {row_starting("\tMOVZX              EDX,BYTE PTR [EAX+0004040B4h]"), "MOVZX", std::nullopt,
       "004040B4 is on no line of the listing.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rows[c.row] + " / " + c.word);
    const std::size_t at = rows[c.row].find(c.word);
    ASSERT_NE(at, std::string::npos);
    d.app.view.marked_row = kNoMarkedRow;
    d.port.clear_log();
    EXPECT_EQ(follow_address_at(d.app, c.row, at + 1), c.to.has_value());
    EXPECT_EQ(d.log(), c.log);
    if (c.to) {
      EXPECT_EQ(marked(), *c.to);
      expect_marked_in_view();
    }
  }
  // The end of a word still names it; a data operand names its address.
  EXPECT_EQ(address_at(d.app, label, std::string("LOC_004015EE").size()), 0x4015EEu);
  EXPECT_EQ(address_at(d.app, row_starting("\tMOVZX              EDX,BYTE PTR [EAX+0004040B4h]"),
                       rows[row_starting("\tMOVZX              EDX,BYTE PTR [EAX+0004040B4h]")].find("04040B4h")),
            0x4040B4u);

  // Back and Forward: the way from the top through three places.
  d.app.view.back_rows.clear();
  d.app.view.forward_rows.clear();
  d.app.view.marked_row = kNoMarkedRow;
  show_from_row(d.app, 0);
  EXPECT_FALSE(go_back(d.app));
  EXPECT_FALSE(go_forward(d.app));
  ASSERT_TRUE(follow_address_at(d.app, label, 1));            // to 4015EE
  ASSERT_TRUE(go_to_address(d.app, "401603"));                // to the referrer
  ASSERT_TRUE(find_in_listing(d.app, "RETN", true));           // to the RETN
  const std::uint32_t retn = marked();
  const std::vector<std::uint32_t> way = {0, target_row, referrer_row, retn};
  for (int i = 2; i >= 0; --i) {
    ASSERT_TRUE(go_back(d.app));
    EXPECT_EQ(marked(), way[i]);
    expect_marked_in_view();
  }
  EXPECT_FALSE(go_back(d.app));
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(go_forward(d.app));
    EXPECT_EQ(marked(), way[i]);
  }
  EXPECT_FALSE(go_forward(d.app));
  // Going somewhere new after Back forgets the way forward.
  ASSERT_TRUE(go_back(d.app));
  ASSERT_TRUE(go_to_address(d.app, "4015EE"));
  EXPECT_FALSE(go_forward(d.app));
  // A new trace forgets the way and the mark.
  d.trace_from(0x4015D9);
  EXPECT_EQ(marked(), kNoMarkedRow);
  EXPECT_FALSE(go_back(d.app));
}

TEST_F(Traced, TheAddressColumnIsTheCommandLinesAndKeepsEveryRowsPlace) {
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown);
    show_from_row(d.app, 3);
    set_show_addresses(d.app, shown);
    EXPECT_EQ(d.app.view.view_top_row, 3u);
    StringSink cli;
    d.app.session.write_listing(cli, shown);
    const auto text = whole_listing_text(d.app);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, cli.text);
    EXPECT_EQ(listing_row_text(d.app, 4), pane().at(1));
  }
  set_show_addresses(d.app, true);
  const std::uint32_t row = *row_of_address(d.app, 0x4015D9);
  EXPECT_EQ(*listing_row_text(d.app, row), "004015D9  55                      \tPUSH               EBP");
  // An address in the column leads to its own line; search finds the bytes.
  EXPECT_TRUE(follow_address_at(d.app, row, 2));
  EXPECT_EQ(marked(), row);
  d.app.view.marked_row = kNoMarkedRow;
  show_from_row(d.app, 0);
  EXPECT_TRUE(find_in_listing(d.app, "004015D9  55", true));
  EXPECT_EQ(marked(), row);
  EXPECT_EQ(listing_row_text(d.app, d.app.session.rows().row_count), std::nullopt);
}

TEST(WholeListing, AsksAboveItsRowLimitAndNoCopiesNothing) {
  testing::Dialog d;
  Workspace& ws = d.app.session.edit_workspace();
  testing::make_pe_image(ws, 0x10000);
  for (std::uint32_t i = 0; i < 300; ++i) testing::add_line(ws, 0x1000 + i, 1, "\tNOP                \n");
  d.app.session.rebuild_listing();
  d.port.answers = {false, true};
  EXPECT_EQ(whole_listing_text(d.app, 299), std::nullopt);
  const auto yes = whole_listing_text(d.app, 299);
  ASSERT_TRUE(yes.has_value());
  EXPECT_EQ(yes->size(), 300 * std::string("\tNOP\n").size() + 300 * 16);
  EXPECT_EQ(d.port.questions,
            (std::vector<std::string>{"The listing has 300 rows. Do you really want to copy all of them?",
                                      "The listing has 300 rows. Do you really want to copy all of them?"}));
  // At the limit nothing is asked.
  EXPECT_TRUE(whole_listing_text(d.app, 300).has_value());
  EXPECT_EQ(d.port.questions.size(), 2u);
}

}  // namespace
}  // namespace zentrik

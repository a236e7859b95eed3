// The Check form's commands on the headless dialog: a check of the traced routine with the form's
// values, its report in the log, its findings, going to each finding's instruction, Adopt, and
// values that keep the check from running.
#include <gtest/gtest.h>

#include <filesystem>

#include "dialog/check_command.h"
#include "dialog/listing_navigation.h"
#include "support/dialog.h"
#include "support/fixtures.h"

namespace zentrik {
namespace {

using testing::fixture_path;
using testing::symbol_address;

std::uint32_t sym(const char* exe, const char* name) {
  return symbol_address(exe, name).value_or(0);
}

/// The instruction row the dialog marked, as the listing's text shows it.
std::string marked_row(testing::Dialog& d) {
  return listing_row_text(d.app, d.app.view.marked_row).value_or("");
}

TEST(CheckForm, ListsWhatTheRunFoundAndGoesToIt) {
  if (!std::filesystem::exists(fixture_path("check_layouts.exe"))) GTEST_SKIP() << "no fixture";
  testing::Dialog d;
  ASSERT_TRUE(d.open(fixture_path("check_layouts.exe")));
  const std::uint32_t start = sym("check_layouts.exe", "short_table");
  const std::uint32_t case3 = sym("check_layouts.exe", "st_case3");
  d.trace_from(start);
  d.port.clear_log();

  CheckFormValues values;
  values.arguments = "int:3";
  CheckOutcome outcome = run_check_form(d.app, values);
  ASSERT_TRUE(outcome.ran);
  EXPECT_TRUE(outcome.lacking);
  EXPECT_NE(d.log().find(string_format("Checking %08X as a cdecl call (int:3).\r\n", start)),
            std::string::npos);
  // The case run untraced, the third entry read before the jump (its reference unprocessed), and
  // the fourth entry read by the jump.
  ASSERT_EQ(outcome.findings.size(), 3u);
  const CheckFinding& untraced = outcome.findings[0];
  EXPECT_EQ(untraced.text.rfind(string_format("Untraced %08X, table from ", case3), 0), 0u)
      << untraced.text;
  EXPECT_EQ(untraced.address, case3);
  EXPECT_EQ(outcome.findings[1].text.rfind("Read ", 0), 0u) << outcome.findings[1].text;
  EXPECT_EQ(outcome.findings[2].text.rfind("Read ", 0), 0u) << outcome.findings[2].text;

  // The case is no line yet: the switch's jump is shown.
  ASSERT_TRUE(go_to_finding(d.app, untraced));
  EXPECT_NE(marked_row(d).find("JMP"), std::string::npos) << marked_row(d);
  ASSERT_TRUE(go_to_finding(d.app, outcome.findings[2]));
  EXPECT_NE(marked_row(d).find("JMP"), std::string::npos) << marked_row(d);

  // Adopt widens the table and traces the case; the finding then goes to it.
  values.adopt = true;
  outcome = run_check_form(d.app, values);
  ASSERT_TRUE(outcome.ran);
  EXPECT_NE(d.log().find("Adopted from the check: traced from 01h places"), std::string::npos);
  ASSERT_TRUE(go_to_finding(d.app, outcome.findings[0]));
  EXPECT_NE(marked_row(d).find("MOV                EAX,00000000Dh"), std::string::npos)
      << marked_row(d);
  values.adopt = false;
  outcome = run_check_form(d.app, values);
  EXPECT_FALSE(outcome.lacking);
  EXPECT_TRUE(outcome.findings.empty());
}

TEST(CheckForm, TakesImportResultsAndConventions) {
  if (!std::filesystem::exists(fixture_path("checks.exe"))) GTEST_SKIP() << "no fixture";
  testing::Dialog d;
  ASSERT_TRUE(d.open(fixture_path("checks.exe")));
  d.trace_from(sym("checks.exe", "greet"));
  CheckFormValues values;
  values.arguments = "buf:40 str:\"a guest\"";
  values.import_results = " lstrlenA=7   wsprintfA=11 ";
  const CheckOutcome outcome = run_check_form(d.app, values);
  ASSERT_TRUE(outcome.ran);
  EXPECT_FALSE(outcome.lacking);
  EXPECT_TRUE(outcome.findings.empty());
  EXPECT_NE(d.log().find("lstrlenA(\"a guest\") returned 00000007"), std::string::npos) << d.log();
  EXPECT_NE(d.log().find("Result: EAX=00000011"), std::string::npos) << d.log();
  values.convention = "stdcall";
  values.import_results.clear();
  EXPECT_TRUE(run_check_form(d.app, values).ran);
  EXPECT_NE(d.log().find("as a stdcall call"), std::string::npos);
}

TEST(CheckForm, SaysWhyItDidNotRun) {
  testing::Dialog d;
  EXPECT_FALSE(run_check_form(d.app, {}).ran);
  EXPECT_EQ(d.log(), "Start a trace before checking its routine.\r\n");
  if (!std::filesystem::exists(fixture_path("checks.exe"))) GTEST_SKIP() << "no fixture";
  ASSERT_TRUE(d.open(fixture_path("checks.exe")));
  d.trace_from(sym("checks.exe", "greet"));
  struct Row {
    CheckFormValues values;
    const char* says;
  };
  for (const Row& row : {Row{{"cdecl", "int:1 bad", "", false}, "KIND:VALUE"},
                         Row{{"pascal", "", "", false}, "'pascal' is no calling convention"},
                         Row{{"cdecl", "", "lstrlenA", false}, "NAME=HEX"}}) {
    d.port.clear_log();
    EXPECT_FALSE(run_check_form(d.app, row.values).ran);
    EXPECT_EQ(d.log().rfind("The check did not run: ", 0), 0u) << d.log();
    EXPECT_NE(d.log().find(row.says), std::string::npos) << d.log();
  }
  d.port.clear_log();
  EXPECT_FALSE(go_to_finding(d.app, {"Untraced", 0x00500000, 0x00500010}));
  EXPECT_EQ(d.log(), "No line of the listing holds 00500000.\r\n");
}

}  // namespace
}  // namespace zentrik

// `zentrik check` as a user and a script run it: exit statuses, the JSON document against the
// text report in the log, several --run sets in one command, import results, and --adopt with a
// project that is saved and reopened.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

using testing::CommandResult;
using testing::TempDir;
using testing::quoted;
using testing::run_zentrik;

// A symbol that is not found fails the test but does not end it, because the function has to
// return a string. The lookup then yields 0, so the command line gets the address of zero and the
// caller carries on.
std::string address_of(const std::string& exe, const std::string& symbol) {
  const auto va = testing::symbol_address(exe, symbol);
  EXPECT_TRUE(va.has_value()) << symbol << " in " << exe;
  return testing::hex8(va.value_or(0));
}

std::string fixture(const std::string& exe) { return quoted(testing::fixture_path(exe)); }

/// `check` of `symbol` in `exe` after --auto, with more options.
std::string check_args(const std::string& exe, const std::string& symbol, const std::string& more) {
  // The extra options come last, so a row can pass any mix of --arg, --run, --cap or --choose as
  // one string.
  return "check " + fixture(exe) + " --start " + address_of(exe, symbol) + " --auto " + more;
}

/// The address of the first data reference a trace of `symbol` in `exe` finds.
std::string first_reference(const std::string& exe, const std::string& symbol) {
  // This run has a directory of its own, apart from the one the calling test uses for the command
  // it examines.
  TempDir dir;
  const CommandResult r = run_zentrik(
      dir, "rip " + fixture(exe) + " --start " + address_of(exe, symbol) + " --json -q");
  EXPECT_EQ(r.status, 0) << r.err;
  // EXPECT_EQ above only records the failure. Leaving here keeps output that may not be JSON away
  // from the parser, which would throw.
  if (r.status != 0) return "0";
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  // Indexing [0] in an empty list would yield a null value, and reading that as a string throws.
  if (doc["data_references"].empty()) return "0";
  return doc["data_references"][0]["address"].get<std::string>();
}

// A macro and not a function, because GTEST_SKIP returns from the function it is expanded in,
// which must be the test itself. It has to come before the row tables, since building those
// already looks up symbols in the fixtures and runs the command.
#define REQUIRE_FIXTURES()                                                                   \
  for (const char* exe : {"checks.exe", "check_layouts.exe", "datarefs.exe"}) {              \
    if (!std::filesystem::exists(testing::fixture_path(exe))) GTEST_SKIP() << exe << " missing"; \
  }

TEST(Check, ExitStatusesSayWhatTheReportLists) {
  REQUIRE_FIXTURES();
  struct Row {
    std::string args;
    int status;
    const char* err;  ///< what stderr says (with -q the log is not there)
  };
  // The rows go by exit status: 0 when the check finds nothing lacking, 1 when it does, 2 when the
  // command itself is refused. For short_table the argument 1 gives 0 and 3 gives 1; in the row
  // with the runs 0, 3 and 1 the middle one alone decides the status.
  const std::vector<Row> rows = {
      {check_args("checks.exe", "greet", "--arg buf:40 --arg str:guest"), 0, ""},
      {check_args("check_layouts.exe", "short_table", "--arg int:1"), 0, ""},
      // Lacking: a case beyond the table, writes past a global chosen one dword, a loop stopped
      // by the cap.
      {check_args("check_layouts.exe", "short_table", "--arg int:3"), 1, ""},
      {check_args("checks.exe", "fill_global",
                  "--arg int:100 --choose " + first_reference("checks.exe", "fill_global") +
                      "=dword"),
       1, ""},
      {check_args("checks.exe", "spin", "--arg buf:4 --cap 100"), 1, ""},
      // One run of several that lacks something is enough.
      {check_args("check_layouts.exe", "short_table", "--run int:0 --run int:3 --run int:1"), 1, ""},
      // Errors.
      {check_args("checks.exe", "greet", "--arg long:5"), 2, "is not one of int, str, wstr, buf, hex"},
      {check_args("checks.exe", "greet", "--run 'str:\"open'"), 2, "not closed"},
      {check_args("checks.exe", "greet", "--cap 0"), 2, "--cap '0'"},
      {check_args("checks.exe", "greet", "--import-result lstrlenA"), 2, "NAME=HEX"},
      {check_args("checks.exe", "greet", "--call pascal"), 2, "pascal"},
      {"check " + fixture("checks.exe") + " --start 100", 2, "could not be mapped"},
      {"check /nonexistent/file.exe --start 401000", 2, "nonexistent"},
      {"check " + fixture("checks.exe") + " --start 401000 --choose 1234=dword", 2,
       "not an unprocessed data reference"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    // A fresh directory for each row keeps files of one command from reaching the next.
    TempDir dir;
    const CommandResult r = run_zentrik(dir, row.args + " -q");
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "the report goes to the log, JSON only with --json";
  }
}

/// One run's findings as the text report in the log words them.
struct TextFindings {
  // One of "return", "cap", "fault" or "import", the words the JSON document uses, so that the two
  // can be compared directly.
  std::string ended;
  std::vector<std::string> untraced;
  std::vector<std::string> reads;   ///< "address size site reference"
  std::vector<std::string> writes;
  // Names in the order of the calls, with a repeated call listed again.
  std::vector<std::string> imports;
};

/// The findings of each "Checking ..." block of `log`.
std::vector<TextFindings> text_findings(const std::string& log) {
  // A line starting with "Checking " opens a new entry, and the lines after it are matched against
  // the four patterns and added to the latest entry. The order within each list is kept, because
  // the comparison with the JSON goes element by element.
  std::vector<TextFindings> out;
  static const std::regex untraced("^Untraced code ran at ([0-9A-F]{8}),");
  // Groups: 1 the direction, 2 the address, 3 the size in hexadecimal, 4 the address of the
  // instruction, 5 the whole reference phrase, 6 the reference's address, which stays unmatched
  // for "no reference".
  static const std::regex outside(
      "^(Read|Written) outside the rip: ([0-9A-F]{8}), ([0-9A-F]+)h bytes, by ([0-9A-F]{8}); "
      "(reference ([0-9A-F]{8})|no reference)");
  static const std::regex import("^Import called at [0-9A-F]{8}: ([A-Za-z0-9_]+)\\(");
  static const std::regex ended("^The run (returned|reached the cap|faulted|stopped at [0-9A-F]{8}: a call)");
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (line.starts_with("Checking ")) out.emplace_back();
    // Drops what the log says before the first check, and keeps out.back() from being called on an
    // empty vector.
    if (out.empty()) continue;
    TextFindings& f = out.back();
    if (std::regex_search(line, m, ended)) {
      // The fourth alternative of the pattern captures text with an address in it, so it is not
      // compared but left as the remaining case, a run stopped at a call.
      f.ended = m[1] == "returned" ? "return" : m[1] == "reached the cap" ? "cap"
                : m[1] == "faulted"                                       ? "fault"
                                                                          : "import";
    } else if (std::regex_search(line, m, untraced)) {
      f.untraced.push_back(m[1]);
    } else if (std::regex_search(line, m, outside)) {
      // The report gives the size in hexadecimal and the JSON as a number, so it is turned into
      // decimal here: "10h bytes" becomes "16".
      const std::string size = std::to_string(std::stoul(m[3], nullptr, 16));
      const std::string reference = m[6].matched ? m[6].str() : "none";
      (m[1] == "Read" ? f.reads : f.writes)
          .push_back(m[2].str() + " " + size + " " + m[4].str() + " " + reference);
    } else if (std::regex_search(line, m, import)) {
      f.imports.push_back(m[1]);
    }
  }
  return out;
}

// Builds the same strings as text_findings. An access of 4 bytes at 00403010 by 00401020 with a
// null reference becomes "00403010 4 00401020 none".
std::vector<std::string> json_accesses(const nlohmann::json& list) {
  std::vector<std::string> out;
  for (const auto& a : list) {
    out.push_back(a["address"].get<std::string>() + " " + std::to_string(a["size"].get<unsigned>()) +
                  " " + a["site"].get<std::string>() + " " +
                  (a["reference"].is_null() ? "none" : a["reference"].get<std::string>()));
  }
  return out;
}

// Each check object of --json says what its block of the text report says, one per --run.
TEST(Check, JsonAgreesWithTheTextReport) {
  REQUIRE_FIXTURES();
  struct Row {
    std::string args;
    // How many checks the command line asks for. The --arg options together make one run and each
    // --run adds another, so two --arg and one --run give 2.
    std::size_t runs;
  };
  const std::vector<Row> rows = {
      {check_args("check_layouts.exe", "short_table", "--run int:1 --run int:3 --run int:2"), 3},
      {check_args("checks.exe", "greet", "--arg buf:40 --arg str:guest --run 'buf:8 str:\"a b\"'"), 2},
      {check_args("checks.exe", "fill_global", "--arg int:100"), 1},
      {check_args("checks.exe", "ask_helper", "--arg int:7"), 1},
      {check_args("checks.exe", "read_at", "--arg int:0"), 1},
      {check_args("checks.exe", "spin", "--arg buf:4 --cap 40"), 1},
      {"check " + fixture("datarefs.exe") + " --start " + address_of("datarefs.exe", "rip_target") +
           " --arg int:1",
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    TempDir dir;
    // No -q here, since the log on stderr is compared with the copy in the document.
    const CommandResult r = run_zentrik(dir, row.args + " --json");
    // Both 0 and 1 come with a document to compare; 2 means the command failed, and there would be
    // nothing to parse.
    ASSERT_NE(r.status, 2) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["checks"].size(), row.runs);
    EXPECT_EQ(r.err, doc["log"].get<std::string>()) << "the log on stderr is the document's";
    const std::vector<TextFindings> text = text_findings(doc["log"].get<std::string>());
    // Fatal, like the size check on the JSON side, because the loop below indexes both lists up to
    // row.runs.
    ASSERT_EQ(text.size(), row.runs);
    bool lacking = false;
    for (std::size_t i = 0; i < row.runs; ++i) {
      SCOPED_TRACE("run " + std::to_string(i + 1));
      const nlohmann::json& c = doc["checks"][i];
      EXPECT_EQ(c["ended"].get<std::string>(), text[i].ended);
      EXPECT_EQ(c["untraced_executed"].get<std::vector<std::string>>(), text[i].untraced);
      EXPECT_EQ(json_accesses(c["outside_reads"]), text[i].reads);
      EXPECT_EQ(json_accesses(c["outside_writes"]), text[i].writes);
      std::vector<std::string> called;
      for (const auto& call : c["import_calls"]) called.push_back(call["name"].get<std::string>());
      EXPECT_EQ(called, text[i].imports);
      // Checked in one direction: a name in the summary must occur among the recorded calls.
      for (const std::string& name : c["imports_called"].get<std::vector<std::string>>()) {
        EXPECT_NE(std::find(called.begin(), called.end(), name), called.end()) << name;
      }
      // Register values are written as eight hexadecimal digits, leading zeros included.
      EXPECT_EQ(c["result"]["eax"].get<std::string>().size(), 8u);
      EXPECT_EQ(c["result"]["edx"].get<std::string>().size(), 8u);
      lacking = lacking || c["lacking"].get<bool>();
    }
    // The exit status sums up all runs: one lacking run, such as int:3 among 1, 3 and 2, makes it
    // 1.
    EXPECT_EQ(r.status, lacking ? 1 : 0);
    EXPECT_TRUE(doc["adopted"].is_null());
  }
}

TEST(Check, ImportResultsAndStringArguments) {
  REQUIRE_FIXTURES();
  TempDir dir;
  // "Zentrik user" has 12 characters, so C is the value lstrlenA would return. It is supplied by
  // the option and can be followed from that call's result into the last argument of wsprintfA.
  const CommandResult r = run_zentrik(
      dir, check_args("checks.exe", "greet",
                      "--arg buf:40 --arg 'str:Zentrik user' --import-result lstrlenA=C --json -q"));
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json c = nlohmann::json::parse(r.out)["checks"][0];
  // The arrays are compared in order, so the length has to be taken before the text is formatted.
  EXPECT_EQ(c["imports_called"], nlohmann::json({"lstrlenA", "wsprintfA"}));
  EXPECT_EQ(c["import_calls"][0]["arguments"][0]["text"], "Zentrik user");
  EXPECT_EQ(c["import_calls"][0]["result"], "0000000C");
  EXPECT_EQ(c["import_calls"][1]["arguments"][1]["text"], "Hello, %s (%d)");
  EXPECT_EQ(c["import_calls"][1]["arguments"][3]["value"], "0000000C");
  // Buffer 1 is the string argument, after the buf at 0: twelve characters and the ending zero, 13
  // bytes, unchanged by the run.
  EXPECT_EQ(c["result"]["buffers"][1]["bytes"], "5A656E7472696B207573657200");
}

/// The address of the first reference that `rip --json` lists first guessed `kind`.
std::string first_guessed(const std::string& exe, const std::string& symbol, const std::string& kind) {
  TempDir dir;
  const CommandResult r = run_zentrik(dir, "rip " + fixture(exe) + " -q --json --start " +
                                               address_of(exe, symbol));
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  for (const auto& ref : doc["data_references"]) {
    if (ref["guess"]["kind"] == kind) return ref["address"].get<std::string>();
  }
  // Reported without ending the test, as a function that returns a value cannot use a fatal
  // assertion.
  ADD_FAILURE() << "no reference guessed " << kind;
  return {};
}

// The table chosen as one dword: the check reports the read past it, --adopt widens it in the
// saved project, and the project checks clean and rips with the whole table.
TEST(Check, AdoptInAProjectSurvivesSaveAndReopen) {
  REQUIRE_FIXTURES();
  TempDir dir;
  const std::string weights = first_guessed("datarefs.exe", "rip_target", "dword");
  const std::string project = quoted(dir.path("rip_target.qov"));
  CommandResult r = run_zentrik(
      dir, "check " + fixture("datarefs.exe") + " --start " + address_of("datarefs.exe", "rip_target") +
               " --choose " + weights + "=dword --process --identifier rip_target --arg int:1 "
               "--adopt --save-project " + project + " --json -q");
  // The status tells what the check found with the single dword, even though --adopt widens the
  // reference in the same command.
  ASSERT_EQ(r.status, 1) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["adopted"]["references"].size(), 1u);
  EXPECT_EQ(doc["adopted"]["references"][0]["address"], weights);
  // The choice went in as one dword and comes back as eight, which is 32 bytes of table.
  EXPECT_EQ(doc["adopted"]["references"][0]["choice"], nlohmann::json({{"kind", "dword"}, {"count", 8}}));
  EXPECT_NE(doc["log"].get<std::string>().find("Adopted from the check: traced from 00h places, 01h "
                                               "references widened."),
            std::string::npos);

  r = run_zentrik(dir, "rip " + project + " -q --json");
  ASSERT_EQ(r.status, 0) << r.err;
  // Without this flag the loop would pass silently if the reopened project did not list the
  // address at all.
  bool found = false;
  // The document needs a name: a range-for over a member of the temporary that parse returns would
  // walk a destroyed object.
  const nlohmann::json ripped = nlohmann::json::parse(r.out);
  for (const auto& ref : ripped["data_references"]) {
    if (ref["address"] != weights) continue;
    found = true;
    EXPECT_EQ(ref["choice"], nlohmann::json({{"kind", "dword"}, {"count", 8}}));
    EXPECT_TRUE(ref["processed"].get<bool>());
  }
  EXPECT_TRUE(found);
  // Without --start a project is checked from its start line.
  r = run_zentrik(dir, "check " + project + " -q --arg int:1");
  // The same argument gave status 1 before the table was widened, so 0 shows that the saved choice
  // is in force.
  EXPECT_EQ(r.status, 0) << r.err;
  r = run_zentrik(dir, "rip " + project + " -q");
  // Four dwords in one row can only come from the widened table; a single dword would end after
  // the first value.
  EXPECT_NE(r.out.find("dd        000000003h,000000005h,000000007h,00000000Bh"), std::string::npos);
}

TEST(Check, HelpNamesItsOptions) {
  TempDir dir;
  const CommandResult r = run_zentrik(dir, "check --help");
  ASSERT_EQ(r.status, 0);
  for (const char* option : {"--start", "--call", "--arg", "--run", "--import-result", "--cap",
                             "--adopt", "--json", "--end", "--choose", "--process", "--auto",
                             "--identifier", "--input", "--raw", "--no-jump-tables",
                             "--save-project", "--quiet"}) {
    // Not fatal, so one run names all the options missing from the help.
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  const CommandResult top = run_zentrik(dir, "--help");
  EXPECT_NE(top.out.find("check"), std::string::npos);
}

}  // namespace
}  // namespace zentrik

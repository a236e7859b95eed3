// The command line's other outputs of a run: the JSON document against the text outputs of the
// same run, listings into files, and inputs that are no regular files.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/oracle.h"
#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

using testing::CommandResult;
using testing::TempDir;
using testing::quoted;
using testing::run_zentrik;

std::string hex(std::uint32_t va) { return testing::hex8(va); }

/// The same run as JSON and as the address listing and the source: every traced line, its label
/// and referrers, the data references and the log agree.
TEST(RipJson, AgreesWithTheTextOutputsOfTheSameRun) {
  TempDir dir;
  const auto start = testing::symbol_address("datarefs.exe", "rip_target");
  ASSERT_TRUE(start);
  const std::string run = "rip " + quoted(testing::fixture_path("datarefs.exe")) + " --start " +
                          hex(*start) + " --identifier rip_target --auto";
  const CommandResult json_run = run_zentrik(dir, run + " --json");
  ASSERT_EQ(json_run.status, 0) << json_run.err;
  const CommandResult listing_run = run_zentrik(dir, run + " --addresses -q");
  ASSERT_EQ(listing_run.status, 0) << listing_run.err;
  const nlohmann::json j = nlohmann::json::parse(json_run.out);

  EXPECT_EQ(j["start"], hex(*start));
  EXPECT_EQ(j["identifier"], "rip_target");
  EXPECT_EQ(j["input"]["format"], "pe");
  // The log is what the run wrote to stderr.
  EXPECT_EQ(j["log"], json_run.err);

  // Rebuild the address listing from the document: identifier row, label rows four referrers
  // to a row, and "address  bytes  text" rows.
  std::string rebuilt;
  for (const auto& line : j["lines"]) {
    if (line["start"].get<bool>()) rebuilt += "rip_target:\n";
    if (!line["label"].is_null()) {
      rebuilt += line["label"].get<std::string>() + ": ;Ref: ";
      const auto& referrers = line["referrers"];
      for (std::size_t k = 0; k < referrers.size(); ++k) {
        if (k != 0) rebuilt += k % 4 != 0 ? ", " : "\n              ; ";
        rebuilt += referrers[k].get<std::string>();
      }
      rebuilt += "\n";
    }
    std::string bytes = line["bytes"];
    bytes.resize(24, ' ');
    rebuilt += line["address"].get<std::string>() + "  " + bytes + "\t" +
               line["text"].get<std::string>() + "\n";
  }
  EXPECT_EQ(rebuilt, listing_run.out);

  // --auto processed everything: each reference is processed, with its guess as its choice,
  // and its sites lie on traced lines.
  std::map<std::string, bool> line_starts;
  for (const auto& line : j["lines"]) line_starts[line["address"]] = true;
  ASSERT_FALSE(j["data_references"].empty());
  for (const auto& ref : j["data_references"]) {
    SCOPED_TRACE(ref.dump());
    EXPECT_TRUE(ref["processed"].get<bool>());
    if (ref["choice"]["kind"] != "import") {
      EXPECT_EQ(ref["guess"], ref["choice"]);
    }
    for (const auto& site : ref["sites"]) EXPECT_TRUE(line_starts.count(site)) << site;
  }
  // Every import the code names is in the source as a call or load of that name.
  const CommandResult source = run_zentrik(dir, run + " -q");
  ASSERT_EQ(source.status, 0);
  for (const auto& import : j["imports_used"]) {
    EXPECT_NE(source.out.find(import["name"].get<std::string>()), std::string::npos) << import;
  }
}

TEST(RipJson, NamesBranchTargetsThatWereNotTraced) {
  TempDir dir;
  // Tracing main with every function it calls as an endpoint leaves each call's target untraced.
  const auto main = testing::symbol_address("calls.exe", "main");
  ASSERT_TRUE(main);
  const std::string exe = quoted(testing::fixture_path("calls.exe"));
  const CommandResult plain = run_zentrik(dir, "rip " + exe + " --start " + hex(*main) + " --json -q");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const nlohmann::json all = nlohmann::json::parse(plain.out);
  std::vector<std::string> called;
  for (const auto& line : all["lines"]) {
    const std::string text = line["text"];
    if (text.rfind("CALL", 0) == 0 && text.find("LOC_") != std::string::npos) {
      called.push_back(text.substr(text.find("LOC_") + 4, 8));
    }
  }
  ASSERT_FALSE(called.empty());
  std::string ends;
  for (const std::string& target : called) ends += " --end " + target;
  const CommandResult stopped =
      run_zentrik(dir, "rip " + exe + " --start " + hex(*main) + ends + " --json -q");
  ASSERT_EQ(stopped.status, 0) << stopped.err;
  const nlohmann::json j = nlohmann::json::parse(stopped.out);
  // Every direct branch of the stopped trace goes to a traced line or is listed as untraced, and
  // nothing listed was traced.
  std::map<std::string, bool> starts;
  for (const auto& line : j["lines"]) starts[line["address"]] = true;
  std::map<std::string, bool> untraced;
  for (const auto& t : j["untraced_targets"]) untraced[t] = true;
  for (const auto& line : j["lines"]) {
    const std::string text = line["text"];
    const std::size_t label = text.find("LOC_");
    if (label == std::string::npos || (text[0] != 'J' && text.rfind("CALL", 0) != 0)) continue;
    const std::string target = text.substr(label + 4, 8);
    EXPECT_NE(starts.count(target) + untraced.count(target), 0u) << text;
  }
  ASSERT_FALSE(untraced.empty());
  for (const auto& [target, _] : untraced) {
    EXPECT_EQ(starts.count(target), 0u) << target;
    EXPECT_NE(std::find(called.begin(), called.end(), target), called.end()) << target;
  }
  EXPECT_TRUE(all["untraced_targets"].empty()) << all["untraced_targets"].dump();

  // The summary counts what the document lists, and ends the log.
  const auto& summary = j["summary"];
  EXPECT_EQ(summary["untraced_targets"], untraced.size());
  std::size_t unprocessed = 0;
  for (const auto& ref : j["data_references"]) unprocessed += ref["processed"] ? 0 : 1;
  EXPECT_EQ(summary["unprocessed_references"], unprocessed);
  for (const char* list : {"unread_jump_tables", "relocated_outside_sections",
                           "unplaced_references", "items_cut_short"}) {
    EXPECT_TRUE(summary[list].empty()) << list << ": " << summary[list].dump();
  }
  char last[320];
  std::snprintf(last, sizeof last,
                "Left unresolved: %zXh untraced branch targets, %zXh unprocessed datareferences, "
                "0h jump tables with a guessed bound, 0h instructions written as bytes, 0h jump "
                "tables not read, 0h relocated addresses outside the sections, 0h references not "
                "placed, 0h data items cut short.\n",
                untraced.size(), unprocessed);
  const std::string log = j["log"];
  ASSERT_GE(log.size(), std::strlen(last));
  EXPECT_EQ(log.substr(log.size() - std::strlen(last)), last);

  // Processed to the end, a source leaves no reference unprocessed, and says so last on stderr.
  const CommandResult automatic =
      run_zentrik(dir, "rip " + exe + " --start " + hex(*main) + ends + " --auto");
  ASSERT_EQ(automatic.status, 0) << automatic.err;
  const std::string tail = automatic.err.substr(automatic.err.rfind("Left unresolved:"));
  EXPECT_NE(tail.find("untraced branch targets, 0h unprocessed datareferences"), std::string::npos)
      << tail;
}

// What the source keeps of the original besides untraced code: each list of the summary names the
// places, and the closing log line counts them.
TEST(RipOutputs, SummaryListsWhatTheSourceKeepsOfTheOriginal) {
  struct Case {
    const char* exe;
    const char* symbol;
    std::string options;
    const char* list;   ///< the summary's list that is not empty
    std::size_t count;  ///< how many it lists
    const char* words;  ///< the closing line's count of them
  };
  // The first reference a trace guesses for `reason`.
  const auto reference = [](const char* exe, const char* symbol, const std::string& options,
                            const char* reason) {
    TempDir dir;
    const auto start = testing::symbol_address(exe, symbol);
    const CommandResult r = run_zentrik(
        dir, "rip " + quoted(testing::fixture_path(exe)) + " --start " + hex(start.value_or(0)) +
                 " --json -q " + options);
    if (r.status != 0) return std::string("0");
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    for (const auto& ref : doc["data_references"]) {
      if (ref["reason"] == reason) return ref["address"].get<std::string>();
    }
    return std::string("0");
  };
  const std::string weights = reference("datarefs.exe", "rip_target", "", "loop bound");
  const std::string table =
      reference("switch_o2.exe", "dense_switch", "--no-jump-tables", "range check");
  const Case cases[] = {
      // PUSH of the image base and the CMP of the routine it calls: addresses in no section.
      {"outside_sections.exe", "pass_own_image", "--auto", "relocated_outside_sections", 2,
       "2h relocated addresses outside the sections"},
      // Not followed as a switch and ignored, the table stays the original's.
      {"switch_o2.exe", "dense_switch",
       "--no-jump-tables --choose " + table + "=ignore --process", "unread_jump_tables", 1,
       "1h jump tables not read"},
      // An array chosen past the end of its section.
      {"datarefs.exe", "rip_target", "--choose " + weights + "=dword:FFFF --process",
       "items_cut_short", 1, "1h data items cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const std::string exe = testing::fixture_path(c.exe);
    if (!std::filesystem::exists(exe)) {
      ZENTRIK_REQUIRE_ORACLE(false, "fixture not built: " << exe);
      continue;
    }
    const auto start = testing::symbol_address(c.exe, c.symbol);
    ASSERT_TRUE(start);
    TempDir dir;
    const CommandResult r = run_zentrik(
        dir, "rip " + quoted(exe) + " --start " + hex(*start) + " " + c.options + " --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    const auto& listed = doc["summary"][c.list];
    ASSERT_EQ(listed.size(), c.count) << doc["summary"].dump();
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
  }
}

// A module counts the instructions it had to write as bytes (each a DB row carrying the
// instruction as its comment) in the summary that ends the log.
TEST(RipOutputs, ModuleSummaryCountsInstructionsWrittenAsBytes) {
  TempDir dir;
  const std::string exe = testing::fixture_path("pushes.exe");
  ZENTRIK_REQUIRE_ORACLE(std::filesystem::exists(exe), "clang fixture not built: " << exe);
  const auto report = testing::symbol_address("pushes.exe", "report");
  ASSERT_TRUE(report);
  const CommandResult r =
      run_zentrik(dir, "rip " + quoted(exe) + " --start " + hex(*report) + " --module --auto");
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t as_bytes = 0;
  const std::regex first_byte_row("^\tDB +0[0-9A-F]{2}h ; ");
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) as_bytes += std::regex_search(line, first_byte_row);
  ASSERT_GT(as_bytes, 0u) << r.out;
  char expected[64];
  std::snprintf(expected, sizeof expected, "%zXh instructions written as bytes, ", as_bytes);
  EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
}

TEST(RipOutputs, ListingsGoToTheOutputFile) {
  TempDir dir;
  const auto main = testing::symbol_address("calls.exe", "main");
  ASSERT_TRUE(main);
  const std::string args =
      "rip " + quoted(testing::fixture_path("calls.exe")) + " --start " + hex(*main) + " -q";
  for (const char* flag : {"--listing", "--addresses"}) {
    SCOPED_TRACE(flag);
    const CommandResult to_stdout = run_zentrik(dir, args + " " + flag);
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    const std::string file = dir.path("listing.txt");
    const CommandResult to_file = run_zentrik(dir, args + " " + flag + " -o " + quoted(file));
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(TempDir::read(file), to_stdout.out);
  }
}

// A FIFO, a device or a folder is refused at once: nothing waits for a writer that never comes.
TEST(RipOutputs, InputsThatAreNoRegularFilesAreRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir.path("pipe.exe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path("")}) {
    SCOPED_TRACE(path);
    for (const char* command : {"rip ", "info "}) {
      const CommandResult r = run_zentrik(dir, std::string(command) + quoted(path));
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace zentrik

// `zentrik` as a user and a script run it: the built binary on real mingw-built fixtures, its
// output against golden files, its exit statuses and messages, projects through the command line,
// and runs side by side.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/golden.h"
#include "support/oracle.h"
#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

using testing::CommandResult;
using testing::TempDir;
using testing::quoted;
using testing::run_command;
using testing::run_zentrik;

std::string hex(std::uint32_t va) { return testing::hex8(va); }

std::string address_of(const std::string& exe, const std::string& symbol) {
  const auto va = testing::symbol_address(exe, symbol);
  EXPECT_TRUE(va.has_value()) << symbol << " in " << exe;
  return hex(va.value_or(0));
}

std::string fixture(const std::string& exe) { return quoted(testing::fixture_path(exe)); }

/// rip_target of datarefs.exe with every data reference processed as first guessed.
std::string rip_target_args() {
  return fixture("datarefs.exe") + " --start " + address_of("datarefs.exe", "rip_target") +
         " --auto --identifier rip_target";
}

// The string, the dword table and the function that only a pointer reaches: --auto processes all
// three, so the string and the whole table are data items and the function is traced and
// labelled.
TEST(Rip, AutoProcessesEveryKindOfDataReference) {
  TempDir dir;
  const CommandResult r = run_zentrik(dir, "rip -q " + rip_target_args());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string& s = r.out;
  const std::string scramble = "LOC_" + address_of("datarefs.exe", "scramble");
  EXPECT_NE(s.find(scramble + ": ;Ref: "), std::string::npos) << "the function behind the pointer";
  EXPECT_NE(s.find("OFFSET " + scramble), std::string::npos);
  const std::size_t banner = s.find("    db        'Zentrik data reference fixture',0\r\n");
  ASSERT_NE(banner, std::string::npos) << "the string";
  const std::string banner_label = s.substr(banner - 12, 12);
  EXPECT_NE(s.find("MOV                EBX,OFFSET " + banner_label), std::string::npos);
  // The loop reads eight of its dwords: all eight are written.
  const std::size_t table = s.find("    dd        000000003h,000000005h,000000007h,00000000Bh\r\n"
                                   "                dd        00000000Dh,000000011h,000000013h,"
                                   "000000017h\r\n");
  ASSERT_NE(table, std::string::npos) << "the dword table";
  EXPECT_NE(s.find("[EDX*4+OFFSET " + s.substr(table - 12, 12) + "]"), std::string::npos);
  EXPECT_NE(s.find("\r\nrip_target:\r\n"), std::string::npos);
  EXPECT_EQ(s.find("0004040"), std::string::npos) << "no address of the data is left as a number";
}

TEST(Rip, GoldenSourceAndModule) {
  TempDir dir;
  CommandResult r = run_zentrik(dir, "rip -q " + rip_target_args());
  ASSERT_EQ(r.status, 0) << r.err;
  testing::expect_golden("cli/golden/datarefs_rip_target.asm", r.out);
  r = run_zentrik(dir, "rip -q --module " + rip_target_args());
  ASSERT_EQ(r.status, 0) << r.err;
  testing::expect_golden("cli/golden/datarefs_rip_target_module.asm", r.out);
  // A routine that calls through the import table, and whose callees are endpoints: the module
  // declares the imported names and the untraced callees.
  std::string ends;
  for (const char* callee : {"__main", "run_program", "count_words", "reverse_copy", "fib"}) {
    ends += std::string(" --end ") + address_of("calls.exe", callee);
  }
  r = run_zentrik(dir, "rip -q --module --process " + fixture("calls.exe") + " --start " +
                           address_of("calls.exe", "main") + ends);
  ASSERT_EQ(r.status, 0) << r.err;
  testing::expect_golden("cli/golden/calls_main_module.asm", r.out);
}

/// The LOC_ labels `source` uses that no line of it defines.
std::vector<std::string> undefined_labels(const std::string& source) {
  std::set<std::string> defined;
  std::set<std::string> used;
  const std::regex label("LOC_[0-9A-F]{8}");
  std::istringstream lines(source);
  for (std::string line; std::getline(lines, line);) {
    for (auto m = std::sregex_iterator(line.begin(), line.end(), label); m != std::sregex_iterator();
         ++m) {
      const bool definition = m->position() == 0 && line.size() > 12 && line[12] == ':';
      const bool data = m->position() == 0 && !definition;  // "LOC_... DB ..." in .DATA
      (definition || data ? defined : used).insert(m->str());
    }
  }
  std::vector<std::string> missing;
  std::set_difference(used.begin(), used.end(), defined.begin(), defined.end(),
                      std::back_inserter(missing));
  return missing;
}

// An import slot that only the code traced by processing calls again: every call through it is
// named, none becomes a label that nothing defines.
TEST(Rip, ImportSlotMetByProcessingIsNamed) {
  TempDir dir;
  const CommandResult r =
      run_zentrik(dir, "rip " + fixture("imports.exe") + " --quiet --process --start " +
                           address_of("imports.exe", "defer_beep"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::regex sleep_call("CALL +Sleep\r?\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), sleep_call),
                          std::sregex_iterator()),
            2)
      << r.out;
  EXPECT_NE(r.out.find("MessageBeep"), std::string::npos) << r.out;
  EXPECT_EQ(undefined_labels(r.out), std::vector<std::string>{}) << r.out;
}

// Tables of addresses in data: processed as dword arrays, a table of function pointers and one
// of string pointers are written as labels, their targets become references of their own (the
// functions traced as code, the strings dumped), and a table of numbers that no relocation names
// stays numbers.
TEST(Rip, TablesOfAddressesInDataAreWrittenAsLabels) {
  TempDir dir;
  const std::string exe = fixture("pointer_tables.exe");
  const std::string start = " --start " + address_of("pointer_tables.exe", "use_tables");
  CommandResult r = run_zentrik(dir, "rip -q " + exe + start + " --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json first = nlohmann::json::parse(r.out);
  std::string choices;
  // The routine mentions the three tables and nothing else in data. The pointers to the
  // strings read as text themselves ("X@@"), so that table is guessed a string: choose all three.
  std::size_t tables = 0;
  for (const auto& ref : first["data_references"]) {
    if (ref["guess"]["kind"] == "code") continue;
    choices += " --choose " + ref["address"].get<std::string>() + "=dword:3";
    ++tables;
  }
  ASSERT_EQ(tables, 3u) << r.out;
  r = run_zentrik(dir, "rip -q " + exe + start + choices + " --auto");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& source = r.out;
  EXPECT_EQ(undefined_labels(source), std::vector<std::string>{}) << source;
  std::size_t label_tables = 0;
  std::size_t number_tables = 0;
  const std::regex labels3("dd +LOC_[0-9A-F]{8},LOC_[0-9A-F]{8},LOC_[0-9A-F]{8}\r?\n");
  const std::regex numbers3("dd +0[0-9A-F]{8}h,0[0-9A-F]{8}h,0[0-9A-F]{8}h\r?\n");
  for (auto m = std::sregex_iterator(source.begin(), source.end(), labels3); m != std::sregex_iterator(); ++m) {
    ++label_tables;
  }
  for (auto m = std::sregex_iterator(source.begin(), source.end(), numbers3); m != std::sregex_iterator(); ++m) {
    ++number_tables;
  }
  EXPECT_EQ(label_tables, 2u) << source;
  EXPECT_EQ(number_tables, 1u) << source;
  EXPECT_NE(source.find("000401010h,000401020h,000401030h"), std::string::npos) << source;
  for (const char* function : {"twice", "negate", "square"}) {
    EXPECT_NE(source.find("LOC_" + address_of("pointer_tables.exe", function) + ":"), std::string::npos)
        << function;
    EXPECT_NE(source.find(std::string("'") + function + "'"), std::string::npos) << function;
  }
}

TEST(Rip, LogGoesToStderrUnlessQuiet) {
  TempDir dir;
  CommandResult r = run_zentrik(dir, "rip " + rip_target_args());
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Trace complete. Found 03h datareferences.\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  r = run_zentrik(dir, "rip -q " + rip_target_args());
  EXPECT_EQ(r.err, "");
}

// A small routine: prologue, a call, a conditional jump, repeated string moves, x87, a return.
TEST(Disasm, GoldenListingOfASmallFile) {
  TempDir dir;
  const std::string file = dir.write(
      "small.bin", {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0xE8, 0x05, 0x00, 0x00, 0x00, 0x74, 0xF3,
                    0xF3, 0xA5, 0x64, 0xA1, 0x00, 0x00, 0x00, 0x00, 0xDD, 0x45, 0x08, 0xDF, 0xE0,
                    0xF0, 0x0F, 0xB1, 0x0D, 0x10, 0x20, 0x40, 0x00, 0xC9, 0xC2, 0x08, 0x00});
  const CommandResult r = run_zentrik(dir, "disasm " + quoted(file));
  ASSERT_EQ(r.status, 0) << r.err;
  testing::expect_golden("cli/golden/disasm_small.txt", r.out);
}

struct Failure {
  const char* what;
  std::string args;
  int status;
  const char* message;  ///< a part of stderr
};

// Every refusal: its exit status (1 for a job that failed, 2 for wrong usage), one message on
// stderr that names the cause, and nothing on stdout.
TEST(Rip, FailuresExitWithAStatusAndAMessage) {
  TempDir dir;
  const std::string text_file = dir.write_text("notes.txt", "not a program\n");
  const std::string calls = fixture("calls.exe");
  const std::string main_va = address_of("calls.exe", "main");
  // calls.exe relabelled as a 64-bit image: refused as such, even when raw bytes are allowed.
  std::ifstream calls_in(testing::fixture_path("calls.exe"), std::ios::binary);
  std::vector<std::uint8_t> wide((std::istreambuf_iterator<char>(calls_in)), {});
  ASSERT_GT(wide.size(), 0x200u);
  const std::uint32_t pe = wide[60] | wide[61] << 8 | wide[62] << 16 | wide[63] << 24;
  wide[pe + 4] = 0x64;
  wide[pe + 5] = 0x86;
  wide[pe + 24] = 0x0B;
  wide[pe + 25] = 0x02;
  const std::string wide_file = dir.write("wide.exe", wide);
  const Failure failures[] = {
      {"missing file", "rip " + quoted(dir.path("missing.exe")), 1, "missing.exe: Unable to open file."},
      {"not a PE", "rip " + quoted(text_file), 1, "notes.txt: not a PE file (use --raw to load it as raw bytes)"},
      {"64-bit", "rip --raw " + quoted(wide_file) + " --offset 400", 1,
       "wide.exe: Error: The PE-file is a 64-bit program (PE32+)"},
      {"64-bit info", "info " + quoted(wide_file), 1, "only 32-bit x86 programs can be traced"},
      {"raw without a start", "rip --raw " + quoted(text_file), 2, "needs --offset"},
      {"bad start", "rip " + calls + " --start 12G", 2, "'12G' is not a hexadecimal number"},
      {"nine digits", "rip " + calls + " --start 123456789", 2, "is not a hexadecimal number"},
      {"bad offset", "rip " + calls + " --offset x", 2, "'x' is not a hexadecimal number"},
      {"bad endpoint", "rip " + calls + " --end 40G000", 2, "is not a hexadecimal number"},
      {"bad choice address", "rip " + calls + " --choose 40G=code", 2, "--choose address"},
      {"bad choice kind", "rip " + calls + " --choose 401000=text", 2, "is not one of ignore"},
      {"count on code", "rip " + calls + " --choose 401000=code:4", 2, "only byte, word and dword"},
      {"count of 0", "rip " + calls + " --choose 401000=dword:0", 2, "the count must be 1 to FFFF"},
      {"count above FFFF", "rip " + calls + " --choose 401000=byte:10000", 2,
       "the count must be 1 to FFFF"},
      {"unmappable start", "rip " + calls + " --start 10", 1, "start address 10 could not be mapped"},
      {"offset in no section", "rip " + calls + " --offset 7FFFFFF", 1, "lies in no section"},
      {"unmappable endpoint", "rip " + calls + " --end 10", 1, "endpoint 10 could not be mapped"},
      {"no such reference", "rip " + calls + " --start " + main_va + " --choose 401001=code", 1,
       "00401001 is not an unprocessed data reference"},
      {"unwritable source", "rip " + calls + " -o " + quoted(dir.path("no/such/dir/x.asm")), 1,
       "the source could not be written"},
      {"unwritable module", "rip --module " + calls + " -o " + quoted(dir.path("no/such/dir/x.asm")), 1,
       "the source could not be written"},
      {"unwritable project",
       "rip " + calls + " --save-project " + quoted(dir.path("no/such/dir/x.qov")) + " -o " +
           quoted(dir.path("x.asm")),
       1, "the project could not be saved"},
      {"no command", "", 2, "A subcommand is required"},
      {"unknown command", "carve " + calls, 2, ""},
      {"unknown option", "rip " + calls + " --bogus", 2, "--bogus"},
      {"no file", "rip", 2, "FILE is required"},
      {"exclusive flags", "rip " + calls + " --process --auto", 2, "--process excludes --auto"},
      {"start and offset", "rip " + calls + " --start 401000 --offset 400", 2, "excludes"},
      {"exact layout without a module", "rip " + calls + " --exact-layout", 2, "--exact-layout requires --module"},
      {"info without file", "info", 2, "FILE is required"},
      {"info of a missing file", "info " + quoted(dir.path("missing.exe")), 1, "Unable to open file."},
      {"disasm bad count", "disasm " + calls + " --count many", 2, "--count"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    const CommandResult r = run_zentrik(dir, f.args);
    EXPECT_EQ(r.status, f.status) << r.err;
    EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    if (f.status == 1) {
      EXPECT_EQ(r.out, "");
    }
  }
  // A failed write leaves no file behind, not even a temporary one.
  EXPECT_FALSE(std::filesystem::exists(dir.path("no")));
}

TEST(Cli, HelpOfEveryCommandAndVersion) {
  TempDir dir;
  for (const char* command : {"", "rip ", "info ", "disasm "}) {
    SCOPED_TRACE(command);
    const CommandResult r = run_zentrik(dir, std::string(command) + "--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: zentrik"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  const CommandResult rip_help = run_zentrik(dir, "rip --help");
  for (const char* option : {"--start", "--offset", "--end", "--identifier", "--choose", "--process",
                             "--auto", "--module", "--exact-layout", "--output", "--save-project", "--input", "--raw",
                             "--listing", "--addresses", "--quiet"}) {
    EXPECT_NE(rip_help.out.find(option), std::string::npos) << option;
  }
  const CommandResult version = run_zentrik(dir, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("zentrik ") + ZENTRIK_VERSION + "\n");
}

// The identifier stands above the line the latest trace started from: after a project is
// reopened and traced again from the same address, and after a second trace from elsewhere.
TEST(Rip, IdentifierStaysOnTheStartLineAcrossTracesAndProjects) {
  TempDir dir;
  const std::string check = address_of("ripme.exe", "check_serial");
  const std::string main_va = address_of("ripme.exe", "main");
  const std::string project = dir.path("p.qov");
  CommandResult r = run_zentrik(dir, "rip -q " + fixture("ripme.exe") + " --start " + check +
                                         " --identifier check_serial --save-project " +
                                         quoted(project) + " -o " + quoted(dir.path("a.asm")));
  ASSERT_EQ(r.status, 0) << r.err;
  // The address of the instruction row under the identifier (a label row may come between).
  const auto identifier_above = [](const std::string& listing) {
    std::size_t at = listing.find("check_serial:\n");
    if (at == std::string::npos) return std::string("(no identifier)");
    at += 14;
    if (listing.compare(at, 4, "LOC_") == 0) at = listing.find('\n', at) + 1;
    return listing.substr(at, 8);
  };
  for (const std::string& args :
       {"rip -q " + quoted(project) + " --start " + check + " --identifier check_serial --listing --addresses",
        "rip -q " + quoted(project) + " --listing --addresses"}) {
    SCOPED_TRACE(args);
    r = run_zentrik(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(identifier_above(r.out), check) << r.out;
  }
  // A second trace from main moves the start line there.
  r = run_zentrik(dir, "rip -q " + quoted(project) + " --start " + main_va +
                           " --identifier check_serial --listing --addresses");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(identifier_above(r.out), main_va) << r.out;
}

// Save a project on the way, rip the project: the same source. When the input has moved, the
// project finds it through --input, and refuses without it.
TEST(Rip, ProjectRoundTripThroughTheCommandLine) {
  TempDir dir;
  std::filesystem::create_directory(dir.path("in"));
  const std::string input = dir.path("in/datarefs.exe");
  std::filesystem::copy_file(testing::fixture_path("datarefs.exe"), input);
  const std::string project = dir.path("rip_target.qov");
  CommandResult r = run_zentrik(
      dir, "rip -q " + quoted(input) + " --start " + address_of("datarefs.exe", "rip_target") +
               " --auto --identifier rip_target --save-project " + quoted(project));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string source = r.out;
  ASSERT_TRUE(std::filesystem::exists(project));

  r = run_zentrik(dir, "rip -q " + quoted(project));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, source);
  r = run_zentrik(dir, "rip -q --module " + quoted(project));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("PUBLIC rip_target\r\n"), std::string::npos) << "the identifier comes back";

  std::filesystem::rename(dir.path("in"), dir.path("moved"));
  r = run_zentrik(dir, "rip -q " + quoted(project));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(project), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("give its new path with --input"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  r = run_zentrik(dir, "rip -q " + quoted(project) + " --input " + quoted(dir.path("moved/datarefs.exe")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, source);
}

// Runs of a batch share nothing: two runs at the same time in the same folder write their own
// files, byte for byte the same as each other, and leave no temporary file behind.
TEST(Rip, RunsSideBySideAreIndependentAndDeterministic) {
  TempDir dir;
  const std::string args = "rip -q --module " + rip_target_args();
  std::string both;
  for (const char* n : {"1", "2"}) {
    both += quoted(ZENTRIK_CLI_PATH) + " " + args + " -o " + quoted(dir.path(std::string("out") + n + ".asm")) +
            " --save-project " + quoted(dir.path(std::string("p") + n + ".qov")) + " & ";
  }
  const CommandResult r = run_command(dir, "(" + both + "wait)");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out1 = TempDir::read(dir.path("out1.asm"));
  EXPECT_NE(out1.find("END\r\n"), std::string::npos);
  EXPECT_EQ(out1, TempDir::read(dir.path("out2.asm")));
  EXPECT_EQ(TempDir::read(dir.path("p1.qov")), TempDir::read(dir.path("p2.qov")));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path(""))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"command.err", "command.out", "out1.asm", "out2.asm",
                                             "p1.qov", "p2.qov"}));
  // And a later run on its own writes the same bytes again.
  const CommandResult again = run_zentrik(dir, args);
  EXPECT_EQ(again.out, out1);
}

// SIMD code from mingw (-msse2 -mfpmath=sse, vectorised loops) and from clang (-msse4.2, the 0F 38
// and 0F 3A maps) decodes throughout: every function traced from its symbol leaves no byte as a
// DB line and logs no stop at a byte that begins no instruction. The linker's constructor and
// destructor lists lie in .text but hold pointers: tracing one is the case that does log the stop,
// which shows that the log is read here.
constexpr const char* kClangFixtureMissing =
    "sse42.exe was not built: clang or lld-link (packages clang, lld) is not installed";

TEST(Rip, SimdFixturesDecodeThroughout) {
  const std::string kStop = "the byte there begins no instruction";
  static const std::regex kDataRow("^[A-Za-z0-9_]*:?[ \t]+DB[ \t]");
  {
    TempDir dir;
    const CommandResult r =
        run_zentrik(dir, "rip " + fixture("sse.exe") + " --start " + address_of("sse.exe", "__CTOR_LIST__"));
    EXPECT_NE(r.err.find("Trace stopped at " + address_of("sse.exe", "__CTOR_LIST__") + ": " + kStop),
              std::string::npos)
        << r.err;
  }
  const bool have_clang_fixture = std::filesystem::exists(testing::fixture_path("sse42.exe"));
  for (const std::string exe : {"sse.exe", "sse42.exe"}) {
    if (exe == "sse42.exe" && !have_clang_fixture) continue;
    std::ifstream syms(testing::fixture_path(exe.substr(0, exe.rfind('.')) + ".syms"));
    std::size_t functions = 0;
    for (std::string address, name; syms >> address >> name;) {
      if (name.ends_with("_LIST__")) continue;
      SCOPED_TRACE(exe + " " + name);
      ++functions;
      TempDir dir;
      const CommandResult r = run_zentrik(dir, "rip " + fixture(exe) + " --start " + address);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("Trace complete."), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(kStop), std::string::npos) << r.err;
      std::istringstream rows(r.out);
      for (std::string row; std::getline(rows, row);) {
        EXPECT_FALSE(std::regex_search(row, kDataRow)) << row;
      }
    }
    EXPECT_GT(functions, 10u) << exe;
  }
  ZENTRIK_REQUIRE_ORACLE(have_clang_fixture, kClangFixtureMissing);
}

}  // namespace
}  // namespace zentrik

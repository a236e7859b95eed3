// `zentrik rip --graph` and the graph in `rip --json`, on the flowgraph fixture: the SVG renders
// with a real renderer (rsvg-convert) to a PNG, the DOT names every block and edge, and the JSON
// lists the blocks and edges of the routine asked for.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/fixtures.h"
#include "support/oracle.h"
#include "support/run_cli.h"

namespace zentrik {
namespace {

using testing::fixture_path;
using testing::hex8;
using testing::quoted;
using testing::run_zentrik;
using testing::TempDir;

// Gives the symbol's address as the hex text the tests use both in command lines and in expected
// output. A symbol that isn't found becomes address 0, so the failure shows up in a later check
// and not here.
std::string address(const char* symbol) {
  return hex8(testing::symbol_address("flowgraph.exe", symbol).value_or(0));
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(RipGraph, SvgOfARoutineRendersToPng) {
  TempDir dir;
  const std::string svg = dir.path("classify.svg");
  // Tracing starts at main, while --graph-routine picks classify out of the traced routines for
  // the drawing; the listing itself is discarded.
  const auto r = run_zentrik(dir, "rip " + quoted(fixture_path("flowgraph.exe")) + " --start " +
                                      address("main") + " -q -o /dev/null --graph " + quoted(svg) +
                                      " --graph-routine " + address("classify"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = TempDir::read(svg);
  // Eight blocks with their rows, ten edges coloured by kind.
  EXPECT_EQ(count(text, "<g id=\"block-"), 8u);
  // The four kinds add up to the ten edges: 3 + 3 + 3 + 1. Each pattern includes the opening quote
  // of the class, so "not-taken" is not counted as "taken".
  EXPECT_EQ(count(text, "<polyline class=\"taken\""), 3u);
  EXPECT_EQ(count(text, "<polyline class=\"not-taken\""), 3u);
  EXPECT_EQ(count(text, "<polyline class=\"unconditional\""), 3u);
  EXPECT_EQ(count(text, "<polyline class=\"fall-through\""), 1u);
  EXPECT_NE(text.find("LOC_" + address("classify") + ":"), std::string::npos);
  EXPECT_NE(text.find("RETN"), std::string::npos);

  // Only the rendering below needs the tool, so the checks of the SVG text come first and run
  // without it.
  ZENTRIK_REQUIRE_ORACLE(testing::have_tool("rsvg-convert"), "rsvg-convert is not installed");
  const std::string png = dir.path("classify.png");
  const auto rendered = testing::run_command(dir, "rsvg-convert " + quoted(svg) + " -o " + quoted(png));
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  std::ifstream in(png, std::ios::binary);
  // Zero-filled, so a file that is missing or too short fails the comparison. A PNG begins with
  // the byte 0x89 and then the letters "PNG", hence the comparison from index 1.
  char magic[8] = {};
  in.read(magic, 8);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  EXPECT_GT(std::filesystem::file_size(png), 2000u);
}

TEST(RipGraph, DotNamesEveryBlockAndEdge) {
  TempDir dir;
  const std::string dot = dir.path("g.dot");
  // With no --graph-routine, the graph is that of the start routine, sum_to.
  const auto r = run_zentrik(dir, "rip " + quoted(fixture_path("flowgraph.exe")) + " --start " +
                                      address("sum_to") + " -q -o /dev/null --graph " + quoted(dot));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = TempDir::read(dot);
  // Searching backwards from position 0 can match only there, so this checks how the file begins.
  EXPECT_EQ(text.rfind("digraph \"LOC_" + address("sum_to") + "\" {\n", 0), 0u) << text;
  EXPECT_EQ(count(text, "[label="), 4u);
  EXPECT_EQ(count(text, " -> "), 4u);
  EXPECT_NE(text.find("b2 -> b1 [color=\"#1E9E3A\"]"), std::string::npos) << text;  // the loop
}

TEST(RipGraph, JsonListsRoutinesBlocksAndEdges) {
  TempDir dir;
  const auto r = run_zentrik(dir, "rip " + quoted(fixture_path("flowgraph.exe")) + " --start " +
                                      address("main") + " -q --json --graph-routine " +
                                      address("enter_middle"));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  const auto& routines = j["routines"];
  // The start routine must come first; enter_middle may stand anywhere in the list.
  EXPECT_EQ(routines[0], address("main"));
  EXPECT_NE(std::find(routines.begin(), routines.end(), address("enter_middle")), routines.end());
  const auto& g = j["graph"];
  EXPECT_EQ(g["routine"], address("enter_middle"));
  // The sizes are asserted before indexing, because operator[] on a const JSON array doesn't check
  // its bounds.
  ASSERT_EQ(g["blocks"].size(), 2u);
  EXPECT_EQ(g["blocks"][1]["start"], address("shared_middle"));
  ASSERT_EQ(g["edges"].size(), 1u);
  EXPECT_EQ(g["edges"][0]["kind"], "unconditional");
  // Edge ends are indices into the blocks array: block 0 leads to block 1, which starts at
  // shared_middle.
  EXPECT_EQ(g["edges"][0]["from"], 0);
  EXPECT_EQ(g["edges"][0]["to"], 1);
}

TEST(RipGraph, RefusesAnUnknownExtensionAndARoutineThatIsNone) {
  TempDir dir;
  const std::string exe = quoted(fixture_path("flowgraph.exe"));
  auto r = run_zentrik(dir, "rip " + exe + " -q -o /dev/null --graph " + quoted(dir.path("g.png")));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find(".dot or .svg"), std::string::npos) << r.err;
  // The argument is read as hex without a prefix: 401 comes back as 00000401 in the message, where
  // decimal 401 would give 00000191.
  r = run_zentrik(dir, "rip " + exe + " --start " + address("main") + " -q -o /dev/null --graph " +
                           quoted(dir.path("g.svg")) + " --graph-routine 401");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("No traced routine starts at 00000401."), std::string::npos) << r.err;
  // A refused routine must not leave a graph file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path("g.svg")));
}

}  // namespace
}  // namespace zentrik

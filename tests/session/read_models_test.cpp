// The session's read models and policies on the mingw-built fixtures: the listing's lines, their
// labels, targets and calls in virtual addresses, the image's facts, processing until nothing new
// appears, the endpoints' order, and the graphs as the front ends draw and write them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/hex.h"
#include "base/text_sink.h"
#include "session/data_dump.h"
#include "session/graph_view.h"
#include "support/engine.h"
#include "support/fixtures.h"

namespace zentrik {
namespace {

/// calls.exe traced from main.
struct TracedCalls : testing::Engine {
  // Stays 0 unless the symbol was found, the file opened and the trace succeeded, so each test
  // that relies on the trace asserts it is nonzero before reading the session.
  std::uint32_t main_va = 0;
  TracedCalls() {
    const std::optional<std::uint32_t> va = testing::symbol_address("calls.exe", "main");
    // The order matters: the address is checked before it is dereferenced, and the file is opened
    // before it is traced. GoogleTest's ASSERT macros cannot be used in a constructor, so a
    // failure just returns early and leaves main_va at 0.
    if (!va || !open(testing::fixture_path("calls.exe")) || !trace(*va)) return;
    main_va = *va;
  }
};

// With no file open, each query has to answer with its own empty value (zero, kNoLine, nullopt or
// empty text) for an address that would be plausible in a loaded image.
TEST(SessionReadModels, NothingLoadedHasNoLinesAndMapsNothing) {
  testing::Engine e;
  EXPECT_EQ(e.session.line_count(), 0u);
  EXPECT_EQ(e.session.start_line(), kNoLine);
  EXPECT_EQ(e.session.start_address(), std::nullopt);
  EXPECT_EQ(e.session.address_position(0x401000), std::nullopt);
  EXPECT_EQ(e.session.line_starting_at(0x401000), kNoLine);
  EXPECT_EQ(e.session.line_holding(0x401000), kNoLine);
  EXPECT_TRUE(e.session.line_facts().empty());
  EXPECT_EQ(data_bytes_text(e.session, 0x401000), "");
}

// Checks that address, line id and position convert into one another consistently, first for the
// start line and then for each line that line_facts returns.
TEST(SessionReadModels, LinesAreFoundByTheirAddresses) {
  TracedCalls t;
  ASSERT_NE(t.main_va, 0u);
  const Session& s = t.session;
  ASSERT_GT(s.line_count(), 0u);
  EXPECT_EQ(s.start_address(), t.main_va);
  EXPECT_EQ(s.line_starting_at(t.main_va), s.start_line());
  EXPECT_EQ(s.line_address(s.start_line()), t.main_va);

  const std::vector<Session::LineFacts> lines = s.line_facts();
  ASSERT_EQ(lines.size(), s.line_count());
  std::size_t starts = 0;
  for (const Session::LineFacts& line : lines) {
    SCOPED_TRACE(testing::hex8(line.address));
    ASSERT_FALSE(line.bytes.empty());
    const LineId id = s.line_starting_at(line.address);
    ASSERT_NE(id, kNoLine);
    EXPECT_EQ(s.line_address(id), line.address);
    EXPECT_EQ(s.position_address(s.line_position(id)), line.address);
    EXPECT_EQ(s.address_position(line.address), s.line_position(id));
    // Every byte of the instruction is held by its line; only its first starts it.
    const std::uint32_t last = line.address + static_cast<std::uint32_t>(line.bytes.size()) - 1;
    EXPECT_EQ(s.line_holding(last), id);
    // A one-byte instruction has its last byte at its own address, where a line does start, so the
    // check applies only to longer ones. A two-byte line at 0x401001 ends at 0x401002: that byte
    // is held by the line but starts none.
    if (last != line.address) {
      EXPECT_EQ(s.line_starting_at(last), kNoLine);
    }
    EXPECT_EQ(line.start, id == s.start_line());
    // Counted over the whole listing so that exactly one line can carry the start mark.
    starts += line.start ? 1 : 0;
    EXPECT_FALSE(line.text.empty());
    EXPECT_NE(line.text.front(), '\t');
    EXPECT_NE(line.text.back(), '\n');
    EXPECT_EQ(line.labelled, !line.referrers.empty());
    EXPECT_EQ(s.line_ref_count(id), line.referrers.size());
  }
  EXPECT_EQ(starts, 1u);
}

TEST(SessionReadModels, ALabelsReferrersBranchToItOrAreSwitchTablesSendingThere) {
  TracedCalls t;
  ASSERT_NE(t.main_va, 0u);
  const Session& s = t.session;
  // Where the entries of each switch table send the jump, by the table's address.
  std::map<std::uint32_t, std::set<std::uint32_t>> tables;
  // Tables hold positions while referrers are virtual addresses, so both ends are converted before
  // comparing. The set folds together entries of one table that share a target.
  for (const JumpTable& table : s.switch_tables()) {
    for (Position target : table.targets) {
      tables[s.position_address(table.table)].insert(s.position_address(target));
    }
  }
  ASSERT_FALSE(tables.empty());  // dispatch_opcode's
  std::size_t from_code = 0, from_tables = 0;
  for (const Session::LineFacts& line : s.line_facts()) {
    for (std::uint32_t referrer : line.referrers) {
      SCOPED_TRACE(testing::hex8(referrer) + " -> " + testing::hex8(line.address));
      // A referrer that starts a line is an instruction, whose target must be this line. One that
      // starts no line must be the address of a switch table.
      const LineId from = s.line_starting_at(referrer);
      if (from != kNoLine) {
        EXPECT_EQ(s.line_target(from), line.address);
        ++from_code;
      } else {
        // This has to stop the test before the next line, because operator[] would insert an empty
        // set for an unknown table.
        ASSERT_TRUE(tables.contains(referrer));
        EXPECT_TRUE(tables[referrer].contains(line.address));
        ++from_tables;
      }
    }
  }
  // Both counters must be nonzero, or the loop could pass without having exercised one of its two
  // branches.
  EXPECT_GT(from_code, 0u);
  EXPECT_GT(from_tables, 0u);
}

TEST(SessionReadModels, CallsNameTheirRoutineOrImport) {
  TracedCalls t;
  ASSERT_NE(t.main_va, 0u);
  const Session& s = t.session;
  const std::vector<std::uint32_t> routines = s.routines();
  std::size_t direct = 0, imported = 0;
  for (const Session::LineFacts& line : s.line_facts()) {
    const Session::LineCall call = s.line_call(s.line_starting_at(line.address));
    const bool is_call = line.text.starts_with("CALL");
    SCOPED_TRACE(line.text);
    // Checked in both directions: a CALL must report some kind of call, and any other instruction
    // must report None.
    EXPECT_EQ(call.kind != Session::LineCall::Kind::None, is_call);
    if (call.kind == Session::LineCall::Kind::Direct) {
      ++direct;
      EXPECT_NE(std::find(routines.begin(), routines.end(), call.target), routines.end());
    } else if (call.import != nullptr) {
      ++imported;
      EXPECT_NE(line.text.find(call.import->name), std::string::npos);
    }
  }
  EXPECT_GT(direct, 0u);
  EXPECT_GT(imported, 0u);
}

TEST(SessionReadModels, ImageFactsOfAPeAndARawFile) {
  testing::Engine pe;
  ASSERT_TRUE(pe.open(testing::fixture_path("calls.exe")));
  const Session::ImageFacts facts = pe.session.image_facts();
  EXPECT_TRUE(facts.pe);
  EXPECT_EQ(facts.entry_point, pe.session.entry_point());
  EXPECT_EQ(facts.size, pe.ws().input.image_size);
  EXPECT_EQ(facts.image_base, 0x00400000u);
  EXPECT_FALSE(facts.sections.empty());
  EXPECT_FALSE(facts.imports.empty());

  testing::Engine raw;
  // The second argument opens the file as raw bytes, so there is no PE header to supply an entry
  // point and it reads as 0, while the size is still known.
  ASSERT_TRUE(raw.open(testing::fixture_path("calls.syms"), true));
  const Session::ImageFacts raw_facts = raw.session.image_facts();
  EXPECT_FALSE(raw_facts.pe);
  EXPECT_EQ(raw_facts.entry_point, 0u);
  EXPECT_GT(raw_facts.size, 0u);
}

TEST(SessionPolicies, ProcessingUntilStableLeavesNothingNewToProcess) {
  testing::Engine e;
  const std::optional<std::uint32_t> start = testing::symbol_address("datarefs.exe", "rip_target");
  ASSERT_TRUE(start);
  ASSERT_TRUE(e.open(testing::fixture_path("datarefs.exe")));
  ASSERT_TRUE(e.trace(*start));
  ASSERT_FALSE(e.session.unprocessed_refs().empty());
  e.session.process_until_stable();
  const std::vector<std::uint32_t> left = e.session.unprocessed_refs();
  // Stable does not have to mean empty: some references may remain unprocessed. In that case one
  // more pass must leave exactly the same list.
  if (!left.empty()) {
    e.session.process();
    EXPECT_EQ(e.session.unprocessed_refs(), left);
  }
  // Nothing to process: nothing happens, not even a log line.
  testing::Engine empty;
  empty.session.process_until_stable();
  EXPECT_EQ(empty.take_log(), "");
}

TEST(SessionPolicies, EndpointsAreKeptInAddressOrder) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> kept, added, expected;
    // Index into added of the address that is refused; empty when the whole list is accepted.
    std::optional<std::size_t> refused;
  };
  // Adding sorts kept and new endpoints together and keeps duplicates, as the repeated 0x401020
  // shows. It is all or nothing: in the last case 0x10, at index 1, lies below the image base
  // 0x400000, so 0x401000 before it is not added either.
  const std::vector<Case> cases = {
      {"added", {}, {0x401020, 0x401000, 0x401020}, {0x401000, 0x401020, 0x401020}, {}},
      {"among kept ones", {0x401010, 0x401030}, {0x401020}, {0x401010, 0x401020, 0x401030}, {}},
      {"kept ones put in order", {0x401030, 0x401010}, {}, {0x401010, 0x401030}, {}},
      {"one refused", {0x401030}, {0x401000, 0x10, 0x401005}, {0x401030}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Engine e;
    ASSERT_TRUE(e.open(testing::fixture_path("calls.exe")));
    e.session.set_endpoints(c.kept);
    // Discards what opening the file logged, so the later checks see only the output of
    // add_endpoints.
    e.take_log();
    // No case expects index 99, so a refusal that failed to report its index would show up.
    std::size_t refused = 99;
    const Status added = e.session.add_endpoints(c.added, &refused);
    EXPECT_EQ(e.session.endpoints(), c.expected);
    if (c.refused) {
      EXPECT_EQ(added.kind, ErrorKind::Unmapped);
      EXPECT_EQ(refused, *c.refused);
      EXPECT_EQ(e.take_log(), added.message + "\n");
    } else {
      EXPECT_TRUE(added);
      EXPECT_EQ(e.take_log(), "");
    }
  }
}

TEST(SessionGraphs, ARoutineIsDrawnAndWritten) {
  TracedCalls t;
  ASSERT_NE(t.main_va, 0u);
  FlowGraph graph;
  ASSERT_TRUE(t.session.routine_graph(t.main_va, graph));
  GraphDrawing drawing;
  // Filled beforehand to prove that a successful drawing clears the refusal text.
  std::string refusal = "stale";
  ASSERT_TRUE(draw_routine_graph(t.session, graph, "MAIN", drawing, refusal));
  EXPECT_EQ(refusal, "");
  ASSERT_EQ(drawing.boxes.size(), graph.blocks.size());
  EXPECT_EQ(drawing.boxes[0].rows.front(), "MAIN");
  StringSink dot;
  write_routine_dot(t.session, graph, "MAIN", dot);
  EXPECT_TRUE(dot.text.starts_with("digraph"));
  EXPECT_NE(dot.text.find("MAIN"), std::string::npos);
}

TEST(SessionGraphs, AGraphOfTooManyBlocksIsRefused) {
  TracedCalls t;
  // The smallest count over the limit, and one far beyond it.
  for (const std::size_t blocks : {kMaxDrawnBlocks + 1, kMaxDrawnBlocks * 3}) {
    FlowGraph graph;
    graph.blocks.resize(blocks);
    GraphDrawing drawing;
    // Starts with one box so that the final check proves a refusal empties the drawing instead of
    // leaving old content in it.
    drawing.boxes.resize(1);
    std::string refusal;
    EXPECT_FALSE(draw_routine_graph(t.session, graph, "", drawing, refusal));
    EXPECT_EQ(refusal, string_format(msg::kGraphTooBig, static_cast<unsigned>(blocks),
                                     static_cast<unsigned>(kMaxDrawnBlocks)));
    EXPECT_TRUE(drawing.boxes.empty());
  }
}

}  // namespace
}  // namespace zentrik

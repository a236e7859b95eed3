// Control-flow graphs: blocks, edges and calls of routines traced from bytes written here and
// from the mingw-built flowgraph fixture, whose blocks are checked against a table of our own and
// against objdump's instructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <tuple>

#include "base/log_sink.h"
#include "base/le.h"
#include "support/engine.h"
#include "support/fixtures.h"
#include "support/objdump.h"
#include "support/oracle.h"
#include "support/workspace_builder.h"
#include "trace/flow_graph.h"
#include "trace/tracer.h"

namespace zentrik {
namespace {

/// An edge by block indices and kind, as the tables below write them.
using EdgeRow = std::tuple<std::uint32_t, std::uint32_t, EdgeKind>;

std::vector<EdgeRow> edge_rows(const FlowGraph& g) {
  std::vector<EdgeRow> out;
  for (const FlowEdge& e : g.edges) out.emplace_back(e.from, e.to, e.kind);
  return out;
}

std::vector<Position> block_starts(const FlowGraph& g) {
  std::vector<Position> out;
  for (const FlowBlock& b : g.blocks) out.push_back(b.start);
  return out;
}

/// A raw image holding `bytes` at 0, traced from each of `starts` in turn.
struct RawTrace {
  Workspace ws;
  StringLog log;
  RawTrace(std::vector<std::uint8_t> bytes, std::vector<Position> starts) {
    bytes.resize(std::max<std::size_t>(bytes.size(), 0x40), 0x90);
    testing::make_raw_image(ws, static_cast<std::uint32_t>(bytes.size()));
    testing::put_bytes(ws, 0, bytes);
    for (Position s : starts) trace(ws, log, s);
    ws.disasm.sort_lines_by_address();
  }
};

constexpr EdgeKind T = EdgeKind::Taken;
constexpr EdgeKind N = EdgeKind::NotTaken;
constexpr EdgeKind U = EdgeKind::Unconditional;
constexpr EdgeKind F = EdgeKind::FallThrough;
constexpr EdgeKind C = EdgeKind::Case;

struct BytesCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::vector<Position> traced_from;
  Position routine;
  std::vector<Position> blocks;
  std::vector<EdgeRow> edges;
};

/// Names the case in failure messages (instead of printing the struct's bytes).
void PrintTo(const BytesCase& c, std::ostream* out) { *out << c.name; }

class GraphOfBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(GraphOfBytes, BlocksAndEdges) {
  const BytesCase& c = GetParam();
  RawTrace t(c.bytes, c.traced_from);
  const FlowGraph g = build_flow_graph(t.ws, c.routine);
  EXPECT_EQ(block_starts(g), c.blocks);
  EXPECT_EQ(edge_rows(g), c.edges);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, GraphOfBytes,
    ::testing::Values(
        // xor eax,eax / L: inc eax / cmp eax,5 / jnz L / ret
        BytesCase{"loop", {0x31, 0xC0, 0x40, 0x83, 0xF8, 0x05, 0x75, 0xFA, 0xC3}, {0}, 0,
                  {0, 2, 8}, {{0, 1, F}, {1, 1, T}, {1, 2, N}}},
        // A call does not end its block: inc / call 10h / dec / ret, and at 10h: ret.
        BytesCase{"call stays inside",
                  {0x40, 0xE8, 0x0A, 0x00, 0x00, 0x00, 0x48, 0xC3, 0x90, 0x90, 0x90, 0x90, 0x90,
                   0x90, 0x90, 0x90, 0xC3},
                  {0}, 0, {0}, {}},
        // jz over a jmp to the end: jz 4 / jmp 5 / L4: inc / L5: ret
        BytesCase{"diamond", {0x74, 0x02, 0xEB, 0x01, 0x40, 0xC3}, {0}, 0, {0, 2, 4, 5},
                  {{0, 2, T}, {0, 1, N}, {1, 3, U}, {2, 3, F}}},
        // A routine asked for at a loop's head, the second instruction of the trace:
        // inc / L: inc / dec / jnz L / ret
        BytesCase{"entered in the middle", {0x40, 0x40, 0x48, 0x75, 0xFC, 0xC3}, {0}, 1,
                  {1, 5}, {{0, 0, T}, {0, 1, N}}},
        // The flow ends at an indirect jump that has no table: inc / jmp eax
        BytesCase{"indirect jump without table", {0x40, 0xFF, 0xE0}, {0}, 0, {0}, {}}),
    [](const ::testing::TestParamInfo<BytesCase>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST(GraphOfBytes, CallsToTracedCodeAreListedOnTheirBlock) {
  // inc / call 10h / call eax / ret, and at 10h: ret.
  RawTrace t({0x40, 0xE8, 0x0A, 0x00, 0x00, 0x00, 0xFF, 0xD0, 0xC3, 0x90, 0x90, 0x90, 0x90, 0x90,
              0x90, 0x90, 0xC3},
             {0});
  const FlowGraph g = build_flow_graph(t.ws, 0);
  ASSERT_EQ(g.blocks.size(), 1u);
  ASSERT_EQ(g.blocks[0].calls.size(), 1u);
  EXPECT_EQ(g.blocks[0].calls[0].site, 1u);
  EXPECT_EQ(g.blocks[0].calls[0].target, 0x10u);
  EXPECT_EQ(routine_starts(t.ws, 0), (std::vector<Position>{0, 0x10}));
}

TEST(GraphOfBytes, JumpTableCasesBecomeCaseEdgesWithTheirNumbers) {
  // jmp eax / case 0: inc eax, ret / cases 1 and 2: dec eax, ret. The cases were traced on
  // their own, as a jump-table trace would.
  RawTrace t({0xFF, 0xE0, 0x40, 0xC3, 0x48, 0xC3}, {0, 2, 4});
  const JumpTables tables{{0, {{2, {0}}, {4, {1, 2}}}}};
  const FlowGraph g = build_flow_graph(t.ws, 0, tables);
  EXPECT_EQ(block_starts(g), (std::vector<Position>{0, 2, 4}));
  EXPECT_EQ(edge_rows(g), (std::vector<EdgeRow>{{0, 1, C}, {0, 2, C}}));
  ASSERT_EQ(g.edges.size(), 2u);
  EXPECT_EQ(g.edges[0].cases, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(g.edges[1].cases, (std::vector<std::uint32_t>{1, 2}));
  // Without the table the jump ends the routine.
  EXPECT_EQ(build_flow_graph(t.ws, 0).blocks.size(), 1u);
}

TEST(GraphOfBytes, EdgeToUntracedCodeHasNoBlock) {
  // jz 5 / ret ... with an endpoint at 5: the taken edge leads nowhere in the graph.
  Workspace ws;
  StringLog log;
  testing::make_raw_image(ws, 0x40);
  testing::put_bytes(ws, 0, {0x74, 0x03, 0xC3, 0x90, 0x90, 0xC3});
  ws.endpoints.append(5);
  trace(ws, log, 0);
  const FlowGraph g = build_flow_graph(ws, 0);
  ASSERT_EQ(g.edges.size(), 2u);
  EXPECT_EQ(g.edges[0].kind, T);
  EXPECT_EQ(g.edges[0].to, kNoBlock);
  EXPECT_EQ(g.edges[0].target, 5u);
  EXPECT_EQ(g.edges[1].kind, N);
  EXPECT_EQ(g.edges[1].to, 1u);
}

TEST(GraphOfBytes, NoGraphWhereNoLineStarts) {
  RawTrace t({0x40, 0xC3}, {0});
  EXPECT_TRUE(build_flow_graph(t.ws, 0x20).blocks.empty());
}

// --- The flowgraph fixture ---------------------------------------------------------------------

struct FixtureRoutine {
  const char* symbol;
  std::size_t blocks;
  std::vector<EdgeRow> edges;
};

/// The shapes of the fixture's routines at -O0, read from its source: blocks in address order.
const FixtureRoutine kRoutines[] = {
    // entry (jmp to the test) / body (falls into the test) / test (jl body) / exit
    {"sum_to", 4, {{0, 2, U}, {1, 2, F}, {2, 1, T}, {2, 3, N}}},
    // a > 0 / b > 0 / a > b / r = 1 / r = 2 / r = 3 / r = 4 (falls into the join) / join
    {"classify", 8,
     {{0, 6, T}, {0, 1, N}, {1, 5, T}, {1, 2, N}, {2, 4, T}, {2, 3, N}, {3, 7, U}, {4, 7, U},
      {5, 7, U}, {6, 7, F}}},
    // jumps into shared_owner's middle
    {"enter_middle", 2, {{0, 1, U}}},
    // split by enter_middle's label: the first instruction falls into the shared tail
    {"shared_owner", 2, {{0, 1, F}}},
};

class FlowgraphFixture : public ::testing::Test {
protected:
  void SetUp() override {
    exe_ = testing::fixture_path(exe_name());
    ZENTRIK_REQUIRE_ORACLE(std::filesystem::exists(exe_), "fixture not built: " << exe_);
    code_ = testing::objdump(exe_);
    ZENTRIK_REQUIRE_ORACLE(!code_.empty(), "i686-w64-mingw32-objdump is not available");
    ASSERT_TRUE(engine_.open(exe_)) << engine_.take_log();
    ASSERT_TRUE(engine_.trace(address("main"))) << engine_.take_log();
  }

  virtual std::string exe_name() const { return "flowgraph.exe"; }

  std::uint32_t address(const char* symbol) {
    const auto va = testing::symbol_address(exe_name(), symbol);
    EXPECT_TRUE(va) << symbol;
    return va.value_or(0);
  }
  const Workspace& ws() const { return engine_.ws(); }
  std::uint32_t va(Position p) const { return ws().position_to_va(p); }

  /// Every block is a run of objdump's instructions whose last one says where the edges go.
  void check_against_objdump(const FlowGraph& g, const JumpTables& tables = {}) {
    for (std::uint32_t b = 0; b < g.blocks.size(); ++b) {
      const FlowBlock& block = g.blocks[b];
      std::uint32_t at = va(block.start);
      testing::Instruction last;
      for (LineId id : block.lines) {
        ASSERT_EQ(va(ws().disasm.line(id).address), at);
        const auto it = code_.find(at);
        ASSERT_NE(it, code_.end()) << std::hex << at << " is no instruction start for objdump";
        last = it->second;
        at += last.length;
      }
      EXPECT_EQ(va(block.end), at);
      std::vector<std::pair<EdgeKind, std::uint32_t>> expected;
      std::uint32_t target = 0;
      // A direct target is an address ("4015dd <_sum_to+0x20>"), not a register or memory.
      const bool direct = !last.operands.empty() &&
                          std::isdigit(static_cast<unsigned char>(last.operands[0])) != 0 &&
                          std::sscanf(last.operands.c_str(), "%x", &target) == 1;
      if (last.mnemonic == "jmp" && direct) {
        expected.emplace_back(U, target);
      } else if (last.mnemonic == "jmp") {
        for (const JumpTableCases& t : tables) {
          if (va(t.site) != at - last.length) continue;
          for (const JumpTableTarget& c : t.targets) expected.emplace_back(C, va(c.target));
        }
      } else if (last.mnemonic[0] == 'j' || last.mnemonic.rfind("loop", 0) == 0) {
        ASSERT_TRUE(direct) << last.mnemonic << " " << last.operands;
        expected.emplace_back(T, target);
        expected.emplace_back(N, at);
      } else if (last.mnemonic != "ret") {
        expected.emplace_back(F, at);  // the block ends before a label
      }
      std::vector<std::pair<EdgeKind, std::uint32_t>> actual;
      for (const FlowEdge& e : g.edges) {
        if (e.from == b) actual.emplace_back(e.kind, va(e.target));
      }
      EXPECT_EQ(actual, expected) << "block at " << std::hex << va(block.start);
    }
  }

  std::string exe_;
  std::map<std::uint32_t, testing::Instruction> code_;
  testing::Engine engine_;
};

TEST_F(FlowgraphFixture, RoutinesHaveTheBlocksAndEdgesOfTheirSource) {
  for (const FixtureRoutine& r : kRoutines) {
    SCOPED_TRACE(r.symbol);
    FlowGraph g;
    ASSERT_TRUE(engine_.session.routine_graph(address(r.symbol), g));
    EXPECT_EQ(va(g.entry), address(r.symbol));
    EXPECT_EQ(g.blocks.size(), r.blocks);
    // Block 0 is the entry, the others follow in address order.
    for (std::size_t b = 2; b < g.blocks.size(); ++b) {
      EXPECT_LT(g.blocks[b - 1].start, g.blocks[b].start);
    }
    EXPECT_EQ(edge_rows(g), r.edges);
    check_against_objdump(g);
  }
}

TEST_F(FlowgraphFixture, SharedTailBelongsToBothRoutines) {
  FlowGraph owner, enter;
  ASSERT_TRUE(engine_.session.routine_graph(address("shared_owner"), owner));
  ASSERT_TRUE(engine_.session.routine_graph(address("enter_middle"), enter));
  EXPECT_EQ(va(owner.blocks[1].start), address("shared_middle"));
  EXPECT_EQ(va(enter.blocks[1].start), address("shared_middle"));
  // A line belongs to the first routine in the listing's order that holds it: after the start
  // the call targets follow by address, and shared_owner lies lower.
  EXPECT_EQ(engine_.session.routine_holding(address("shared_middle")), address("shared_owner"));
  EXPECT_EQ(engine_.session.routine_holding(address("enter_middle")), address("enter_middle"));
}

TEST_F(FlowgraphFixture, RoutinesOfTheListingAreTheStartAndEveryTracedCallTarget) {
  const std::vector<std::uint32_t> routines = engine_.session.routines();
  ASSERT_FALSE(routines.empty());
  EXPECT_EQ(routines.front(), address("main"));
  for (const char* name : {"sum_to", "classify", "dispatch", "shared_owner", "enter_middle"}) {
    EXPECT_NE(std::find(routines.begin(), routines.end(), address(name)), routines.end()) << name;
  }
  FlowGraph main_graph;
  ASSERT_TRUE(engine_.session.routine_graph(address("main"), main_graph));
  std::set<std::uint32_t> called;
  for (const FlowBlock& b : main_graph.blocks) {
    for (const BlockCall& c : b.calls) called.insert(va(c.target));
  }
  for (const char* name : {"sum_to", "classify", "dispatch", "shared_owner", "enter_middle"}) {
    EXPECT_TRUE(called.contains(address(name))) << name;
  }
  EXPECT_EQ(engine_.session.routine_holding(address("classify") + 6), address("classify"));
  FlowGraph none;
  EXPECT_EQ(engine_.session.routine_graph(address("classify") + 2, none).kind,
            ErrorKind::NotRoutine);
}

/// A switch of eight cases (0 to 7) and a default, and the edges besides the case edges, by
/// block index: block 0 is the bound check, block `jump` the indirect jump.
struct SwitchCase {
  const char* exe;
  std::size_t blocks;
  std::uint32_t jump;
  std::vector<EdgeRow> other_edges;
};

void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.exe; }

class SwitchTable : public FlowgraphFixture, public ::testing::WithParamInterface<SwitchCase> {
protected:
  std::string exe_name() const override { return GetParam().exe; }
};

TEST_P(SwitchTable, FedAsCasesGivesOneCaseEdgePerTarget) {
  const SwitchCase& c = GetParam();
  const std::uint32_t dispatch = address("dispatch");
  // objdump's reading of the table: at -O0 the address added to the scaled case number before
  // a JMP through a register, at -O2 the displacement of the JMP through the table itself.
  std::uint32_t table = 0, jump = 0;
  for (auto it = code_.lower_bound(dispatch); it != code_.end() && jump == 0; ++it) {
    const testing::Instruction& in = it->second;
    if (in.mnemonic == "add" && in.operands.rfind("eax,0x", 0) == 0) {
      table = static_cast<std::uint32_t>(std::stoul(in.operands.substr(4), nullptr, 16));
    }
    if (in.mnemonic != "jmp") continue;
    if (in.operands == "eax") jump = it->first;
    const std::size_t plus = in.operands.find("*4+0x");
    if (in.operands.rfind("DWORD PTR [", 0) == 0 && plus != std::string::npos) {
      table = static_cast<std::uint32_t>(std::stoul(in.operands.substr(plus + 3), nullptr, 16));
      jump = it->first;
    }
  }
  ASSERT_NE(table, 0u);
  ASSERT_NE(jump, 0u);
  const Position table_at = *ws().va_to_position(table);
  JumpTableCases cases{*ws().va_to_position(jump), {}};
  for (std::uint32_t i = 0; i < 8; ++i) {
    const std::uint32_t target = load32(ws().input.image.data() + table_at + 4 * i);
    cases.targets.push_back({*ws().va_to_position(target), {i}});
    // The jump-table trace stands in for the tracer's own: each case is traced from its target.
    ASSERT_TRUE(engine_.trace(target));
  }
  // The trace found this table itself; its cases give the graph without anything fed.
  FlowGraph found;
  ASSERT_NE(ws().jump_tables.jump_table_at_site(cases.site), nullptr);
  ASSERT_TRUE(engine_.session.routine_graph(dispatch, found));
  engine_.session.set_jump_tables({cases});

  FlowGraph g;
  ASSERT_TRUE(engine_.session.routine_graph(dispatch, g));
  EXPECT_EQ(edge_rows(found), edge_rows(g));
  ASSERT_EQ(g.blocks.size(), c.blocks);
  EXPECT_EQ(va(g.blocks[c.jump].end) - jump, code_.at(jump).length);
  // The edges in their order: the bound check's, then the jump's cases in table order, then
  // the rest.
  std::vector<EdgeRow> expected(c.other_edges.begin(), c.other_edges.begin() + 2);
  for (const JumpTableTarget& t : cases.targets) {
    expected.emplace_back(c.jump, g.block_holding(t.target), C);
  }
  expected.insert(expected.end(), c.other_edges.begin() + 2, c.other_edges.end());
  EXPECT_EQ(edge_rows(g), expected);
  for (std::uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(g.blocks[g.edges[2 + k].to].start, cases.targets[k].target);
    EXPECT_EQ(g.edges[2 + k].cases, (std::vector<std::uint32_t>{k}));
  }
  check_against_objdump(g, {cases});
}

std::vector<EdgeRow> o0_other_edges() {
  // bound check / indirect jump / eight cases that jump to the join / default (falls into the
  // join) / join
  std::vector<EdgeRow> edges{{0, 10, T}, {0, 1, N}};
  for (std::uint32_t k = 0; k < 8; ++k) edges.emplace_back(2 + k, 11, U);
  edges.emplace_back(10, 11, F);
  return edges;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SwitchTable,
    ::testing::Values(SwitchCase{"flowgraph.exe", 12, 1, o0_other_edges()},
                      // bound check / indirect jump / eight cases that return / the default in
                      // the cold part, after them
                      SwitchCase{"flowgraph_o2.exe", 11, 1, {{0, 10, T}, {0, 1, N}}}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) {
      return std::string(info.param.exe).substr(0, std::string(info.param.exe).find('.'));
    });

}  // namespace
}  // namespace zentrik

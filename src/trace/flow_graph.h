// A routine's control-flow graph, read from the disassembly database and the decoder's record of
// each traced line: basic blocks, the edges between them, and the calls each block makes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "database/workspace.h"

namespace zentrik {

/// One target of an indirect jump through a table, and the case numbers that select it.
struct JumpTableTarget {
  Position target = 0;
  std::vector<std::uint32_t> cases;  ///< ascending
};

/// The cases of one indirect jump: the site is the position of the JMP through the table.
struct JumpTableCases {
  Position site = 0;
  std::vector<JumpTableTarget> targets;
};

/// Every jump table the graph builder knows of. An indirect jump without an entry here ends its
/// block with no edge, as any indirect jump does.
using JumpTables = std::vector<JumpTableCases>;

/// The cases of every switch table the traces found, each target once with its case numbers.
JumpTables jump_table_cases(const JumpTableList& list);

/// How the flow goes from one block to the next.
enum class EdgeKind : std::uint8_t {
  Taken,          ///< the target of a conditional jump or a loop
  NotTaken,       ///< the instruction after a conditional jump or a loop
  Unconditional,  ///< a direct JMP
  FallThrough,    ///< the next instruction, which begins a block of its own (a label)
  Case,           ///< a target of a jump table
};

/// The word for an edge kind in the outputs: "taken", "not-taken", "unconditional",
/// "fall-through", "case".
const char* edge_kind_name(EdgeKind kind);

inline constexpr std::uint32_t kNoBlock = 0xFFFFFFFFu;

/// A direct call from a block to traced code.
struct BlockCall {
  Position site = 0;    ///< the CALL instruction
  Position target = 0;  ///< where it goes; a traced line starts there
};

/// A run of traced lines that the flow enters only at its first and leaves only at its last.
struct FlowBlock {
  Position start = 0;         ///< first byte of the first line
  Position end = 0;           ///< the byte after the last line
  std::vector<LineId> lines;  ///< in address order, contiguous
  std::vector<BlockCall> calls;
};

/// An edge between two blocks of one graph; `to` is kNoBlock when the target is no traced line
/// start (an endpoint, code outside the trace): `target` still says where the flow goes.
struct FlowEdge {
  std::uint32_t from = 0;
  std::uint32_t to = kNoBlock;
  Position target = 0;
  EdgeKind kind = EdgeKind::FallThrough;
  std::vector<std::uint32_t> cases;  ///< the case numbers of a Case edge, ascending
};

/// The blocks reachable from a routine's start without following calls. Block 0 holds the start;
/// the rest are in address order. Edges are grouped by their source block, in block order, and
/// within a block in the order: taken or jump or cases, then not-taken or fall-through.
struct FlowGraph {
  Position entry = 0;
  std::vector<FlowBlock> blocks;
  std::vector<FlowEdge> edges;

  /// The block whose bytes hold `position`, or kNoBlock.
  std::uint32_t block_holding(Position position) const;
};

/// The graph of the routine that starts at `start`; empty (no blocks) when no traced line starts
/// there. Block starts: the routine's start, every line that carries a label, every branch or
/// case target, and the line after a jump, a conditional jump, a loop or a return. Facts come
/// from re-decoding each line's bytes, never from its text.
FlowGraph build_flow_graph(const Workspace& ws, Position start, const JumpTables& tables = {});

/// The starts of the listing's routines, each once, in this order: `first` when it is given and
/// a traced line starts there, the trace's start line, then every traced direct-call target in
/// address order.
std::vector<Position> routine_starts(const Workspace& ws, std::optional<Position> first = {});

/// Which routine each traced line belongs to: the first routine in `starts` whose graph reaches
/// it. Built once for a listing, then asked for every line the listing shows.
class RoutineMap {
public:
  RoutineMap() = default;
  RoutineMap(const Workspace& ws, const std::vector<Position>& starts, const JumpTables& tables);

  /// The start of the routine that holds the line starting at `position`, if any.
  std::optional<Position> routine_of(Position position) const;
  const std::vector<Position>& starts() const { return starts_; }

private:
  std::vector<Position> starts_;
  /// (line start, index into starts_) sorted by line start.
  std::vector<std::pair<Position, std::uint32_t>> owner_;
};

}  // namespace zentrik

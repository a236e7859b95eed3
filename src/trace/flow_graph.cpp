#include "trace/flow_graph.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "decoder/decode_step.h"

namespace zentrik {

const char* edge_kind_name(EdgeKind kind) {
  switch (kind) {
    case EdgeKind::Taken: return "taken";
    case EdgeKind::NotTaken: return "not-taken";
    case EdgeKind::Unconditional: return "unconditional";
    case EdgeKind::FallThrough: return "fall-through";
    case EdgeKind::Case: return "case";
  }
  return "fall-through";
}

std::uint32_t FlowGraph::block_holding(Position position) const {
  for (std::uint32_t i = 0; i < blocks.size(); ++i) {
    const FlowBlock& b = blocks[i];
    if (position < b.start || position >= b.end) continue;
    return i;
  }
  return kNoBlock;
}

namespace {

/// What the graph needs to know of one traced line, from its record and a fresh decode.
struct LineFacts {
  LineId id = kNoLine;
  Position start = 0;
  std::uint32_t length = 0;
  FlowKind flow = FlowKind::Next;
  Position target = 0;
};

/// Re-decodes traced lines: the database keeps each line's text, not its record.
class LineReader {
public:
  explicit LineReader(const Workspace& ws) : ws_(ws), code_(ws.input.code()) {}

  /// The facts of the traced line that starts at `position`, or nothing when none starts there.
  std::optional<LineFacts> at(Position position) {
    const LineId id = ws_.disasm.line_starting_at(position);
    if (id == kNoLine) return std::nullopt;
    const DisasmLine& line = ws_.disasm.line(id);
    if (line.length == 0) return std::nullopt;
    LineFacts f;
    f.id = id;
    f.start = position;
    f.length = line.length;
    const std::uint32_t length = decode_step(state_, sink_, code_, position, text_);
    const DecodedInstruction& record = state_.instruction;
    // A line whose bytes no longer decode to its length (a byte cut off at the image's end,
    // kept as data) goes on to the next line like any data byte.
    f.flow = length == line.length ? record.flow : FlowKind::Undecodable;
    f.target = record.target;
    return f;
  }

private:
  const Workspace& ws_;
  CodeBytes code_;
  DecoderState state_;  // no data-reference hook: nothing is collected again
  DiscardingBranchSink sink_;
  char text_[kLineTextSize];
};

/// Where the flow goes after one line, in the order the edges are listed.
struct Successor {
  Position target = 0;
  EdgeKind kind = EdgeKind::FallThrough;
  const std::vector<std::uint32_t>* cases = nullptr;
};

/// Whether the line ends its block whatever follows it.
bool ends_block(FlowKind flow) {
  switch (flow) {
    case FlowKind::DirectJump:
    case FlowKind::ConditionalJump:
    case FlowKind::Loop:
    case FlowKind::IndirectOrFarJump:
    case FlowKind::Return: return true;
    case FlowKind::Next:
    case FlowKind::DirectCall:
    case FlowKind::IndirectOrFarCall:
    case FlowKind::Undecodable: return false;
  }
  return false;
}

/// The successors of a line; the straight successor (the next line) is not included for lines
/// that do not end their block.
void branch_successors(const LineFacts& f, const JumpTableCases* table,
                       std::vector<Successor>& out) {
  out.clear();
  const Position next = f.start + f.length;
  switch (f.flow) {
    case FlowKind::DirectJump: out.push_back({f.target, EdgeKind::Unconditional}); break;
    case FlowKind::ConditionalJump:
    case FlowKind::Loop:
      out.push_back({f.target, EdgeKind::Taken});
      out.push_back({next, EdgeKind::NotTaken});
      break;
    case FlowKind::IndirectOrFarJump:
      if (table != nullptr) {
        for (const JumpTableTarget& t : table->targets) {
          out.push_back({t.target, EdgeKind::Case, &t.cases});
        }
      }
      break;
    case FlowKind::Return:
    case FlowKind::Next:
    case FlowKind::DirectCall:
    case FlowKind::IndirectOrFarCall:
    case FlowKind::Undecodable: break;
  }
}

}  // namespace

FlowGraph build_flow_graph(const Workspace& ws, Position start, const JumpTables& tables) {
  FlowGraph graph;
  graph.entry = start;
  std::unordered_map<Position, const JumpTableCases*> table_at;
  for (const JumpTableCases& t : tables) table_at.emplace(t.site, &t);
  const auto table_of = [&](Position site) -> const JumpTableCases* {
    const auto it = table_at.find(site);
    return it == table_at.end() ? nullptr : it->second;
  };

  // Every line reachable from the start without following calls, and where blocks begin.
  LineReader reader(ws);
  std::map<Position, LineFacts> reached;
  std::set<Position> leaders{start};
  std::vector<Position> work{start};
  std::vector<Successor> successors;
  while (!work.empty()) {
    const Position at = work.back();
    work.pop_back();
    if (reached.contains(at)) continue;
    const std::optional<LineFacts> f = reader.at(at);
    if (!f) continue;
    reached.emplace(at, *f);
    if (ws.disasm.line(f->id).ref_count != 0) leaders.insert(at);  // a label in the listing
    const Position next = at + f->length;
    if (ends_block(f->flow)) {
      leaders.insert(next);
      branch_successors(*f, table_of(at), successors);
      for (const Successor& s : successors) {
        leaders.insert(s.target);
        work.push_back(s.target);
      }
    } else {
      work.push_back(next);
    }
  }
  if (!reached.contains(start)) return graph;

  // Blocks: runs of contiguous reached lines, cut at every leader and after every line that
  // ends its block. The start's block comes first, the rest in address order.
  std::vector<FlowBlock> blocks;
  std::unordered_map<Position, std::uint32_t> block_of_start;
  for (auto it = reached.begin(); it != reached.end(); ++it) {
    const LineFacts& f = it->second;
    const bool joins =
        !blocks.empty() && blocks.back().end == f.start && !leaders.contains(f.start);
    if (!joins) {
      block_of_start.emplace(f.start, static_cast<std::uint32_t>(blocks.size()));
      blocks.push_back({f.start, f.start, {}, {}});
    }
    FlowBlock& b = blocks.back();
    b.lines.push_back(f.id);
    b.end = f.start + f.length;
    if (f.flow == FlowKind::DirectCall && reader.at(f.target)) {
      b.calls.push_back({f.start, f.target});
    }
    // A line that ends its block made the next line a leader in the walk above.
  }

  // Block 0 is the start's; the order of the others stays by address.
  const std::uint32_t first = block_of_start.at(start);
  std::vector<std::uint32_t> order;
  order.push_back(first);
  for (std::uint32_t i = 0; i < blocks.size(); ++i) {
    if (i != first) order.push_back(i);
  }
  std::vector<std::uint32_t> new_index(blocks.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) new_index[order[i]] = i;
  for (std::uint32_t i : order) graph.blocks.push_back(std::move(blocks[i]));
  const auto block_starting = [&](Position p) -> std::uint32_t {
    const auto it = block_of_start.find(p);
    return it == block_of_start.end() ? kNoBlock : new_index[it->second];
  };

  for (std::uint32_t b = 0; b < graph.blocks.size(); ++b) {
    const FlowBlock& block = graph.blocks[b];
    const LineFacts& last = reached.at(ws.disasm.line(block.lines.back()).address);
    if (ends_block(last.flow)) {
      branch_successors(last, table_of(last.start), successors);
    } else {
      successors.clear();
      // The block ends before a label, or where the traced code ends (an endpoint, a byte that
      // began no instruction): only a reached next line is an edge.
      if (reached.contains(block.end)) successors.push_back({block.end, EdgeKind::FallThrough});
    }
    for (const Successor& s : successors) {
      FlowEdge e;
      e.from = b;
      e.to = block_starting(s.target);
      e.target = s.target;
      e.kind = s.kind;
      if (s.cases != nullptr) e.cases = *s.cases;
      graph.edges.push_back(std::move(e));
    }
  }
  return graph;
}

std::vector<Position> routine_starts(const Workspace& ws, std::optional<Position> first) {
  std::vector<Position> out;
  std::set<Position> seen;
  LineReader reader(ws);
  const auto add = [&](Position p) {
    if (seen.contains(p) || !reader.at(p)) return;
    seen.insert(p);
    out.push_back(p);
  };
  if (first) add(*first);
  if (ws.disasm.trace_start_line != kNoLine)
    add(ws.disasm.line(ws.disasm.trace_start_line).address);
  std::set<Position> targets;
  ws.disasm.for_each_line([&](LineId id) {
    const DisasmLine& line = ws.disasm.line(id);
    const std::optional<LineFacts> f = reader.at(line.address);
    if (f && f->flow == FlowKind::DirectCall) targets.insert(f->target);
  });
  for (Position p : targets) add(p);
  return out;
}

RoutineMap::RoutineMap(const Workspace& ws, const std::vector<Position>& starts,
                       const JumpTables& tables)
    : starts_(starts) {
  std::map<Position, std::uint32_t> owner;
  for (std::uint32_t r = 0; r < starts.size(); ++r) {
    const FlowGraph g = build_flow_graph(ws, starts[r], tables);
    for (const FlowBlock& b : g.blocks) {
      for (LineId id : b.lines) owner.emplace(ws.disasm.line(id).address, r);
    }
  }
  owner_.assign(owner.begin(), owner.end());
}

std::optional<Position> RoutineMap::routine_of(Position position) const {
  const auto it = std::lower_bound(
      owner_.begin(), owner_.end(), position,
      [](const std::pair<Position, std::uint32_t>& e, Position p) { return e.first < p; });
  if (it == owner_.end() || it->first != position) return std::nullopt;
  return starts_[it->second];
}

JumpTables jump_table_cases(const JumpTableList& list) {
  JumpTables out;
  out.reserve(list.tables().size());
  for (const JumpTable& table : list.tables()) {
    JumpTableCases cases;
    cases.site = table.site;
    // Targets in the order of their first case, each with all of its cases.
    std::map<Position, std::size_t> slot_of;
    for (std::size_t n = 0; n < table.case_count(); ++n) {
      const Position target = table.case_target(n);
      const auto [it, added] = slot_of.emplace(target, cases.targets.size());
      if (added) cases.targets.push_back({target, {}});
      cases.targets[it->second].cases.push_back(static_cast<std::uint32_t>(n));
    }
    out.push_back(std::move(cases));
  }
  return out;
}

}  // namespace zentrik

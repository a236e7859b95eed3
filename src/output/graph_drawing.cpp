/*
 * Turns a flow graph into boxes and arrows with coordinates, in two phases. First each block's
 * listing text is split into rows, and the row count and longest row fix the size of its box. The
 * layout then sees only those sizes and the edges between blocks, and its positions and paths are
 * copied back by index. Boxes, layout nodes and graph blocks therefore share one numbering, while
 * arrows need a map back to their graph edges.
 */
#include "output/graph_drawing.h"

#include <algorithm>

#include "base/hex.h"
#include "output/listing_writer.h"

namespace zentrik {

std::string expand_tabs(std::string_view row) {
  std::string out;
  for (char c : row) {
    if (c == '\t') {
      // Adds a space before testing, so a tab already at a multiple of eight still moves on: "ab"
      // grows to 8 columns, 8 characters grow to 16.
      do out += ' ';
      while (out.size() % 8 != 0);
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> block_rows(const Workspace& ws, const FlowBlock& block,
                                    std::string_view identifier,
                                    std::vector<std::uint32_t>* instruction_rows) {
  std::vector<std::string> rows;
  std::string text;
  // Each line's label and instruction rows as the listing lays them out; the identifier stands
  // above the start line as the box's own row, without the listing's colon.
  const auto take = [&](std::size_t from, std::size_t to) {
    // A row is taken only when its newline is found; text after the last newline in the range is
    // dropped.
    const std::string_view part = std::string_view(text).substr(from, to - from);
    for (std::size_t begin = 0, end = part.find('\n'); end != std::string_view::npos;
         begin = end + 1, end = part.find('\n', begin)) {
      rows.push_back(expand_tabs(part.substr(begin, end - begin)));
    }
  };
  for (LineId id : block.lines) {
    if (!identifier.empty() && id == ws.disasm.trace_start_line) rows.emplace_back(identifier);
    text.clear();
    const LineBlockRows parts = append_line_block(text, ws, id, {}, false, "\n");
    take(parts.labels, parts.instruction);
    // The label rows are already in, so the current size is the index the instruction's first row
    // is about to get.
    if (instruction_rows != nullptr)
      instruction_rows->push_back(static_cast<std::uint32_t>(rows.size()));
    take(parts.instruction, parts.end);
  }
  return rows;
}

std::string case_label(const FlowEdge& edge) {
  std::string out;
  for (std::uint32_t c : edge.cases) {
    if (!out.empty()) out += ", ";
    out += string_format("%X", c);
  }
  return out;
}

GraphDrawing draw_flow_graph(const Workspace& ws, const FlowGraph& graph,
                             std::string_view identifier, const TextMetrics& metrics) {
  GraphDrawing d;
  std::vector<LayoutNode> nodes;
  for (std::uint32_t b = 0; b < graph.blocks.size(); ++b) {
    GraphBox box;
    box.block = b;
    box.rows = block_rows(ws, graph.blocks[b], identifier, &box.instruction_rows);
    // Needs a block with at least one line.
    const LineId first = graph.blocks[b].lines.front();
    const std::uint32_t va = ws.position_to_va(ws.disasm.line(first).address);
    if (!identifier.empty() && first == ws.disasm.trace_start_line) {
      box.name = std::string(identifier);
    } else {
      box.name = string_format(ws.disasm.line(first).ref_count != 0 ? "LOC_%08X" : "%08X", va);
    }
    std::size_t columns = 0;
    for (const std::string& row : box.rows) columns = std::max(columns, row.size());
    // With the default metrics, 20 columns and 3 rows give 20 * 7.2 + 12 = 156 by 3 * 14 + 12 =
    // 54.
    box.width = static_cast<double>(columns) * metrics.char_width + 2 * metrics.padding;
    box.height = static_cast<double>(box.rows.size()) * metrics.line_height + 2 * metrics.padding;
    nodes.push_back(LayoutNode{box.width, box.height});
    d.boxes.push_back(std::move(box));
  }
  std::vector<LayoutEdge> edges;
  std::vector<std::uint32_t> edge_of;
  for (std::uint32_t e = 0; e < graph.edges.size(); ++e) {
    const FlowEdge& edge = graph.edges[e];
    // The layout uses both ends as node indices, so an edge without a target block must not reach
    // it.
    if (edge.to == kNoBlock) continue;
    edges.push_back({edge.from, edge.to});
    // With graph edge 1 skipped, edge_of is {0, 2}, and layout path 1 belongs to graph edge 2.
    edge_of.push_back(e);
  }
  // Block 0 is the root: the search for cycle-closing edges starts there, which decides the edges
  // routed back upwards.
  const GraphLayout layout = layout_layered(nodes, edges, 0);
  for (std::uint32_t b = 0; b < d.boxes.size(); ++b) {
    d.boxes[b].x = layout.positions[b].x;
    d.boxes[b].y = layout.positions[b].y;
  }
  for (std::uint32_t i = 0; i < edges.size(); ++i) {
    const FlowEdge& edge = graph.edges[edge_of[i]];
    d.arrows.push_back({edge_of[i], edge.kind, layout.paths[i], case_label(edge)});
  }
  d.width = layout.width;
  d.height = layout.height;
  return d;
}

}  // namespace zentrik

// A routine's graph ready to draw: each block as a box of listing rows at its place, each edge as
// an arrow of its kind. The SVG writer and the dialog's view draw the same picture from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/graph_layout.h"
#include "trace/flow_graph.h"

namespace zentrik {

/// The most blocks a graph is laid out with; a bigger routine is refused, not drawn.
inline constexpr std::size_t kMaxDrawnBlocks = 5000;

/// How big the text of a box is.
struct TextMetrics {
  double char_width = 7.2;  ///< one character of the fixed-pitch font
  double line_height = 14;  ///< one row
  double padding = 6;       ///< between a box's border and its text
};

/// A block's box: its rows exactly as the listing shows them (tabs expanded to eight columns).
struct GraphBox {
  std::uint32_t block = 0;
  double x = 0, y = 0, width = 0, height = 0;
  std::vector<std::string> rows;
  /// The row of each line's instruction (the rows above it are its identifier and label rows).
  std::vector<std::uint32_t> instruction_rows;
  /// What names the block where its rows are too small to read: the identifier above its first
  /// line, else that line's label (LOC_<address>), else its address in 8 hex digits.
  std::string name;
};

struct GraphArrow {
  std::uint32_t edge = 0;
  EdgeKind kind = EdgeKind::FallThrough;
  std::vector<LayoutPoint> points;
  /// The case numbers of a case edge, in hex ("1, 3, 7"); empty otherwise.
  std::string label;
};

struct GraphDrawing {
  std::vector<GraphBox> boxes;     ///< in block order
  std::vector<GraphArrow> arrows;  ///< for the edges between blocks of the graph
  double width = 0;
  double height = 0;
};

/// The listing rows of one block: for each line the identifier row (for the trace's start line
/// when `identifier` is not empty), its label rows and its instruction row.
std::vector<std::string> block_rows(const Workspace& ws, const FlowBlock& block,
                                    std::string_view identifier,
                                    std::vector<std::uint32_t>* instruction_rows = nullptr);

/// Expands the tabs of a listing row to the next multiple of eight columns.
std::string expand_tabs(std::string_view row);

/// The case numbers of an edge as its label: upper-case hex, comma separated.
std::string case_label(const FlowEdge& edge);

/// Lays out and sizes the graph; edges to code outside the graph are left out.
GraphDrawing draw_flow_graph(const Workspace& ws, const FlowGraph& graph,
                             std::string_view identifier, const TextMetrics& metrics = {});

}  // namespace zentrik

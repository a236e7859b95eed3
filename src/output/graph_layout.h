// A layered drawing of a directed graph: nodes in ranks from the root down, few crossings between
// neighbouring ranks, forward edges as polylines through the ranks they cross, and edges that go
// back up (the loops) routed around the nodes on the right.
#pragma once

#include <cstdint>
#include <vector>

namespace zentrik {

struct LayoutPoint {
  double x = 0;
  double y = 0;
};

/// A node's size; the layout gives it a place.
struct LayoutNode {
  double width = 0;
  double height = 0;
};

struct LayoutEdge {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};

/// Spacing of the layout.
struct LayoutSpacing {
  double node_gap = 24;    ///< between neighbours of one rank
  double rank_gap = 56;    ///< between the bottom of one rank and the top of the next
  double lane_gap = 10;    ///< between the lanes of edges routed around on the right
  double margin = 16;      ///< around the whole drawing
  double dummy_width = 8;  ///< room an edge takes where it crosses a rank
};

struct GraphLayout {
  /// Top-left corner of each node.
  std::vector<LayoutPoint> positions;
  /// Each edge as a polyline from the source's border to the target's top, in edge order.
  std::vector<std::vector<LayoutPoint>> paths;
  /// The rank of each node (0 for the root).
  std::vector<std::uint32_t> ranks;
  /// Whether each edge goes back up (or to its own node) and was routed around.
  std::vector<bool> back;
  /// Crossings between the segments of neighbouring ranks in the order chosen (edges routed
  /// around are not counted).
  std::uint64_t crossings = 0;
  double width = 0;
  double height = 0;
};

/// Lays out the graph with nodes ranked by the longest path from `root` after the edges that
/// close a cycle are set aside. Nodes the root does not reach are ranked from their own depth
/// first search, after it. Edge endpoints must name nodes.
GraphLayout layout_layered(const std::vector<LayoutNode>& nodes,
                           const std::vector<LayoutEdge>& edges, std::uint32_t root = 0,
                           const LayoutSpacing& spacing = {});

}  // namespace zentrik

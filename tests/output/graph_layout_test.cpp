// The layered layout on small graphs: ranks follow the edges, boxes of a rank do not overlap,
// forward edges run downwards from the source's bottom to the target's top, loop edges go around
// on the right, and the crossings left are counted.
#include <gtest/gtest.h>

#include <algorithm>

#include "output/graph_layout.h"

namespace zentrik {
namespace {

struct LayoutCase {
  const char* name;
  std::uint32_t nodes;
  std::vector<LayoutEdge> edges;
  std::vector<std::uint32_t> ranks;
  std::uint64_t crossings;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class Layered : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layered, RanksPlacesAndPaths) {
  const LayoutCase& c = GetParam();
  std::vector<LayoutNode> nodes;
  for (std::uint32_t i = 0; i < c.nodes; ++i) nodes.push_back({60.0 + 10 * i, 20.0 + 5 * (i % 3)});
  const LayoutSpacing spacing;
  const GraphLayout g = layout_layered(nodes, c.edges, 0, spacing);
  EXPECT_EQ(g.ranks, c.ranks);
  EXPECT_EQ(g.crossings, c.crossings);

  // No two boxes overlap, and every box lies inside the drawing.
  for (std::uint32_t a = 0; a < c.nodes; ++a) {
    const LayoutPoint& p = g.positions[a];
    EXPECT_GE(p.x, 0);
    EXPECT_GE(p.y, 0);
    EXPECT_LE(p.x + nodes[a].width, g.width);
    EXPECT_LE(p.y + nodes[a].height, g.height);
    for (std::uint32_t b = a + 1; b < c.nodes; ++b) {
      const LayoutPoint& q = g.positions[b];
      const bool apart = p.x + nodes[a].width + spacing.node_gap <= q.x + 0.001 ||
                         q.x + nodes[b].width + spacing.node_gap <= p.x + 0.001 ||
                         p.y + nodes[a].height <= q.y || q.y + nodes[b].height <= p.y;
      EXPECT_TRUE(apart) << a << " and " << b;
    }
  }
  for (std::size_t e = 0; e < c.edges.size(); ++e) {
    const auto& path = g.paths[e];
    const LayoutEdge& edge = c.edges[e];
    ASSERT_GE(path.size(), 2u);
    EXPECT_DOUBLE_EQ(path.front().y, g.positions[edge.from].y + nodes[edge.from].height);
    EXPECT_DOUBLE_EQ(path.back().y, g.positions[edge.to].y);
    if (!g.back[e]) {
      for (std::size_t i = 1; i < path.size(); ++i) EXPECT_GE(path[i].y, path[i - 1].y) << e;
    } else {
      // Around on the right of both ends.
      double lane = 0;
      for (const LayoutPoint& p : path) lane = std::max(lane, p.x);
      EXPECT_GE(lane, g.positions[edge.from].x + nodes[edge.from].width);
      EXPECT_GE(lane, g.positions[edge.to].x + nodes[edge.to].width);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, Layered,
    ::testing::Values(
        LayoutCase{"chain", 3, {{0, 1}, {1, 2}}, {0, 1, 2}, 0},
        LayoutCase{"diamond", 4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, {0, 1, 1, 2}, 0},
        // A loop: 2 -> 1 closes it and is routed around; ranks follow the longest path.
        LayoutCase{"loop", 4, {{0, 1}, {1, 2}, {2, 1}, {2, 3}}, {0, 1, 2, 3}, 0},
        LayoutCase{"self loop", 2, {{0, 0}, {0, 1}}, {0, 1}, 0},
        // A long edge from 0 to 3 passes ranks 1 and 2 through dummies.
        LayoutCase{"long edge", 4, {{0, 1}, {1, 2}, {2, 3}, {0, 3}}, {0, 1, 2, 3}, 0},
        // Two nodes that both lead to the same two: one crossing whatever the order.
        LayoutCase{"one crossing", 5, {{0, 1}, {0, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}},
                   {0, 1, 1, 2, 2}, 1}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST(Layered, EmptyGraphHasNoPlaces) {
  const GraphLayout g = layout_layered({}, {});
  EXPECT_TRUE(g.positions.empty());
}

}  // namespace
}  // namespace zentrik

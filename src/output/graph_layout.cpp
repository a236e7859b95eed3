#include "output/graph_layout.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace zentrik {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

/// The graph the ordering works on: the real nodes followed by one dummy node for every rank a
/// forward edge crosses, and segments only between neighbouring ranks.
struct RankedGraph {
  std::vector<std::uint32_t> rank;  ///< per node, real and dummy
  std::vector<double> width;
  std::vector<std::vector<std::uint32_t>> up;     ///< neighbours one rank above
  std::vector<std::vector<std::uint32_t>> down;   ///< neighbours one rank below
  std::vector<std::vector<std::uint32_t>> order;  ///< nodes of each rank, left to right
  std::vector<std::uint32_t> pos;                 ///< index of each node in its rank's order
  /// The chain of nodes each forward edge passes: source, dummies, target. Empty for back edges.
  std::vector<std::vector<std::uint32_t>> chain;
};

/// Marks the edges that close a cycle in a depth-first search from the root, then from every
/// node not yet reached (in index order). A self-loop is one of them.
std::vector<bool> find_back_edges(std::uint32_t n, const std::vector<LayoutEdge>& edges,
                                  std::uint32_t root) {
  std::vector<std::vector<std::uint32_t>> out(n);
  for (std::uint32_t e = 0; e < edges.size(); ++e) out[edges[e].from].push_back(e);
  std::vector<bool> back(edges.size(), false);
  std::vector<std::uint8_t> state(n, 0);  // 0 new, 1 on the search path, 2 done
  struct Frame {
    std::uint32_t node;
    std::uint32_t next;  ///< index into out[node]
  };
  std::vector<Frame> stack;
  const auto search = [&](std::uint32_t from) {
    if (state[from] != 0) return;
    state[from] = 1;
    stack.push_back({from, 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == out[f.node].size()) {
        state[f.node] = 2;
        stack.pop_back();
        continue;
      }
      const std::uint32_t e = out[f.node][f.next++];
      const std::uint32_t to = edges[e].to;
      if (state[to] == 1) {
        back[e] = true;
      } else if (state[to] == 0) {
        state[to] = 1;
        stack.push_back({to, 0});
      }
    }
  };
  if (root < n) search(root);
  for (std::uint32_t v = 0; v < n; ++v) search(v);
  return back;
}

/// Longest-path ranks over the forward edges: every edge goes down at least one rank.
std::vector<std::uint32_t> longest_path_ranks(std::uint32_t n, const std::vector<LayoutEdge>& edges,
                                              const std::vector<bool>& back) {
  std::vector<std::vector<std::uint32_t>> out(n);
  std::vector<std::uint32_t> indegree(n, 0);
  for (std::uint32_t e = 0; e < edges.size(); ++e) {
    if (back[e]) continue;
    out[edges[e].from].push_back(edges[e].to);
    ++indegree[edges[e].to];
  }
  std::vector<std::uint32_t> rank(n, 0);
  std::vector<std::uint32_t> ready;
  for (std::uint32_t v = 0; v < n; ++v) {
    if (indegree[v] == 0) ready.push_back(v);
  }
  while (!ready.empty()) {
    const std::uint32_t v = ready.back();
    ready.pop_back();
    for (std::uint32_t w : out[v]) {
      rank[w] = std::max(rank[w], rank[v] + 1);
      if (--indegree[w] == 0) ready.push_back(w);
    }
  }
  return rank;
}

/// Crossings between rank r and r + 1: the inversions among the segments sorted by their upper
/// end, counted by their lower end with a Fenwick tree.
std::uint64_t crossings_below(const RankedGraph& g, std::uint32_t r) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;
  for (std::uint32_t v : g.order[r]) {
    for (std::uint32_t w : g.down[v]) segments.emplace_back(g.pos[v], g.pos[w]);
  }
  std::sort(segments.begin(), segments.end());
  const std::size_t size = g.order[r + 1].size() + 1;
  std::vector<std::uint32_t> tree(size, 0);
  std::uint64_t count = 0;
  std::uint32_t seen = 0;
  for (const auto& s : segments) {
    // Segments already seen whose lower end lies right of this one's cross it.
    std::uint32_t not_greater = 0;
    for (std::size_t i = s.second + 1; i > 0; i -= i & (~i + 1)) not_greater += tree[i];
    count += seen - not_greater;
    for (std::size_t i = s.second + 1; i < size; i += i & (~i + 1)) ++tree[i];
    ++seen;
  }
  return count;
}

std::uint64_t total_crossings(const RankedGraph& g) {
  std::uint64_t sum = 0;
  for (std::uint32_t r = 0; r + 1 < g.order.size(); ++r) sum += crossings_below(g, r);
  return sum;
}

/// Reorders one rank by the mean position of each node's neighbours in the rank it looks at;
/// a node without such neighbours keeps its place.
void reorder_rank(RankedGraph& g, std::uint32_t r, bool by_upper) {
  std::vector<std::uint32_t>& nodes = g.order[r];
  std::vector<std::pair<double, std::uint32_t>> keyed;
  keyed.reserve(nodes.size());
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const std::vector<std::uint32_t>& nb = by_upper ? g.up[nodes[i]] : g.down[nodes[i]];
    double key = i;
    if (!nb.empty()) {
      double sum = 0;
      for (std::uint32_t w : nb) sum += g.pos[w];
      key = sum / static_cast<double>(nb.size());
    }
    keyed.emplace_back(key, nodes[i]);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::uint32_t i = 0; i < keyed.size(); ++i) {
    nodes[i] = keyed[i].second;
    g.pos[nodes[i]] = i;
  }
}

/// Places one rank's nodes as near their wanted left edges as the order and the gaps allow: the
/// mean of a packing from the left and one from the right, which keeps both order and gaps.
void place_rank(const std::vector<std::uint32_t>& nodes, const std::vector<double>& width,
                const std::vector<double>& wanted, double gap, std::vector<double>& x) {
  const std::size_t n = nodes.size();
  std::vector<double> left(n), right(n);
  for (std::size_t i = 0; i < n; ++i) {
    left[i] = wanted[i];
    if (i > 0) left[i] = std::max(left[i], left[i - 1] + width[nodes[i - 1]] + gap);
  }
  for (std::size_t i = n; i-- > 0;) {
    right[i] = wanted[i];
    if (i + 1 < n) right[i] = std::min(right[i], right[i + 1] - gap - width[nodes[i]]);
  }
  for (std::size_t i = 0; i < n; ++i) x[nodes[i]] = (left[i] + right[i]) / 2;
}

}  // namespace

GraphLayout layout_layered(const std::vector<LayoutNode>& nodes,
                           const std::vector<LayoutEdge>& edges, std::uint32_t root,
                           const LayoutSpacing& spacing) {
  GraphLayout out;
  const std::uint32_t n = static_cast<std::uint32_t>(nodes.size());
  out.positions.resize(n);
  out.paths.resize(edges.size());
  if (n == 0) return out;

  out.back = find_back_edges(n, edges, root);
  const std::vector<std::uint32_t> real_rank = longest_path_ranks(n, edges, out.back);
  out.ranks = real_rank;

  // The ranked graph with its dummies.
  RankedGraph g;
  g.rank = real_rank;
  for (const LayoutNode& node : nodes) g.width.push_back(node.width);
  g.up.resize(n);
  g.down.resize(n);
  g.chain.resize(edges.size());
  for (std::uint32_t e = 0; e < edges.size(); ++e) {
    if (out.back[e]) continue;
    std::vector<std::uint32_t>& chain = g.chain[e];
    chain.push_back(edges[e].from);
    for (std::uint32_t r = real_rank[edges[e].from] + 1; r < real_rank[edges[e].to]; ++r) {
      chain.push_back(static_cast<std::uint32_t>(g.rank.size()));
      g.rank.push_back(r);
      g.width.push_back(spacing.dummy_width);
      g.up.emplace_back();
      g.down.emplace_back();
    }
    chain.push_back(edges[e].to);
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      g.down[chain[i]].push_back(chain[i + 1]);
      g.up[chain[i + 1]].push_back(chain[i]);
    }
  }
  const std::uint32_t total = static_cast<std::uint32_t>(g.rank.size());
  const std::uint32_t rank_count = *std::max_element(g.rank.begin(), g.rank.end()) + 1;

  // First order: a breadth-first walk down the segments from the root, so that related nodes
  // start near each other.
  g.order.assign(rank_count, {});
  g.pos.assign(total, kNone);
  {
    std::vector<std::uint32_t> queue;
    const auto visit = [&](std::uint32_t v) {
      if (g.pos[v] != kNone) return;
      g.pos[v] = static_cast<std::uint32_t>(g.order[g.rank[v]].size());
      g.order[g.rank[v]].push_back(v);
      queue.push_back(v);
    };
    visit(root < n ? root : 0);
    for (std::uint32_t start = 0; start < total; ++start) {
      visit(start);
      for (std::size_t head = 0; head < queue.size(); ++head) {
        for (std::uint32_t w : g.down[queue[head]]) visit(w);
      }
      queue.clear();
    }
  }

  // Barycentre sweeps down and up; the order with the fewest crossings is kept.
  std::uint64_t best = total_crossings(g);
  std::vector<std::vector<std::uint32_t>> best_order = g.order;
  for (int sweep = 0; sweep < 8 && best > 0; ++sweep) {
    if (sweep % 2 == 0) {
      for (std::uint32_t r = 1; r < rank_count; ++r) reorder_rank(g, r, true);
    } else {
      for (std::uint32_t r = rank_count - 1; r-- > 0;) reorder_rank(g, r, false);
    }
    const std::uint64_t now = total_crossings(g);
    if (now < best) {
      best = now;
      best_order = g.order;
    }
  }
  g.order = best_order;
  for (const auto& rank : g.order) {
    for (std::uint32_t i = 0; i < rank.size(); ++i) g.pos[rank[i]] = i;
  }
  out.crossings = best;

  // Horizontal places: packed first, then pulled towards the centres of the neighbours above,
  // then of those below, a few times over.
  std::vector<double> x(total, 0);
  for (const auto& rank : g.order) {
    double at = 0;
    for (std::uint32_t v : rank) {
      x[v] = at;
      at += g.width[v] + spacing.node_gap;
    }
  }
  std::vector<double> wanted;
  for (int pass = 0; pass < 6; ++pass) {
    const bool by_upper = pass % 2 == 0;
    for (std::uint32_t step = 0; step < rank_count; ++step) {
      const std::uint32_t r = by_upper ? step : rank_count - 1 - step;
      const auto& rank = g.order[r];
      wanted.assign(rank.size(), 0);
      for (std::size_t i = 0; i < rank.size(); ++i) {
        const std::uint32_t v = rank[i];
        const auto& nb = by_upper ? g.up[v] : g.down[v];
        if (nb.empty()) {
          wanted[i] = x[v];
          continue;
        }
        double sum = 0;
        for (std::uint32_t w : nb) sum += x[w] + g.width[w] / 2;
        wanted[i] = sum / static_cast<double>(nb.size()) - g.width[v] / 2;
      }
      place_rank(rank, g.width, wanted, spacing.node_gap, x);
    }
  }
  double min_x = std::numeric_limits<double>::max();
  for (std::uint32_t v = 0; v < total; ++v) min_x = std::min(min_x, x[v]);
  for (double& value : x) value += spacing.margin - min_x;

  // Vertical places: each rank as tall as its tallest node.
  std::vector<double> rank_height(rank_count, 0);
  for (std::uint32_t v = 0; v < n; ++v) {
    rank_height[real_rank[v]] = std::max(rank_height[real_rank[v]], nodes[v].height);
  }
  // Room above the first rank for the back edges that come into it from above.
  const double turn = spacing.rank_gap / 3;
  std::vector<double> rank_top(rank_count, spacing.margin + turn);
  for (std::uint32_t r = 1; r < rank_count; ++r) {
    rank_top[r] = rank_top[r - 1] + rank_height[r - 1] + spacing.rank_gap;
  }
  for (std::uint32_t v = 0; v < n; ++v) out.positions[v] = {x[v], rank_top[real_rank[v]]};
  double right = 0;
  for (std::uint32_t v = 0; v < total; ++v) right = std::max(right, x[v] + g.width[v]);

  // Ports: the edges leaving a node spread over its bottom, those entering it over its top, in
  // the order of the nodes at their other ends; edges routed around take the right-most ports.
  std::vector<std::vector<std::pair<double, std::uint32_t>>> out_ports(n), in_ports(n);
  for (std::uint32_t e = 0; e < edges.size(); ++e) {
    const LayoutEdge& edge = edges[e];
    const auto& chain = g.chain[e];
    const double big = std::numeric_limits<double>::max();
    out_ports[edge.from].emplace_back(out.back[e] ? big : x[chain[1]], e);
    in_ports[edge.to].emplace_back(out.back[e] ? big : x[chain[chain.size() - 2]], e);
  }
  std::vector<double> out_x(edges.size()), in_x(edges.size());
  const auto spread = [&](std::uint32_t v, auto& ports, std::vector<double>& port_x) {
    std::stable_sort(ports.begin(), ports.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const double w = nodes[v].width;
    for (std::size_t i = 0; i < ports.size(); ++i) {
      port_x[ports[i].second] =
          x[v] + w * static_cast<double>(i + 1) / static_cast<double>(ports.size() + 1);
    }
  };
  for (std::uint32_t v = 0; v < n; ++v) {
    spread(v, out_ports[v], out_x);
    spread(v, in_ports[v], in_x);
  }

  // Forward edges run through their dummies; back edges leave downwards, go right to a lane
  // beyond every node of the ranks they span, up, and come in from above.
  std::vector<std::pair<double, std::pair<std::uint32_t, std::uint32_t>>> lanes_taken;
  std::vector<double> rank_right(rank_count, 0);
  for (std::uint32_t v = 0; v < total; ++v) {
    rank_right[g.rank[v]] = std::max(rank_right[g.rank[v]], x[v] + g.width[v]);
  }
  std::vector<std::uint32_t> back_order;
  for (std::uint32_t e = 0; e < edges.size(); ++e) {
    if (out.back[e]) back_order.push_back(e);
  }
  // Short loops get the inner lanes.
  std::stable_sort(back_order.begin(), back_order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return real_rank[edges[a].from] - real_rank[edges[a].to] <
           real_rank[edges[b].from] - real_rank[edges[b].to];
  });
  std::vector<double> lane_x(edges.size(), 0);
  for (std::uint32_t e : back_order) {
    const std::uint32_t top = real_rank[edges[e].to];
    const std::uint32_t bottom = real_rank[edges[e].from];
    double lane = 0;
    for (std::uint32_t r = top; r <= bottom; ++r) lane = std::max(lane, rank_right[r]);
    lane += spacing.lane_gap;
    for (const auto& [taken, span] : lanes_taken) {
      if (span.first <= bottom && top <= span.second)
        lane = std::max(lane, taken + spacing.lane_gap);
    }
    lanes_taken.push_back({lane, {top, bottom}});
    lane_x[e] = lane;
    right = std::max(right, lane);
  }
  for (std::uint32_t e = 0; e < edges.size(); ++e) {
    const LayoutEdge& edge = edges[e];
    std::vector<LayoutPoint>& path = out.paths[e];
    const double from_bottom = out.positions[edge.from].y + nodes[edge.from].height;
    const double to_top = out.positions[edge.to].y;
    path.push_back({out_x[e], from_bottom});
    if (out.back[e]) {
      path.push_back({out_x[e], from_bottom + turn});
      path.push_back({lane_x[e], from_bottom + turn});
      path.push_back({lane_x[e], to_top - turn});
      path.push_back({in_x[e], to_top - turn});
    } else {
      const auto& chain = g.chain[e];
      for (std::size_t i = 1; i + 1 < chain.size(); ++i) {
        const std::uint32_t d = chain[i];
        const double cx = x[d] + g.width[d] / 2;
        path.push_back({cx, rank_top[g.rank[d]]});
        path.push_back({cx, rank_top[g.rank[d]] + rank_height[g.rank[d]]});
      }
    }
    path.push_back({in_x[e], to_top});
  }

  out.width = right + spacing.margin;
  out.height = rank_top[rank_count - 1] + rank_height[rank_count - 1] + spacing.margin;
  return out;
}

}  // namespace zentrik

// Laying out a routine's control-flow graph: the time for routines of about 100, 1,000 and 5,000
// blocks, made of nested ifs with elses and loops, traced from their machine code. The graph is
// built once; each iteration sizes the boxes from the listing's rows and runs the layered layout,
// what the dialog's view and `rip --graph x.svg` do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "base/log_sink.h"
#include "output/graph_drawing.h"
#include "trace/tracer.h"

namespace zentrik {
namespace {

/// Writes structured machine code: straight runs, if/else diamonds and loops, nested at random.
class CodeWriter {
public:
  explicit CodeWriter(unsigned seed) : rng_(seed) {}

  /// Code of about `blocks` basic blocks, then RET.
  std::vector<std::uint8_t> routine(int blocks) {
    body(blocks, 0);
    code_.push_back(0xC3);
    return code_;
  }

private:
  void body(int blocks, int depth) {
    while (blocks > 0) {
      const int pick = static_cast<int>(rng_() % 3);
      const int inner = std::max(1, std::min(blocks, static_cast<int>(rng_() % 12) + 1));
      if (pick == 0 || depth > 12 || blocks < 4) {
        straight();
        blocks -= 1;
      } else if (pick == 1) {
        // test eax,eax / jz else / then / jmp end / else: ... / end:
        emit({0x85, 0xC0});
        const std::size_t to_else = jump({0x0F, 0x84});
        body(inner / 2, depth + 1);
        const std::size_t to_end = jump({0xE9});
        patch(to_else, code_.size());
        body(inner - inner / 2, depth + 1);
        patch(to_end, code_.size());
        blocks -= inner + 2;
      } else {
        // head: ... / cmp eax,5 / jnz head
        const std::size_t head = code_.size();
        straight();
        body(inner, depth + 1);
        emit({0x83, 0xF8, 0x05});
        patch(jump({0x0F, 0x85}), head);
        blocks -= inner + 1;
      }
    }
  }
  void straight() {
    for (unsigned i = rng_() % 6 + 1; i > 0; --i) emit({0x8B, 0x45, 0x08});  // mov eax,[ebp+8]
  }
  void emit(std::initializer_list<std::uint8_t> bytes) { code_.insert(code_.end(), bytes); }
  /// A jump with a 32-bit displacement to patch; returns the offset after it.
  std::size_t jump(std::initializer_list<std::uint8_t> opcode) {
    emit(opcode);
    emit({0, 0, 0, 0});
    return code_.size();
  }
  void patch(std::size_t after, std::size_t target) {
    const auto d = static_cast<std::int32_t>(static_cast<std::int64_t>(target) -
                                             static_cast<std::int64_t>(after));
    std::memcpy(&code_[after - 4], &d, 4);
  }

  std::mt19937 rng_;
  std::vector<std::uint8_t> code_;
};

/// A raw image of a routine of at least `blocks` blocks, traced.
struct TracedRoutine {
  Workspace ws;
  FlowGraph graph;
  explicit TracedRoutine(int blocks) {
    // The writer's count is a rough one: ask for more until the graph has enough.
    int asked = blocks;
    for (;;) {
      trace_code(CodeWriter(12345).routine(asked));
      const int got = static_cast<int>(graph.blocks.size());
      if (got >= blocks) break;
      asked = asked * blocks / std::max(1, got) + 1;
    }
  }
  void trace_code(const std::vector<std::uint8_t>& code) {
    ws.reset();
    ws.input.image.allocate(static_cast<std::uint32_t>(code.size()));
    ws.input.image_size = static_cast<std::uint32_t>(code.size());
    std::memcpy(ws.input.image.data(), code.data(), code.size());
    ws.install_raw_mode();
    ws.disasm.reset(ws.input.image_size);
    NullLog log;
    trace(ws, log, 0);
    ws.disasm.sort_lines_by_address();
    graph = build_flow_graph(ws, 0);
  }
};

void BM_GraphLayout(benchmark::State& state) {
  const TracedRoutine routine(static_cast<int>(state.range(0)));
  GraphDrawing drawing;
  for (auto _ : state) {
    drawing = draw_flow_graph(routine.ws, routine.graph, {});
    benchmark::DoNotOptimize(drawing.width);
  }
  state.counters["blocks"] = static_cast<double>(routine.graph.blocks.size());
  state.counters["edges"] = static_cast<double>(routine.graph.edges.size());
}
BENCHMARK(BM_GraphLayout)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_GraphBuild(benchmark::State& state) {
  const TracedRoutine routine(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const FlowGraph g = build_flow_graph(routine.ws, 0);
    benchmark::DoNotOptimize(g.blocks.size());
  }
  state.counters["blocks"] = static_cast<double>(routine.graph.blocks.size());
}
BENCHMARK(BM_GraphBuild)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentrik

BENCHMARK_MAIN();

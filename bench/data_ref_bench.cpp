// Data references at scale: processing (rewriting the lines of) and binding 100,000 sites, and
// scrolling a listing of a million rows.
#include <benchmark/benchmark.h>

#include <cstring>

#include "trace/data_ref_ops.h"
#include "trace/process.h"
#include "dialog/file_view.h"
#include "dialog/memory_port.h"

namespace zentrik {
namespace {

/// An in-memory PE image with `count` lines of "MOV EAX,DWORD PTR [address]", each a site of its
/// own data reference, and the listing built.
struct Listing {
  MemoryPort port;
  AppState app{port};

  explicit Listing(std::uint32_t count) {
    port.keep_log = false;
    Workspace& ws = app.ws;
    const std::uint32_t code = 0x1000;
    const std::uint32_t size = code + count * 5 + 0x1000 + count * 4;
    ws.input.image.allocate(size);
    ws.input.image_size = size;
    ws.input.image_base = 0x00400000;
    SectionInfo text{};
    text.VirtualAddress = code;
    text.VirtualSize = count * 5;
    text.Characteristics = 0x60000020;
    SectionInfo data{};
    data.VirtualAddress = code + count * 5 + 0x1000;
    data.VirtualSize = count * 4;
    data.Characteristics = 0xC0000040;
    ws.input.sections = {text, data};
    ws.install_pe_mode();
    ws.disasm.reset(size);
    char line[80];
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t va = ws.input.image_base + data.VirtualAddress + 4 * i;
      std::snprintf(line, sizeof line, "\tMOV                EAX,DWORD PTR [0%08Xh]\n", va);
      const LineId id = ws.disasm.append_line(code + 5 * i);
      ws.disasm.set_decoded(id, 5, line);
      ws.data_refs.add_data_ref_site(va, code + 5 * i + 1, DataRefDword);
    }
    ws.disasm.sort_lines_by_address();
    rebuild_file_view(app);
  }
};

void BM_ProcessAndBind(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Listing listing(count);
    state.ResumeTiming();
    bind_data_refs(listing.app.ws);
    process_data_refs(listing.app);
    benchmark::DoNotOptimize(listing.app.ws.data_refs.count_done_data_refs());
  }
  state.counters["sites/s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ScrollMillionRows(benchmark::State& state) {
  Listing listing(1000000);
  std::uint32_t row = 0;
  for (auto _ : state) {
    row = (row + 7919 * 17) % 1000000;
    scroll_file_view(listing.app, SB_THUMBTRACK, row);
    benchmark::DoNotOptimize(listing.app.ws.view.view_top_row);
  }
}

BENCHMARK(BM_ProcessAndBind)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollMillionRows)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentrik

BENCHMARK_MAIN();

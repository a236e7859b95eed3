// Tracing a large real program: traced instructions per second, per phase of Start trace, for
// programs that double in size (the big_<N>.exe fixtures built by the zentrik_big_fixtures target).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/log_sink.h"
#include "base/text_sink.h"
#include "output/listing_writer.h"
#include "trace/data_ref_ops.h"
#include "trace/input_loading.h"
#include "listing/row_layout.h"
#include "trace/tracer.h"

namespace zentrik {
namespace {

std::string big_fixture(long functions) {
  const char* dir = std::getenv("ZENTRIK_BIG_FIXTURE_DIR");
  return std::string(dir != nullptr ? dir : ZENTRIK_FIXTURE_DIR) + "/big_" +
         std::to_string(functions) + ".exe";
}

/// A loaded big fixture, ready to trace from its entry point.
struct Loaded {
  NullLog log;
  Workspace ws;
  Position entry = 0;
  bool ok = false;
  explicit Loaded(const std::string& path) {
    ok = static_cast<bool>(load_input(ws, path, {}, log));
    entry = ws.input.entry_point_rva;
  }
};

/// Gives the memory freed so far back to the system, so that the next iteration starts as a fresh
/// process does: every page it uses is new to it. Without this, whether an iteration reuses the
/// pages of the one before depends on the sizes involved and on the allocator's thresholds, and
/// small and large traces would be timed under different conditions.
void return_free_memory() { malloc_trim(0); }

/// The trace alone, from a fresh load, with the memory of a fresh process (see above).
void BM_Trace(benchmark::State& state) {
  const std::string path = big_fixture(state.range(0));
  if (!std::filesystem::exists(path)) {
    state.SkipWithError(("missing " + path + " (build the zentrik_big_fixtures target)").c_str());
    return;
  }
  std::size_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto loaded = std::make_unique<Loaded>(path);
    state.ResumeTiming();
    trace(loaded->ws, loaded->log, loaded->entry);
    state.PauseTiming();
    lines = loaded->ws.disasm.line_count();
    loaded.reset();
    return_free_memory();
    state.ResumeTiming();
  }
  state.counters["instructions"] = static_cast<double>(lines);
  state.counters["instr/s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

/// Load, trace, sort, build the listing's row map and print the listing: the whole run.
void BM_TraceAndList(benchmark::State& state) {
  const std::string path = big_fixture(state.range(0));
  if (!std::filesystem::exists(path)) {
    state.SkipWithError(("missing " + path).c_str());
    return;
  }
  std::size_t lines = 0;
  for (auto _ : state) {
    Loaded loaded(path);
    Workspace& ws = loaded.ws;
    trace(ws, loaded.log, loaded.entry);
    ws.disasm.sort_lines_by_address();
    const RowMap rows = build_row_map(ws, false);
    benchmark::DoNotOptimize(rows.row_count);
    StringSink sink;
    write_listing(ws, sink, {}, false);
    benchmark::DoNotOptimize(sink.text.data());
    lines = ws.disasm.line_count();
  }
  state.counters["instr/s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

/// What the database of a whole run holds per traced instruction, in bytes, part by part: traced,
/// sorted, import names inserted, the listing's row map built and the data-reference sites bound
/// (a run of `zentrik rip --listing`). Sizes only, so one iteration.
void BM_MemoryPerLine(benchmark::State& state) {
  const std::string path = big_fixture(state.range(0));
  if (!std::filesystem::exists(path)) {
    state.SkipWithError(("missing " + path).c_str());
    return;
  }
  for (auto _ : state) {
    Loaded loaded(path);
    Workspace& ws = loaded.ws;
    trace(ws, loaded.log, loaded.entry);
    ws.disasm.sort_lines_by_address();
    insert_import_names(ws, loaded.log);
    const RowMap rows = build_row_map(ws, false);
    bind_data_refs(ws, rows);

    const double lines = static_cast<double>(ws.disasm.line_count());
    const DisasmList::MemoryUse use = ws.disasm.memory_use();
    std::size_t sites = 0;
    for (const DataRef& ref : ws.data_refs.refs())
      sites += ref.sites.capacity() * sizeof(DataRefSite);
    // The address index of the data references: a hash node (key, value, link) and a bucket each,
    // estimated at 32 bytes.
    const std::size_t data_refs = ws.data_refs.refs().capacity() * sizeof(DataRef) + sites +
                                  ws.data_refs.count_data_refs() * 32;
    const std::size_t row_map = rows.entries.capacity() * sizeof(RowMapEntry) +
                                rows.entry_of_line.capacity() * sizeof(std::uint32_t);
    const auto per_line = [&](std::size_t bytes) { return static_cast<double>(bytes) / lines; };
    state.counters["instructions"] = lines;
    state.counters["lines_B"] = per_line(use.lines);
    state.counters["refs_B"] = per_line(use.refs);
    state.counters["texts_B"] = per_line(use.texts);
    state.counters["index_B"] = per_line(use.position_index);
    state.counters["coverage_B"] = per_line(use.coverage);
    state.counters["order_B"] = per_line(use.order);
    state.counters["row_map_B"] = per_line(row_map);
    state.counters["data_refs_B"] = per_line(data_refs);
    state.counters["image_B"] = per_line(ws.input.image_size);
    state.counters["label_refs"] = per_line(use.refs) * lines / sizeof(LabelRef);
    state.counters["data_refs"] = static_cast<double>(ws.data_refs.count_data_refs());
  }
}

BENCHMARK(BM_Trace)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_TraceAndList)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryPerLine)
    ->Arg(1250)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentrik

BENCHMARK_MAIN();

// Data references at scale: processing (rewriting the lines of) and binding 100,000 sites, and
// scrolling a listing of a million rows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/log_sink.h"
#include "dialog/control_ids.h"
#include "dialog/file_view.h"
#include "support/dialog.h"
#include "support/temp_dir.h"
#include "trace/data_ref_ops.h"
#include "trace/data_ref_processing.h"
#include "listing/row_layout.h"

namespace zentrik {
namespace {

/// An in-memory PE image with `count` lines of "MOV EAX,DWORD PTR [address]", each a site of its
/// own data reference, and the listing's rows built.
struct Listing {
  NullLog log;
  Workspace ws;
  RowMap rows;

  explicit Listing(std::uint32_t count) {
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
    install_pe_mode(ws);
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
    rows = build_row_map(ws, false);
  }
};

void BM_ProcessAndBind(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Listing listing(count);
    state.ResumeTiming();
    Workspace& ws = listing.ws;
    bind_data_refs(ws, listing.rows);
    // The Process command: the rewrites, the import names, the listing's rows again.
    process_data_refs(ws, listing.log);
    insert_import_names(ws, listing.log);
    listing.rows = build_row_map(ws, false);
    benchmark::DoNotOptimize(ws.data_refs.count_done_data_refs());
  }
  state.counters["sites/s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}

/// The dialog's listing pane over a million rows (a raw file of a million one-byte instructions,
/// traced), moved by its scroll bar's thumb.
void BM_ScrollMillionRows(benchmark::State& state) {
  constexpr std::uint32_t kRows = 1000000;
  testing::TempDir dir;
  std::vector<std::uint8_t> code(kRows, 0x90);  // NOP
  code.back() = 0xC3;                           // RETN
  testing::Dialog dialog;
  dialog.port.keep_log = false;
  if (!dialog.open(dir.write("nops.bin", code), true)) {
    state.SkipWithError("the raw file does not open");
    return;
  }
  dialog.port.set_text(IDC_FILE_OFFSET, "0");
  dialog.command(IDC_START_TRACE);
  if (dialog.app.session.rows().row_count != static_cast<std::int32_t>(kRows)) {
    state.SkipWithError("the listing does not have a million rows");
    return;
  }
  std::uint32_t row = 0;
  for (auto _ : state) {
    row = (row + 7919 * 17) % kRows;
    scroll_file_view(dialog.app, SB_THUMBTRACK, row);
    benchmark::DoNotOptimize(dialog.app.view.view_top_row);
  }
}

BENCHMARK(BM_ProcessAndBind)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollMillionRows)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentrik

BENCHMARK_MAIN();

// Finding one's way in a listing of a million rows: a search that walks the whole listing to its
// last row, and the whole listing's text as Copy takes it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dialog/control_ids.h"
#include "dialog/listing_navigation.h"
#include "support/dialog.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

constexpr std::uint32_t kRows = 1000000;

/// A raw file of a million one-byte instructions, the last a RETN, traced in the headless dialog.
struct MillionRows {
  testing::TempDir dir;
  testing::Dialog dialog;
  bool ready = false;

  MillionRows() {
    std::vector<std::uint8_t> code(kRows, 0x90);  // NOP
    code.back() = 0xC3;                           // RETN
    dialog.port.keep_log = false;
    if (!dialog.open(dir.write("nops.bin", code), true)) return;
    dialog.port.set_text(IDC_FILE_OFFSET, "0");
    dialog.command(IDC_START_TRACE);
    ready = dialog.app.session.rows().row_count == static_cast<std::int32_t>(kRows);
  }
};

/// From the top to the one RETN at the end: every row is looked at once.
void BM_FindLastOfMillionRows(benchmark::State& state) {
  MillionRows listing;
  if (!listing.ready) {
    state.SkipWithError("the listing does not have a million rows");
    return;
  }
  for (auto _ : state) {
    const auto row = find_row(listing.dialog.app, "retn", 0, true);
    benchmark::DoNotOptimize(row);
  }
}

/// The whole listing's text, as Select All and Copy take it (the question answered Yes).
void BM_CopyMillionRows(benchmark::State& state) {
  MillionRows listing;
  if (!listing.ready) {
    state.SkipWithError("the listing does not have a million rows");
    return;
  }
  listing.dialog.port.default_answer = true;
  for (auto _ : state) {
    const auto text = whole_listing_text(listing.dialog.app);
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(BM_FindLastOfMillionRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyMillionRows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentrik

BENCHMARK_MAIN();

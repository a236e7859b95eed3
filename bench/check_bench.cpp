// A check of a routine that executes ten million instructions: checksum_rounds of the checks
// fixture, a loop over a table of the image, run in the emulator with every instruction and every
// read of the image recorded and compared with what the rip carries. Reported as instructions per
// second of the whole check (mapping the image and the report included); beside it, ten million
// instructions of spin, a loop of four instructions that count in the caller's buffer, where the
// emulator's cost of every jump back weighs more.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/hex.h"
#include "base/log_sink.h"
#include "session/session.h"

namespace zentrik {
namespace {

constexpr std::uint64_t kInstructions = 10'000'000;

std::string fixture(const std::string& name) {
  return std::string(ZENTRIK_FIXTURE_DIR) + "/" + name;
}

std::optional<std::uint32_t> symbol(const std::string& name) {
  std::ifstream in(fixture("checks.syms"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    std::string address, found;
    if (row >> address >> found && found == name) return std::stoul(address, nullptr, 16);
  }
  return std::nullopt;
}

/// The fixture opened and traced from `routine`, its references processed.
struct Checked {
  NullLog log;
  Session session{log};
  CheckRequest request;
  bool ok = false;

  explicit Checked(const char* routine) {
    const std::optional<std::uint32_t> start = symbol(routine);
    OpenOptions options;
    if (!start || !session.open(fixture("checks.exe"), options) ||
        !session.trace_from_address(*start)) {
      return;
    }
    for (int round = 0; round < 4 && !session.unprocessed_refs().empty(); ++round)
      session.process();
    request.start = *start;
    request.instruction_cap = 0x4000000;
    ok = true;
  }
  /// A run with `rounds` as its argument.
  CheckReport run(std::uint32_t rounds) {
    std::string error;
    request.arguments = {*parse_check_argument("int:" + string_format("%X", rounds), error)};
    CheckReport report;
    session.check(request, report);
    return report;
  }
};

void run_bench(benchmark::State& state, const char* routine, std::optional<CheckEnd> end) {
  Checked c(routine);
  if (!c.ok) {
    state.SkipWithError("checks.exe is missing or its routine cannot be traced");
    return;
  }
  // The rounds that make ten million instructions, from a short run.
  const CheckReport probe = c.run(1000);
  const std::uint64_t per_thousand = probe.instructions;
  const auto rounds =
      static_cast<std::uint32_t>(kInstructions * 1000 / std::max<std::uint64_t>(per_thousand, 1));
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    const CheckReport report = c.run(rounds);
    if (end && report.ended != *end) {
      state.SkipWithError("the run did not end as expected");
      return;
    }
    instructions += report.instructions;
  }
  state.counters["instructions"] = benchmark::Counter(static_cast<double>(instructions) /
                                                      static_cast<double>(state.iterations()));
  state.counters["instructions_per_second"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

/// checksum_rounds: about seven instructions and one read of the image's table a round.
void BM_CheckTableLoop(benchmark::State& state) {
  run_bench(state, "checksum_rounds", CheckEnd::Return);
}

/// spin: four instructions a round that count in the caller's buffer, not the image; stopped by the
/// cap.
void BM_CheckLoopWithoutImageReads(benchmark::State& state) {
  Checked c("spin");
  if (!c.ok) {
    state.SkipWithError("checks.exe is missing or spin cannot be traced");
    return;
  }
  std::string error;
  c.request.arguments = {*parse_check_argument("buf:4", error)};
  c.request.instruction_cap = static_cast<std::uint32_t>(kInstructions);
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    CheckReport report;
    c.session.check(c.request, report);
    instructions += report.instructions;
  }
  state.counters["instructions_per_second"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_CheckTableLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CheckLoopWithoutImageReads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
}  // namespace zentrik

BENCHMARK_MAIN();

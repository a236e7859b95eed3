#!/usr/bin/env bash
# The long local fuzz run: each named target runs for a number of executions in a build with the
# coverage feedback but without the sanitizers (several times the speed), and every input the run
# kept is then replayed once in the AddressSanitizer/UndefinedBehaviorSanitizer build that CI uses,
# so that a buffer fault the fast build could not see still shows.
#   scripts/fuzz_long.sh [RUNS] [TARGET...]     (defaults 10000000, decoder loader lz project pipeline)
# Work folders and logs go to build-fuzz-long/; a crash leaves its input in build-fuzz-long/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10000000}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(decoder loader lz project pipeline)

fast=build-fuzz-long
checked=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$fast" -G Ninja -DZENTRIK_BUILD_FUZZ=ON -DZENTRIK_SANITIZE= \
  -DZENTRIK_BUILD_TESTS=OFF -DZENTRIK_BUILD_BENCH=OFF -DZENTRIK_BUILD_GUI=OFF \
  -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$fast" --target zentrik_fuzzers >&2
CC=clang CXX=clang++ cmake -S . -B "$checked" -G Ninja -DZENTRIK_BUILD_FUZZ=ON \
  -DZENTRIK_SANITIZE=address,undefined -DZENTRIK_BUILD_TESTS=OFF -DZENTRIK_BUILD_BENCH=OFF \
  -DZENTRIK_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$checked" --target zentrik_fuzzers >&2

declare -A max_len=([decoder]=12 [loader]=65536 [lz]=16384 [project]=16384 [pipeline]=65536)
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$fast/artifacts"
status=0
for target in "${targets[@]}"; do
  work="$fast/corpus/$target"
  mkdir -p "$work"
  log="$fast/$target.log"
  echo "fuzz_$target: $runs executions" >&2
  if ! "$fast/fuzz/fuzz_$target" -runs="$runs" -timeout=10 -rss_limit_mb=2048 \
      -max_len="${max_len[$target]}" -print_final_stats=1 \
      -artifact_prefix="$fast/artifacts/$target-" "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    echo "fuzz_$target failed, see $log" >&2
    tail -n 40 "$log" >&2
    status=1
    continue
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' \
    "$log" >&2 || true
  # Replay what the run kept under the sanitizers: -runs=0 executes each input once.
  if ! "$checked/fuzz/fuzz_$target" -runs=0 -timeout=30 -rss_limit_mb=2048 \
      -max_len="${max_len[$target]}" "$work" >"$fast/$target.replay.log" 2>&1; then
    echo "fuzz_$target: the sanitizer replay failed, see $fast/$target.replay.log" >&2
    tail -n 40 "$fast/$target.replay.log" >&2
    status=1
  else
    echo "fuzz_$target: $(find "$work" -type f | wc -l) kept inputs replayed clean under the sanitizers" >&2
  fi
done
exit $status

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# each one for a bounded time from its seeds in fuzz/corpus/<target>. A crash, a sanitizer report,
# a failed check, a run slower than the timeout or a memory blow-up fails the job; the input that
# did it is left in the artifact folder and printed as hex.
#   .ci/fuzz.sh [SECONDS_PER_TARGET] [BUILD_DIR]     (defaults 20, build-fuzz)
# The long runs are fuzz/fuzz_long.sh's; this one is the check every change gets. The tree is built
# at -O1 with line tables, as the sanitized test tree is (which builds in about half the time of -O2).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=${2:-build-fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DZENTRIK_WERROR=ON -DZENTRIK_BUILD_FUZZ=ON \
  -DZENTRIK_SANITIZE=address,undefined -DZENTRIK_BUILD_TESTS=OFF -DZENTRIK_BUILD_BENCH=OFF \
  -DZENTRIK_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >&2
cmake --build "$build" --target zentrik_fuzzers >&2

# The largest input each target takes: one instruction, small programs and project data.
declare -A max_len=([decoder]=12 [loader]=65536 [lz]=16384 [project]=16384 [pipeline]=65536 [check]=65536)
# The check runs programs as the pipeline takes them: it starts from the pipeline's seeds.
declare -A seeds=([check]=pipeline)
work="$build/fuzz-work"
artifacts="$build/fuzz-artifacts"
rm -rf "$work"
mkdir -p "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Leaks inside the emulator library are its own (see the file).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/.ci/lsan.supp}

failed=()
for target in decoder loader lz project pipeline check; do
  mkdir -p "$work/$target"
  log="$work/$target.log"
  echo "fuzz_$target: ${seconds}s" >&2
  # The first folder collects what the run finds; the seed folder is only read.
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="${max_len[$target]}" -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
      "$work/$target" "fuzz/corpus/${seeds[$target]:-$target}" >"$log" 2>&1; then
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" >&2 || true
  else
    failed+=("$target")
    tail -n 60 "$log" >&2
    for a in "$artifacts/$target-"*; do
      [ -f "$a" ] || continue
      echo "input $a:" >&2
      # The first kilobyte only: od is not cut off by a closed pipe, which would end the script.
      head -c 1024 "$a" | od -A x -t x1z -v >&2
    done
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing found failures in: ${failed[*]}" >&2
fi
echo "fuzz: $((6 - ${#failed[@]})) passed, ${#failed[@]} failed"
((${#failed[@]} == 0))

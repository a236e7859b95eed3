#!/usr/bin/env bash
# The long local fuzz run: each named target runs for a number of executions in a build with the
# coverage feedback but without the sanitizers (several times the speed), and every input the run
# kept is then replayed once in the AddressSanitizer/UndefinedBehaviorSanitizer build that CI uses,
# so that a buffer fault the fast build could not see still shows.
#   fuzz/fuzz_long.sh [RUNS] [TARGET...]     (defaults 10000000, decoder loader lz project pipeline;
#                                            check as well when named)
# Work folders and logs go to build-fuzz-long/; a crash leaves its input in build-fuzz-long/artifacts.
#   WORKERS=N      runs N fuzzing processes per target on one shared corpus (RUNS is their total)
#   MAX_TIME=S     also stops each process after S seconds; the log gives the executions made
# A target with fuzz/<target>_coverage_ignore.txt is built in a tree of its own that leaves the
# listed sources out of the coverage feedback.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10000000}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(decoder loader lz project pipeline)

workers=${WORKERS:-1}
max_time=${MAX_TIME:-0}
fast=build-fuzz-long
checked=build-fuzz

# The fast build of a target: build-fuzz-long, or build-fuzz-long-<target> with its ignore list.
fast_build() {
  local target=$1 dir=$fast flags=
  if [[ -f fuzz/${target}_coverage_ignore.txt ]]; then
    dir=$fast-$target
    flags="-fsanitize-coverage-ignorelist=$PWD/fuzz/${target}_coverage_ignore.txt"
  fi
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DZENTRIK_BUILD_FUZZ=ON -DZENTRIK_SANITIZE= \
    -DZENTRIK_BUILD_TESTS=OFF -DZENTRIK_BUILD_BENCH=OFF -DZENTRIK_BUILD_GUI=OFF \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$flags" >&2
  cmake --build "$dir" --target "fuzz_$target" >&2
  fast_dir[$target]=$dir
}
declare -A fast_dir
for target in "${targets[@]}"; do fast_build "$target"; done
CC=clang CXX=clang++ cmake -S . -B "$checked" -G Ninja -DZENTRIK_BUILD_FUZZ=ON \
  -DZENTRIK_SANITIZE=address,undefined -DZENTRIK_BUILD_TESTS=OFF -DZENTRIK_BUILD_BENCH=OFF \
  -DZENTRIK_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$checked" --target zentrik_fuzzers >&2

declare -A max_len=([decoder]=12 [loader]=65536 [lz]=16384 [project]=16384 [pipeline]=65536 [check]=65536)
# The check (not run by default: each execution starts an emulator) starts from the pipeline's seeds.
declare -A seeds=([check]=pipeline)
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$fast/artifacts"
status=0
for target in "${targets[@]}"; do
  work="$fast/corpus/$target"
  mkdir -p "$work"
  log="$fast/$target.log"
  echo "fuzz_$target: $runs executions in $workers process(es)" >&2
  rm -f "$log".[0-9]*
  # The running processes by process id, each with its number.
  declare -A running=()
  for ((w = 0; w < workers; ++w)); do
    # Each process gets its share of the executions (libFuzzer seeds each from the clock and its
    # process id); they share the corpus folder and pick up each other's new inputs as they go.
    share=$(((runs + workers - 1 - w) / workers))
    "${fast_dir[$target]}/fuzz/fuzz_$target" -runs="$share" -max_total_time="$max_time" \
      -timeout=10 -rss_limit_mb=2048 -max_len="${max_len[$target]}" \
      -print_final_stats=1 -artifact_prefix="$fast/artifacts/$target-" \
      "$work" "fuzz/corpus/${seeds[$target]:-$target}" >"$log.$w" 2>&1 &
    running[$!]=$w
  done
  # Wait for the processes in the order they end; the first that fails stops the others at once,
  # so a crash is reported when it happens rather than when the last process reaches its limit.
  failed=0
  while ((${#running[@]})); do
    ended=
    rc=0
    wait -n -p ended "${!running[@]}" || rc=$?
    if [[ -z $ended ]]; then
      echo "fuzz_$target: waiting for its processes failed (status $rc)" >&2
      failed=1
      break
    fi
    w=${running[$ended]}
    unset "running[$ended]"
    if ((rc)); then
      echo "fuzz_$target process $w failed (exit status $rc), see $log.$w" >&2
      tail -n 40 "$log.$w" >&2
      failed=1
      if ((${#running[@]})); then
        kill -TERM "${!running[@]}" 2>/dev/null || true
        wait "${!running[@]}" 2>/dev/null || true
        echo "fuzz_$target: the other processes were stopped" >&2
      fi
      break
    fi
  done
  if ((failed)); then
    status=1
    continue
  fi
  cat "$log".[0-9]* >"$log"
  awk -v t="$target" '/^stat::number_of_executed_units/ {n += $NF}
    /^stat::new_units_added/ {u += $NF} /^stat::average_exec_per_sec/ {r += $NF}
    END {printf "fuzz_%s: %d executions, %d new inputs, %d per second\n", t, n, u, r}' "$log" >&2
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

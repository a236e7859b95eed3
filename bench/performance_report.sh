#!/usr/bin/env bash
# The performance report in one command: builds Release (tests and dialog off), builds the big
# fixtures, runs every measurement and writes docs/performance.md with its plots
# (docs/performance.png, docs/performance_peers.png). The raw results stay in BUILD/perf/.
#
#   bench/performance_report.sh [BUILD]          BUILD defaults to build-perf
#
# Environment:
#   JOBS                     build jobs (default 2)
#   ZENTRIK_PERF_RUNS        runs of each timed program (default 7; 5 and 3 for the long ones)
#   ZENTRIK_PERF_MAX_LOAD    before each group of measurements, wait up to ZENTRIK_PERF_WAIT
#                            seconds (default 900) for the 1-minute load average to fall below this
#   ZENTRIK_PERF_QUICK=1     fewer runs and repetitions (a dry run of the whole report)
#
# Needs what the build needs, plus objdump, ZydisDisasm (zydis-tools), cstool (capstone-tool),
# md5sum, gnuplot and python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-perf}
case $build in /*) ;; *) build=$PWD/$build ;; esac
jobs=${JOBS:-2}

for tool in cmake ninja python3 objdump ZydisDisasm cstool md5sum gnuplot i686-w64-mingw32-objcopy; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 1; }
done

echo "== Release build in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZENTRIK_BUILD_TESTS=OFF -DZENTRIK_BUILD_GUI=OFF -DZENTRIK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target zentrik decoder_bench trace_bench data_ref_bench project_bench

echo "== Big fixtures (about 5 minutes of compiling the first time)"
cmake --build "$build" -j "$jobs" --target zentrik_big_fixtures

echo "== Measurements"
exec python3 "$root/bench/performance_report.py" --root "$root" --build "$build" \
  --fixtures "$build/fixtures" --out "$build/perf"

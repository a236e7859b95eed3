#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer in a tree of its
# own and runs it. Any report from either sanitizer fails the test that caused it.
#   scripts/ci_sanitize.sh [BUILD_DIR]     (default build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-asan}

# Warnings are not errors here: the plain build already makes them errors, and with the
# sanitizers' checks inlined g++ 12 reports false ones (maybe-uninitialized inside std::regex,
# mismatched-new-delete for a test's own operator new).
cmake -S . -B "$build" -G Ninja -DZENTRIK_WERROR=OFF -DZENTRIK_SANITIZE=address,undefined \
  -DZENTRIK_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS= >&2
cmake --build "$build" >&2

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs the tests matching `regex` (if any) with `options` added to ASAN_OPTIONS.
run_tests() {
  local regex=$1 options=$2 count
  count=$(ctest --test-dir "$build" -N -R "$regex" | sed -n 's/^Total Tests: //p')
  [ "${count:-0}" -gt 0 ] || return 0
  ASAN_OPTIONS="$ASAN_OPTIONS$options" ctest --test-dir "$build" --output-on-failure \
    -j "$(nproc)" -R "$regex"
}

# Two kinds of test run with one check less:
#  - the out-of-memory test replaces the global operator new with malloc, which the sanitizer's
#    own new[] and aligned forms do not know: allocation/deallocation pairs are not checked there;
#  - Qt keeps some of its allocations until the process ends: leaks are not checked in the
#    dialog's tests (ctest names ending in _qt).
special='^OutOfMemory\.|_qt$'
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -E "$special"
run_tests '^OutOfMemory\.' ':alloc_dealloc_mismatch=0'
QT_QPA_PLATFORM=offscreen run_tests '_qt$' ':detect_leaks=0'

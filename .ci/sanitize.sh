#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer in a tree of its
# own and runs it. Any report from either sanitizer fails the test that caused it.
#   .ci/sanitize.sh [BUILD_DIR]     (default build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-asan}

# The PE fixtures are cross-compiled programs, the same in every tree: the plain tree's serve here
# when it has them (bootstrap.sh builds it first).
fixtures=()
plain=${ZENTRIK_BUILD_DIR:-build}
if [ -f "$plain/fixtures/ripme.exe" ]; then
  fixtures=("-DZENTRIK_FIXTURES_FROM=$(cd "$plain/fixtures" && pwd)")
fi

# Warnings are not errors here: the plain build already makes them errors, and with the
# sanitizers' checks inlined g++ 12 reports false ones (maybe-uninitialized inside std::regex,
# mismatched-new-delete for a test's own operator new).
# -O1 with line tables is what the sanitizers are meant to run at: reports keep file and line, and
# the tree builds in about half the time of -O2 -g.
cmake -S . -B "$build" -G Ninja -DZENTRIK_WERROR=OFF -DZENTRIK_SANITIZE=address,undefined \
  -DZENTRIK_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS= \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "${fixtures[@]}" >&2
cmake --build "$build" >&2

# The dialog's tests share their executable with the out-of-memory test, which replaces the global
# operator new and delete with malloc and free; the sanitizer's own nothrow and array forms then
# meet that delete, so allocation/deallocation pairs are not checked (every other check is).
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:alloc_dealloc_mismatch=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Leaks inside the emulator library are its own (see the file).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/.ci/lsan.supp}

# Qt keeps some of its allocations until the process ends: leaks are not checked in the tests of
# the main dialog and the Check form (ctest names ending in _qt: test_ui_qt, test_ui_check_qt).
# Everything else must not leak, the graph window's and the listing's Qt tests included.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -E '_qt$'
qt_tests=$(ctest --test-dir "$build" -N -R '_qt$' | sed -n 's/^Total Tests: //p')
if [ "${qt_tests:-0}" -gt 0 ]; then
  ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" QT_QPA_PLATFORM=offscreen \
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -R '_qt$'
fi

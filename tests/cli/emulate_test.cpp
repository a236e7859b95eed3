// A ripped routine runs like the original: each routine of the fixtures runs in an x86 emulator
// as the original code in its image and as the module that `zentrik rip --auto --module` writes,
// assembled with llvm-ml-16 and loaded alone far from the image (support/ripped_routine.h says
// what is compared and how).
//
// Skipped with a message when the emulator (package libunicorn-dev) or llvm-ml-16 (package
// llvm-16) is missing, failed under CI.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/ripped_routine.h"

namespace zentrik {
namespace {

#if defined(ZENTRIK_HAVE_UNICORN)

using testing::Input;
using testing::RoutineCase;
using testing::doubles;
using testing::dwords;
using testing::each_of;
using testing::expect_all_run_alike;
using testing::kAddCallback;
using testing::kCdecl;
using testing::kFastcall;
using testing::kFloat;
using testing::kInput;
using testing::kInt32;
using testing::kInt64;
using testing::kMultiplyCallback;
using testing::kStdcall;
using testing::run_routine;
using testing::text;
using testing::texts;
using testing::operator+;

// Every case of each switch and its default, and values on both sides of the range, from gcc at
// -O0 (indexing through SHL/ADD/MOV or MOV reg,[reg*4+table]) and -O2 and from clang for the
// MSVC target; every case writes a global, which the module must write at the same item.
TEST(RippedRoutineRuns, SwitchFunctions) {
  SKIP_WITHOUT_TOOLS();
  std::vector<RoutineCase> routines;
  for (const char* exe : {"switch_o0.exe", "switch_o2.exe", "switches.exe"}) {
    routines.push_back({exe, "dense_switch", kCdecl, kInt32, each_of(-2, 9, {1234})});
    routines.push_back({exe, "offset_switch", kCdecl, kInt32, each_of(18, 29, {77})});
    if (std::string(exe) != "switches.exe") {
      routines.push_back({exe, "char_switch", kCdecl, kInt32, each_of('a' - 2, 'l' + 1, {100})});
    }
  }
  routines.push_back({"calls.exe", "dispatch_opcode", kCdecl, kInt32, each_of(-1, 12, {27, 5})});
  routines.push_back({"calls.exe", "dispatch_opcode", kCdecl, kInt32, each_of(3, 3, {27, 0})});
  expect_all_run_alike(routines);
  REQUIRE_FIXTURES("switches.exe");
}

// Hand-made layouts: tables in the code section after the function, a two-level table, a table
// without a range check, back-to-back tables, and a table in data reached without a scaled index.
TEST(RippedRoutineRuns, HandMadeSwitchLayouts) {
  SKIP_WITHOUT_TOOLS();
  expect_all_run_alike({
      {"switch_layouts.exe", "two_level", kCdecl, kInt32, each_of(-1, 10, {3})},
      {"switch_layouts.exe", "text_table", kCdecl, kInt32, each_of(-1, 5, {40})},
      {"switch_layouts.exe", "unbounded", kCdecl, kInt32, each_of(0, 5)},
      {"switch_layouts.exe", "unoptimised", kCdecl, kInt32, each_of(-1, 3, {9})},
      {"switch_layouts.exe", "neighbour", kCdecl, kInt32, each_of(0, 2)},
      {"switch_layouts.exe", "adjacent", kCdecl, kInt32, each_of(0, 3)},
      {"switch_layouts.exe", "start", kCdecl, kInt32, {{}}},
  });
  REQUIRE_FIXTURES("switch_layouts.exe");
}

/// The bundled example's serial check: the valid serial of "guest", and wrong ones that fail at
/// the prefix, at a digit, at the end and at the CRC-32 (through its 256-dword table).
std::vector<Input> serials() {
  std::vector<Input> inputs;
  for (const char* serial : {"ZK-C097A467", "ZK-C097A466", "XK-C097A467", "ZK-C097G467",
                             "ZK-C097A4671", "ZK-"}) {
    inputs.push_back({{kInput, kInput + 16}, texts({"guest", serial})});
  }
  return inputs;
}

// Data the routine reads from tables: a dword table indexed in a loop and a string (and a
// function reached only through a pointer stored in a local); the bundled example's serial
// check over a CRC-32 table of 256 dwords and two strings; constants of 16 bytes read by SSE
// code, a table of constants, pushed addresses of strings and functions, and results written
// into globals (report, and report_all, which calls it and sum_table). Every table is taken as
// first guessed: as far as the code reading it bounds its index.
TEST(RippedRoutineRuns, RoutinesWithDataTables) {
  SKIP_WITHOUT_TOOLS();
  expect_all_run_alike({
      {"datarefs.exe", "rip_target", kCdecl, kInt32, {{{0}}, {{1}}, {{0xDEADBEEF}}}},
      {"ripme.exe", "check_serial", kCdecl, kInt32, serials()},
      {"pushes.exe", "report", kCdecl, kInt32,
       {{{kInput, 0xFFFFFF85u, kInput + 16}, texts({"delta", " mm"})}}},
      // sum_table's SSE constants among items of other sizes keep their 16-byte alignment.
      {"pushes.exe", "report_all", kCdecl, kInt32, {{{}}}},
  });
  REQUIRE_FIXTURES("pushes.exe");
}

// The evidence of a check, adopted: a table chosen a single dword (the weights, the CRC-32
// table) is read past its end by the runs, adopting widens it as far as they read, and the module
// ripped from the project the check saved runs like the original on the same inputs.
TEST(RippedRoutineRuns, AfterAdoptingACheck) {
  SKIP_WITHOUT_TOOLS();
  expect_all_run_alike({
      {"datarefs.exe", "rip_target", kCdecl, kInt32, {{{0}}, {{1}}, {{0xDEADBEEF}}}, "dword", nullptr,
       "", "--arg int:0 --run int:1 --run int:DEADBEEF"},
      {"ripme.exe", "check_serial", kCdecl, kInt32, serials(), "dword", nullptr, "",
       "--arg str:guest --arg str:ZK-C097A467 --run 'str:guest str:ZK-C097A466'"},
  });
}

// Recursion: fib calls itself twice per level; run_program calls the switch through a loop over
// the caller's buffer, which reaches fib from one case.
TEST(RippedRoutineRuns, Recursion) {
  SKIP_WITHOUT_TOOLS();
  expect_all_run_alike({
      {"calls.exe", "fib", kCdecl, kInt32, each_of(0, 3)},
      {"calls.exe", "fib", kCdecl, kInt32, {{{15}}, {{0xFFFFFFFF}}}},
      {"calls.exe", "run_program", kCdecl, kInt32,
       {{{kInput, 12}, dwords({0, 2, 6, 11, 9, 4, 1, 10, 5, 3, 7, 8})}, {{kInput, 0}}}},
      {"calls.exe", "count_words", kCdecl, kInt32,
       {{{kInput}, text("  the quick\tbrown\nfox  jumps ")}, {{kInput}, text("")}}},
  });
}

// 64-bit results in EDX:EAX, from multiplication, shifts and the compiler's division helpers, and
// 64-bit stores into the caller's buffer.
TEST(RippedRoutineRuns, SixtyFourBitResults) {
  SKIP_WITHOUT_TOOLS();
  expect_all_run_alike({
      {"wide.exe", "mul_wide", kCdecl, kInt64, {{{0xFFFFFFFF, 0xFFFFFFF0}}, {{3, 5}}}},
      {"wide.exe", "mix64", kCdecl, kInt64,
       {{{0x89ABCDEF, 0x01234567, 0xFFFFFFF0, 0xFFFFFFFF}}, {{1, 0, 2, 0}}}},
      {"wide.exe", "udiv64", kCdecl, kInt64,
       {{{0x00000000, 0x00000100, 7, 0}}, {{0xFFFFFFFF, 0xFFFFFFFF, 0x12345, 3}},
        {{5, 0, 0, 0}}}},
      {"wide.exe", "fill_squares", kCdecl, kInt32, {{{kInput, 5}}}},
  });
}

// Each calling convention the fixtures have: cdecl (everywhere above), stdcall (the callee
// removes its arguments) and fastcall (ECX, EDX, then the stack), from gcc and from clang for
// the MSVC target, with a callback of the caller's for the fastcall fold.
TEST(RippedRoutineRuns, CallingConventions) {
  SKIP_WITHOUT_TOOLS();
  const std::vector<std::uint8_t> table = dwords({2, 3, 5, 7, 11, 13, 17, 19});
  expect_all_run_alike({
      {"wide.exe", "sum_std@8", kStdcall, kInt64, {{{kInput, 8}, table}, {{kInput, 0}, table}}},
      {"wide.exe", "@hash_fast@8", kFastcall, kInt64,
       {{{kInput, 11}, text("Orlex rips!")}, {{kInput, 0}}}},
      {"wide.exe", "@clamp_fast@12", kFastcall, kInt32,
       {{{5, 2, 9}}, {{0xFFFFFFFF, 2, 9}}, {{12, 2, 9}}}},
      // Its 16-byte SSE constants as first guessed: four dwords each.
      {"pushes.exe", "sum_table@8", kStdcall, kInt32, {{{kInput, 8}, table}, {{kInput, 5}, table}}},
      {"pushes.exe", "@fold@12", kFastcall, kInt32,
       {{{kInput, 8, kAddCallback}, table}, {{kInput, 4, kMultiplyCallback}, table}}},
      {"pushes.exe", "apply", kCdecl, kInt32, {{{kMultiplyCallback, 6, 7}}}},
  });
  REQUIRE_FIXTURES("pushes.exe");
}

// x87 code: results on the x87 stack (compared as 80 bits, with the stack's depth), conversions
// under a changed control word, comparisons, a table of double coefficients (chosen whole), and
// a long double mean of the caller's doubles stored into a global as a tbyte (first guessed as
// the three dwords the store writes).
TEST(RippedRoutineRuns, FloatingPointResults) {
  SKIP_WITHOUT_TOOLS();
  std::vector<std::uint8_t> values;
  for (std::uint32_t d : doubles({1.5, -2.25, 1e10, 3.0})) {
    for (int b = 0; b < 4; ++b) values.push_back(static_cast<std::uint8_t>(d >> (8 * b)));
  }
  expect_all_run_alike({
      {"floats.exe", "poly_cos", kCdecl, kFloat, {{doubles({0.0})}, {doubles({0.75})}}},
      {"floats.exe", "to_fixed", kCdecl, kInt32,
       {{doubles({3.14159}) + std::vector<std::uint32_t>{16}},
        {doubles({-2.71828}) + std::vector<std::uint32_t>{8}}}},
      {"floats.exe", "from_fixed", kCdecl, kFloat, {{{0x00030000, 16}}, {{0xFFFFFF00, 4}}}},
      {"floats.exe", "clamp", kCdecl, kFloat,
       {{doubles({5.0, 0.0, 1.0})}, {doubles({-5.0, 0.0, 1.0})}, {doubles({0.5, 0.0, 1.0})}}},
      {"floats.exe", "mean_extended", kCdecl, kFloat, {{{kInput, 4}, values}, {{kInput, 0}}}},
  });
}

// The comparison catches a wrong rip: a module that still names a global by its raw address
// faults at the first access, and one whose switch cases were not traced runs differently.
TEST(RippedRoutineRuns, AWrongRipIsCaught) {
  SKIP_WITHOUT_TOOLS();
  {
    const RoutineCase raw_address = {"switch_o2.exe", "dense_switch", kCdecl, kInt32,
                                     each_of(2, 2, {5}), "ignore"};
    SCOPED_TRACE("the global left as a raw address");
    std::string difference;
    run_routine(raw_address, difference);
    EXPECT_NE(difference.find("the module faults: a write of 4 byte(s) at 00"), std::string::npos)
        << difference;
    EXPECT_NE(difference.find("unmapped, by the instruction at 2"), std::string::npos)
        << difference;
    EXPECT_NE(difference.find("(module, from 004"), std::string::npos) << difference;
  }
  {
    // Not followed as a switch, the table is a data reference; chosen one dword, it carries the
    // first case alone.
    const RoutineCase no_tables = {"switch_o2.exe", "dense_switch", kCdecl, kInt32,
                                   each_of(0, 7, {5}), "dword:1", nullptr, "--no-jump-tables"};
    SCOPED_TRACE("the cases left untraced");
    std::string difference;
    run_routine(no_tables, difference);
    EXPECT_FALSE(difference.empty());
  }
}

#else  // without the emulator

TEST(RippedRoutineRuns, NeedsTheEmulator) {
  ZENTRIK_REQUIRE_ORACLE(false, "the x86 emulator (package libunicorn-dev) is not installed");
}

#endif

}  // namespace
}  // namespace zentrik

// A ripped routine carries every byte its code reads: routines that read strings, tables and
// buffers well past their first dword, ripped with `--auto` alone (every first guess accepted, no
// choice of the user's), run in the emulator beside the original (support/ripped_routine.h says
// what is compared and how). The inputs reach the far ends of every table, so a data item that the
// module holds shorter than the original shows.
//
// Skipped with a message when the emulator (package libunicorn-dev) or llvm-ml-16 (package
// llvm-16) is missing, failed under CI.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/pe_image.h"
#include "support/ripped_routine.h"

namespace zentrik {
namespace {

#if defined(ZENTRIK_HAVE_UNICORN)

using testing::Input;
using testing::RoutineCase;
using testing::dwords;
using testing::each_of;
using testing::expect_all_run_alike;
using testing::kCdecl;
using testing::kFloat;
using testing::kInput;
using testing::kInt32;
using testing::text;
using testing::texts;

/// The fixtures built from data_extents.h: by mingw, and by clang for the MSVC target.
constexpr const char* kMingw = "data_extents.exe";
constexpr const char* kMsvc = "data_extents_msvc.exe";

// The causes of the known faults: why a module runs differently from the original today.

/// A zero-ended UTF-16LE text for the caller's buffer.
std::vector<std::uint8_t> wide_text(const std::string& s) {
  std::vector<std::uint8_t> bytes;
  for (char c : s) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

/// Every byte value once, in a scrambled order: an index that reaches the whole of a 256-entry
/// table.
std::vector<std::uint8_t> every_byte() {
  std::vector<std::uint8_t> bytes;
  for (unsigned i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 167 + 13));
  return bytes;
}

/// The bytes of floats or doubles, as an array of them is stored.
template <class Number>
std::vector<std::uint8_t> bytes_of(const std::vector<Number>& values) {
  std::vector<std::uint8_t> bytes(values.size() * sizeof(Number));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

/// One input per text of `words`, each at kInput and passed as the only argument.
std::vector<Input> each_text(const std::vector<std::string>& words,
                             std::vector<std::uint8_t> (*encode)(const std::string&) = text) {
  std::vector<Input> inputs;
  for (const std::string& word : words) inputs.push_back({{kInput}, encode(word)});
  return inputs;
}

// The routines, one table per form of data, each routine marked with its known fault where its
// rip runs differently today. The test of each form runs the routines without a mark;
// KnownExtentFaults runs the marked ones and fails once one of them runs alike.

// UTF-16LE literals, formatted ("%d" then the texts after it), compared and copied into the
// caller's buffer.
std::vector<RoutineCase> wide_string_routines() {
  std::vector<RoutineCase> routines;
  for (const char* exe : {kMingw, kMsvc}) {
    routines.push_back({exe, "wide_report", kCdecl, kInt32,
                        {{{kInput, 0}}, {{kInput, 1}}, {{kInput, 3}}, {{kInput, 0xFFFFCFC7}}},
                        "", nullptr});
    routines.push_back({exe, "wide_keyword", kCdecl, kInt32,
                        each_text({"open", "save", "close", "quit", "", "opens", "clos"},
                                  wide_text),
                        "", nullptr});
    routines.push_back({exe, "wide_title", kCdecl, kInt32, {{{kInput}}}, "", nullptr});
  }
  return routines;
}

// A table of {name pointer, size} structures, 8 bytes apart: read by index behind a range check,
// and by search loops that compare or copy the names the pointers lead to.
std::vector<RoutineCase> structure_table_routines() {
  const std::vector<std::string> names = {"byte",  "word",  "dword", "fword", "qword",
                                          "tbyte", "oword", "page",  "bit"};
  std::vector<Input> sizes;
  for (std::uint32_t size : {1, 2, 4, 6, 8, 10, 16, 4096, 3}) sizes.push_back({{size, kInput}});
  std::vector<RoutineCase> routines;
  for (const char* exe : {kMingw, kMsvc}) {
    routines.push_back({exe, "unit_by_index", kCdecl, kInt32, each_of(0, 9, {kInput}), "",
                        nullptr});
    routines.push_back({exe, "unit_size", kCdecl, kInt32, each_text(names), "",
                        nullptr});
    routines.push_back({exe, "unit_named", kCdecl, kInt32, sizes, "",
                        nullptr});
  }
  return routines;
}

// Byte and word tables behind MOVZX of a byte, a 64 KB table behind MOVZX of a word, tables
// indexed after an AND mask, and tables behind unsigned and signed range checks (a few
// instructions before the read, on the register the index is copied from, around a read below
// the displacement), each read at both of its ends; a loop that counts down and reads
// table[ECX*4-4]. From both compilers and by hand.
std::vector<RoutineCase> indexed_table_routines() {
  std::vector<RoutineCase> routines;
  for (const char* exe : {kMingw, kMsvc}) {
    routines.push_back({exe, "substitute", kCdecl, kInt32,
                        {{{kInput + 0x100, kInput, 256}, every_byte()},
                         {{kInput + 0x100, kInput, 0}}},
                        "", nullptr});
    routines.push_back({exe, "spread_sum", kCdecl, kInt32, {{{kInput, 256}, every_byte()}}, "",
                        nullptr});
    routines.push_back({exe, "popcount32", kCdecl, kInt32,
                        {{{0}}, {{1}}, {{0xFFFFFFFF}}, {{0x12345678}}, {{0x80000000}}}, "",
                        nullptr});
    routines.push_back({exe, "day_of_year", kCdecl, kInt32, each_of(-1, 12, {5}), "",
                        nullptr});
    routines.push_back({exe, "signed_offset", kCdecl, kInt32, each_of(-2, 11, {3}), "",
                        nullptr});
  }
  const char* bounds = "index_bounds.exe";
  routines.push_back({bounds, "check_before", kCdecl, kInt32, each_of(-1, 13, {2}), "",
                      nullptr});
  routines.push_back({bounds, "copied_index", kCdecl, kInt32, each_of(-1, 10), "",
                      nullptr});
  routines.push_back({bounds, "word_indexed", kCdecl, kInt32,
                      {{{kInput}, dwords({0})}, {{kInput}, dwords({0x1235})},
                       {{kInput}, dwords({0xFFFF})}},
                      "", nullptr});
  routines.push_back({bounds, "signed_check", kCdecl, kInt32, each_of(-2, 9), "",
                      nullptr});
  routines.push_back({bounds, "centred", kCdecl, kInt32, each_of(-6, 6), "", nullptr});
  routines.push_back({bounds, "masked", kCdecl, kInt32, each_of(0, 9, {4}), "",
                      nullptr});
  routines.push_back({bounds, "count_down_sum", kCdecl, kInt32, {{{1}}, {{3}}}, "",
                      nullptr});
  return routines;
}

// Tables read whole by loops with a constant bound: twelve constant dwords, a histogram in .bss
// counted through an AND mask and then summed, and the bound 7 set through PUSH 7 / POP EDI
// for a loop and for a range check.
std::vector<RoutineCase> loop_bounded_routines() {
  std::vector<RoutineCase> routines;
  for (const char* exe : {kMingw, kMsvc}) {
    routines.push_back({exe, "weighted", kCdecl, kInt32,
                        {{{kInput}, dwords({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}}, "",
                        nullptr});
    routines.push_back({exe, "nibble_moment", kCdecl, kInt32,
                        {{{kInput, 256}, every_byte()}, {{kInput, 3}, every_byte()}}, "",
                        nullptr});
  }
  routines.push_back({"index_bounds.exe", "push_pop_sum", kCdecl, kInt32, {{{1}}, {{2}}}, "",
                      nullptr});
  routines.push_back({"index_bounds.exe", "push_pop_check", kCdecl, kInt32, each_of(-1, 8), "",
                      nullptr});
  return routines;
}

// Tables of doubles and floats read by x87 code (FLD QWORD PTR [reg*8+table]), and rows of 16
// bytes read by SSE2 code through an index (MOVAPS, MOVAPD from clang, MOVUPS, MOVUPD from gcc)
// and at fixed addresses.
std::vector<RoutineCase> wide_element_routines() {
  std::vector<RoutineCase> routines;
  routines.push_back({"qword_tables.exe", "coefficient", kCdecl, kFloat, each_of(0, 9), "",
                      nullptr});
  routines.push_back({"qword_tables.exe", "horner", kCdecl, kFloat,
                      {{testing::doubles({0.5})}, {testing::doubles({-2.0})}}, "",
                      nullptr});
  routines.push_back({"qword_tables.exe", "ratio", kCdecl, kFloat, each_of(-1, 7), "",
                      nullptr});
  const std::vector<std::uint8_t> four_floats = bytes_of<float>({1.5f, -2.0f, 0.25f, 8.0f});
  const std::vector<std::uint8_t> two_doubles = bytes_of<double>({1.25, -3.5});
  for (const char* exe : {"xmm_tables.exe", "xmm_tables_msvc.exe"}) {
    std::vector<Input> rows;
    for (std::uint32_t row = 0; row < 6; ++row) rows.push_back({{kInput, row}, four_floats});
    routines.push_back({exe, "reflect_floats", kCdecl, kInt32, rows, "", nullptr});
    for (Input& input : rows) input.buffer = two_doubles;
    routines.push_back({exe, "reflected_sum", kCdecl, kFloat, rows, "", nullptr});
    routines.push_back({exe, "scale_and_offset", kCdecl, kInt32, {{{kInput}, four_floats}}});
  }
  return routines;
}

// A 260-byte buffer in .bss that a callee shaped like GetModuleFileNameA fills, and its caller
// then reads.
std::vector<RoutineCase> global_buffer_routines() {
  return {{kMingw, "file_name_offset", kCdecl, kInt32, {{{kInput}}}, "", nullptr},
          {kMsvc, "file_name_offset", kCdecl, kInt32, {{{kInput}}}, "", nullptr}};
}

// A relocated pointer whose bytes read as text and a zero: the routines read through it.
std::vector<RoutineCase> relocated_pointer_routines() {
  return {
      {"relocated_text.exe", "greeting_length", kCdecl, kInt32, {{{}}}, "",
       nullptr},
      {"relocated_text.exe", "copy_greeting", kCdecl, kInt32, {{{kInput}}}, "",
       nullptr},
  };
}

/// copy_bytes (dst, src, n) for every n from 0 to 40 with every alignment of dst; the alignment
/// of src turns with n, so that every pair of alignments meets about ten lengths. The source
/// holds distinct bytes, the destination zeros. (All sixteen pairs for every length would take
/// four times as long, for paths that only the destination's alignment chooses.)
std::vector<Input> copies() {
  std::vector<std::uint8_t> source(0x100);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 37 + 5);
  std::vector<Input> inputs;
  for (std::uint32_t n = 0; n <= 40; ++n) {
    for (std::uint32_t dst = 0; dst < 4; ++dst) {
      const std::uint32_t src = (dst + n) % 4;
      inputs.push_back({{kInput + 0x200 + dst, kInput + src, n}, source});
    }
  }
  return inputs;
}

// The memory-copy jump tables of the common Windows compiler, laid out by hand.
std::vector<RoutineCase> copy_table_routines() {
  return {{"copy_tables.exe", "copy_bytes", kCdecl, kInt32, copies(), "", nullptr}};
}

// The fixture copies right, so that running alike means copying right: copy_bytes writes the n
// source bytes at dst and nothing else, and returns dst, for every input above.
TEST(RippedRoutineRuns, CopyBytesFixtureCopies) {
  REQUIRE_FIXTURES("copy_tables.exe");
  const std::optional<std::uint32_t> start = testing::symbol_address("copy_tables.exe", "copy_bytes");
  ASSERT_TRUE(start.has_value());
  const testing::PeImage image =
      testing::map_pe(testing::TempDir::read(testing::fixture_path("copy_tables.exe")));
  ASSERT_FALSE(image.bytes.empty());
  testing::ReusedMachine machine;
  ASSERT_TRUE(machine.ok());
  ASSERT_TRUE(machine.map(image.base, image.bytes));
  for (const Input& input : copies()) {
    SCOPED_TRACE(testing::describe(input));
    const std::uint32_t dst = input.arguments[0], src = input.arguments[1], n = input.arguments[2];
    const testing::CallResult result = machine.call(*start, kCdecl, input);
    ASSERT_TRUE(result.returned) << result.fault;
    EXPECT_EQ(result.eax, dst);
    std::map<std::uint32_t, std::uint8_t> copied;
    for (std::uint32_t i = 0; i < n; ++i) copied[dst + i] = input.buffer[src - kInput + i];
    EXPECT_EQ(result.writes, copied);
  }
}

// A trace path that ends at an instruction the decoder does not know (VADDPS, for mode 1 only);
// the other modes run past it.
std::vector<RoutineCase> trace_stop_routines() {
  return {{"trace_stop.exe", "avx_path", kCdecl, kInt32, each_of(0, 2, {7, 9}), "", nullptr},
          {"trace_stop.exe", "avx_path", kCdecl, kInt32,
           {{{0, 7, 9}}, {{2, 7, 9}}, {{3, 0xFFFFFFF0, 9}}}}};
}

// Relocated addresses outside every section: the image base compared and pushed, the PE header
// read, a pointer compared with the end of the section its table fills.
std::vector<RoutineCase> outside_section_routines() {
  const char* exe = "outside_sections.exe";
  return {
      {exe, "is_own_image", kCdecl, kInt32, {{{0x00400000}}, {{0x10000000}}}},
      {exe, "pass_own_image", kCdecl, kInt32, {{{}}}},
      {exe, "header_magic", kCdecl, kInt32, {{{}}}, "", nullptr},
      {exe, "header_offset", kCdecl, kInt32, {{{}}}, "", nullptr},
      {exe, "sum_to_end", kCdecl, kInt32, {{{3}}}, "", nullptr},
  };
}

/// Runs the routines of `table` that carry no known fault; skips when every one does.
void expect_unmarked_run_alike(std::vector<RoutineCase> table) {
  std::erase_if(table, [](const RoutineCase& r) { return r.known_fault != nullptr; });
  if (table.empty()) {
    GTEST_SKIP() << "every routine of this form is a known fault today "
                    "(RippedRoutineRuns.KnownExtentFaults runs them)";
  }
  expect_all_run_alike(table);
}

TEST(RippedRoutineRuns, WideStringLiterals) {
  SKIP_WITHOUT_TOOLS();
  expect_unmarked_run_alike(wide_string_routines());
  REQUIRE_FIXTURES(kMsvc);
}

TEST(RippedRoutineRuns, TablesOfStructures) {
  SKIP_WITHOUT_TOOLS();
  expect_unmarked_run_alike(structure_table_routines());
  REQUIRE_FIXTURES(kMsvc);
}

TEST(RippedRoutineRuns, IndexedTables) {
  SKIP_WITHOUT_TOOLS();
  expect_unmarked_run_alike(indexed_table_routines());
  REQUIRE_FIXTURES(kMsvc, "index_bounds.exe");
}

TEST(RippedRoutineRuns, LoopBoundedTables) {
  SKIP_WITHOUT_TOOLS();
  expect_unmarked_run_alike(loop_bounded_routines());
  REQUIRE_FIXTURES(kMsvc, "index_bounds.exe");
}

TEST(RippedRoutineRuns, QwordAndXmmwordTables) {
  SKIP_WITHOUT_TOOLS();
  expect_unmarked_run_alike(wide_element_routines());
  REQUIRE_FIXTURES("xmm_tables_msvc.exe");
}

TEST(RippedRoutineRuns, GlobalBufferFilledByACallee) {
  SKIP_WITHOUT_TOOLS();
  expect_unmarked_run_alike(global_buffer_routines());
  REQUIRE_FIXTURES(kMsvc);
}

TEST(RippedRoutineRuns, RelocatedPointerThatReadsAsText) {
  SKIP_WITHOUT_TOOLS();
  expect_unmarked_run_alike(relocated_pointer_routines());
  REQUIRE_FIXTURES("relocated_text.exe");
}

TEST(RippedRoutineRuns, MemoryCopyJumpTables) {
  SKIP_WITHOUT_TOOLS();
  expect_unmarked_run_alike(copy_table_routines());
  REQUIRE_FIXTURES("copy_tables.exe");
}

TEST(RippedRoutineRuns, TracePathEndingAtAnUndecodableByte) {
  SKIP_WITHOUT_TOOLS();
  expect_unmarked_run_alike(trace_stop_routines());
  REQUIRE_FIXTURES("trace_stop.exe");
}

TEST(RippedRoutineRuns, RelocatedAddressesOutsideEverySection) {
  SKIP_WITHOUT_TOOLS();
  expect_unmarked_run_alike(outside_section_routines());
  REQUIRE_FIXTURES("outside_sections.exe");
}

// Every routine above whose rip runs differently today, with its cause. Fails once one of them
// runs like the original: then its mark goes, and the test of its form runs it.
TEST(RippedRoutineRuns, KnownExtentFaults) {
  SKIP_WITHOUT_TOOLS();
  std::vector<RoutineCase> known;
  for (auto* table : {wide_string_routines, structure_table_routines, indexed_table_routines,
                      loop_bounded_routines, wide_element_routines, global_buffer_routines,
                      relocated_pointer_routines, copy_table_routines, trace_stop_routines,
                      outside_section_routines}) {
    for (RoutineCase& routine : table()) {
      if (routine.known_fault != nullptr) known.push_back(std::move(routine));
    }
  }
  expect_all_run_alike(known);
  REQUIRE_FIXTURES(kMsvc, "index_bounds.exe", "xmm_tables_msvc.exe", "relocated_text.exe",
                   "copy_tables.exe", "trace_stop.exe", "outside_sections.exe");
}

/// A module of avx_path written by hand that ends the VADDPS path with a jump to the external
/// EXT_<end>, as a module may end a flow at code it does not hold.
std::string avx_path_ending_at(std::uint32_t end) {
  const std::string name = "EXT_" + testing::hex8(end);
  return ".686P\r\n.MODEL FLAT\r\nPUBLIC ripped_routine\r\nEXTERN " + name +
         ":PROC\r\n.CODE\r\n"
         "ripped_routine:\r\n"
         "    mov eax, [esp+4]\r\n    mov ecx, [esp+8]\r\n    cmp eax, 1\r\n    je vector\r\n"
         "    jb scalar\r\n    lea eax, [ecx+5]\r\n    ret\r\n"
         "vector:\r\n    mov edx, [esp+12]\r\n    add ecx, edx\r\n    jmp " + name + "\r\n"
         "scalar:\r\n    lea eax, [ecx+ecx*2]\r\n    ret\r\nEND\r\n";
}

// The comparison takes a module's jump to EXT_<address> for a deliberate end of its flow: alike
// where the original reaches that address (the VADDPS, 19h bytes into avx_path), different where
// it does not (the code of mode 0, 24h bytes into it, which mode 1 never runs).
TEST(RippedRoutineRuns, AModuleMayEndAFlowAtCodeItDoesNotHold) {
  SKIP_WITHOUT_TOOLS();
  REQUIRE_FIXTURES("trace_stop.exe");
  // Mode 1 twice: the original's second full run passes the address where the first was
  // stopped.
  const RoutineCase avx_path = {"trace_stop.exe", "avx_path", kCdecl, kInt32,
                                {{{0, 7, 9}}, {{1, 7, 9}}, {{1, 7, 9}}, {{2, 7, 9}}}};
  const std::optional<std::uint32_t> start = testing::symbol_address(avx_path.exe, "avx_path");
  ASSERT_TRUE(start.has_value());
  const std::string unreached = "EXT_" + testing::hex8(*start + 0x24);
  const struct {
    std::uint32_t end;
    std::string difference;
  } cases[] = {
      {*start + 0x19, ""},
      {*start + 0x24, "(00000001, 00000007, 00000009): the module ends its flow at " + unreached +
                          ", which the original does not reach"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ended at " + testing::hex8(c.end));
    testing::TempDir dir;
    std::string difference;
    testing::run_beside_original(avx_path, testing::assembled_module(dir, avx_path_ending_at(c.end)),
                                 testing::kEntry, difference);
    EXPECT_EQ(difference, c.difference);
  }
}

/// The bundled example's serial check: the valid serial of "guest", and a wrong one whose
/// digits are a CRC-32 one off.
std::vector<Input> valid_and_wrong_serial() {
  return {{{kInput, kInput + 16}, texts({"guest", "ZK-C097A467"})},
          {{kInput, kInput + 16}, texts({"guest", "ZK-C097A466"})}};
}

// The README's own job: check_serial of the bundled example ripped with --auto into the plain
// source, with only the lines an assembler needs around it (.686P, .MODEL FLAT, PUBLIC, END),
// assembled and called with a valid and a wrong serial.
TEST(RippedRoutineRuns, ReadmeJobAssembledAcceptsTheValidSerial) {
  SKIP_WITHOUT_TOOLS();
  const RoutineCase job = {"ripme.exe", "check_serial", kCdecl, kInt32, valid_and_wrong_serial()};
  const std::optional<std::uint32_t> start = testing::symbol_address(job.exe, job.symbol);
  ASSERT_TRUE(start.has_value());
  testing::TempDir dir;
  const testing::CommandResult r = testing::run_zentrik(
      dir, "rip " + testing::quoted(testing::fixture_path(job.exe)) + " --start " +
               testing::hex8(*start) + " --identifier check_serial --auto -q");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string source =
      ".686P\r\n.MODEL FLAT\r\nPUBLIC check_serial\r\n" + r.out + "END\r\n";
  std::string difference;
  testing::run_beside_original(job, testing::assembled_module(dir, source), "check_serial",
                               difference);
  EXPECT_EQ(difference, "");
}

#else  // without the emulator

TEST(RippedRoutineRuns, ExtentsNeedTheEmulator) {
  ZENTRIK_REQUIRE_ORACLE(false, "the x86 emulator (package libunicorn-dev) is not installed");
}

#endif

}  // namespace
}  // namespace zentrik

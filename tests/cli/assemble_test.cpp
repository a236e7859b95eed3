// The written source assembles, and assembles to the bytes it was lifted from: the source of real
// fixtures (mingw-built, and clang-built for the MSVC target) goes through llvm-ml-16 (a
// MASM-compatible assembler), and the code part of the object it writes is compared byte for byte
// with the traced lines, or with the image's bytes for the exact layout.
//
// Skipped with a message when llvm-ml-16 (package llvm-16) is not installed, failed under CI; the
// set-up script installs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "decoder/decode_step.h"
#include "decoder/decoder.h"
#include "output/module_instruction.h"
#include "support/assembler.h"
#include "support/coff_object.h"
#include "support/engine.h"
#include "support/fixtures.h"
#include "support/oracle.h"
#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

using testing::CommandResult;
using testing::TempDir;
using testing::quoted;
using testing::run_zentrik;

using testing::assemble;
using testing::hex_of;
using testing::kAssembler;

#define SKIP_WITHOUT_ASSEMBLER()                                                         \
  ZENTRIK_REQUIRE_ORACLE(testing::have_tool(kAssembler), \
                         kAssembler << " (package llvm-16) is not installed")

struct QuietSink final : BranchSink {
  std::uint32_t position_to_va(Position position) override { return position + 0x401000; }
  void add_label_ref(Position, Position, LabelRefKind) override {}
};

/// The record of the instruction that `bytes` begin with.
DecodedInstruction decode_record(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> image(bytes.begin(), bytes.end());
  image.resize(image.size() + kDecodePadding);
  DecoderState state;
  QuietSink sink;
  char text[kLineTextSize];
  decode_step(state, sink, {image.data(), static_cast<std::uint32_t>(bytes.size())}, 0, text);
  return state.instruction;
}

/// The bytes of a direct branch's displacement (its last 1 or 4), which a module may change: its
/// target is a label there. 0 for any other instruction.
std::size_t branch_displacement_size(const DecodedInstruction& d) {
  switch (d.flow) {
    case FlowKind::DirectJump:
    case FlowKind::ConditionalJump:
    case FlowKind::DirectCall:
    case FlowKind::Loop:
      return d.length == 2 ? 1 : 4;
    default:
      return 0;
  }
}

/// Compares `assembled` (bytes of an object's section from `offset` on) with the instruction
/// `original`: equal apart from the bytes a relocation writes and a branch's displacement.
/// Describes the first difference, or returns an empty text.
/// With `with_displacement` a branch's displacement must be the original one too.
std::string compare_instruction(const testing::CoffSection& section, std::uint32_t offset,
                                std::span<const std::uint8_t> original,
                                bool with_displacement = false) {
  if (offset + original.size() > section.bytes.size()) return "the code part ends before it";
  const DecodedInstruction record = decode_record(original);
  const std::size_t branch = with_displacement ? 0 : branch_displacement_size(record);
  for (std::size_t i = 0; i < original.size(); ++i) {
    if (i >= original.size() - branch) continue;
    if (testing::CoffObject::relocated(section, offset + static_cast<std::uint32_t>(i))) continue;
    if (section.bytes[offset + i] != original[i]) {
      return "assembled to " +
             hex_of(std::span(section.bytes).subspan(offset, original.size())) + "instead of " +
             hex_of(original);
    }
  }
  return {};
}

/// One row of `zentrik rip --addresses`: an instruction's address, bytes and text.
struct TracedLine {
  std::uint32_t va = 0;
  std::vector<std::uint8_t> bytes;
  std::string text;
};

std::vector<TracedLine> traced_lines(const std::string& listing) {
  std::vector<TracedLine> out;
  std::istringstream lines(listing);
  static const std::regex kRow("^([0-9A-F]{8})  ([0-9A-F]+) *\t(.*)$");
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (!std::regex_match(line, m, kRow)) continue;
    TracedLine t;
    t.va = static_cast<std::uint32_t>(std::stoul(m[1].str(), nullptr, 16));
    const std::string hex = m[2];
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      t.bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    t.text = m[3];
    out.push_back(std::move(t));
  }
  return out;
}

std::string start_of(const std::string& exe, const std::string& symbol) {
  const auto va = testing::symbol_address(exe, symbol);
  EXPECT_TRUE(va.has_value()) << symbol << " in " << exe;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", va.value_or(0));
  return buf;
}

struct Routine {
  const char* exe;
  const char* symbol;  ///< start symbol; null for the entry point
  const char* options;
};

// Routines of every fixture: calls and imports, a switch through a table, x87 code, data
// references of each kind, whole programs traced from the entry point, run-time library included
// (locked and repeated instructions, and whatever --auto traces as code), and code from clang for
// the MSVC target that pushes addresses as arguments.
constexpr Routine kRoutines[] = {
    {"calls.exe", "main", "--auto"},
    {"calls.exe", "dispatch_opcode", "--process"},
    {"calls.exe", nullptr, "--auto"},
    {"floats.exe", "main", "--auto"},
    {"floats.exe", "mixed_math", "--auto"},
    {"datarefs.exe", "rip_target", "--auto --identifier rip_target"},
    {"ripme.exe", "check_serial", "--auto --identifier check_serial"},
    {"ripme.exe", nullptr, "--auto"},
    {"imports.exe", "main", "--auto"},
    {"sse.exe", nullptr, "--auto"},
};

// Routines of the clang-built fixtures (left out where clang or lld-link is missing).
constexpr Routine kClangRoutines[] = {
    {"pushes.exe", nullptr, "--auto"},
    {"pushes.exe", "report_all", "--auto --identifier report_all"},
    {"sse42.exe", nullptr, "--auto"},
};

std::string rip_arguments(const Routine& r) {
  std::string args = quoted(testing::fixture_path(r.exe)) + " -q " + r.options;
  if (r.symbol != nullptr) args += " --start " + start_of(r.exe, r.symbol);
  return args;
}

std::string describe(const Routine& r) {
  return std::string(r.exe) + " " + (r.symbol != nullptr ? r.symbol : "(entry point)") + " " +
         r.options;
}

/// Writes the module of `rip_args` (with `module_options`), assembles it and reads the object.
/// Fails the test when it does not assemble.
testing::CoffObject assembled_module(const TempDir& dir, const std::string& rip_args,
                                     const std::string& module_options = {}) {
  const std::string module_path = dir.path("module.asm");
  const CommandResult r = run_zentrik(
      dir, "rip " + rip_args + " --module " + module_options + " -o " + quoted(module_path));
  EXPECT_EQ(r.status, 0) << r.err;
  std::string errors;
  EXPECT_TRUE(assemble(dir, TempDir::read(module_path), "module", errors)) << errors;
  return testing::read_coff(TempDir::read(dir.path("module.obj")));
}

/// The offset in the code part of the label `name`, when the object defines it there. (llvm-ml
/// keeps no LOC_ label in the object: it takes every name that starts with an upper-case L for an
/// assembler-local one.)
std::optional<std::uint32_t> symbol_offset(const testing::CoffObject& obj, const std::string& name) {
  const auto it = obj.symbols.find(name);
  if (it == obj.symbols.end() || obj.sections[it->second.first].name != ".text") return std::nullopt;
  return it->second.second;
}

/// With the exact layout: where the line at `first` stands in the code part, behind the stubs of
/// short branches to code before it (its ORIGIN_ label), or at the start.
std::uint32_t layout_offset(const testing::CoffObject& obj, std::uint32_t first) {
  return symbol_offset(obj, "ORIGIN_" + testing::hex8(first)).value_or(0);
}

/// When `line` is a short branch that the object at `offset` holds in its long form (JMP rel32,
/// Jcc rel32, or for LOOP and JECXZ the short branch over a JMP to a JMP rel32): the long form's
/// size; 0 otherwise.
std::uint32_t long_form_head(const testing::CoffSection& code, std::uint32_t offset,
                             const TracedLine& line) {
  if (line.bytes.size() != 2) return 0;
  const DecodedInstruction record = decode_record(line.bytes);
  if (branch_displacement_size(record) != 1) return 0;
  const std::uint8_t op = line.bytes[0];
  std::vector<std::uint8_t> head;
  if (op == 0xEB) {
    head = {0xE9};
  } else if (op >= 0x70 && op <= 0x7F) {
    head = {0x0F, static_cast<std::uint8_t>(op + 0x10)};
  } else {
    head = {op, 0x02, 0xEB, 0x05, 0xE9};
  }
  const std::uint32_t size = static_cast<std::uint32_t>(head.size()) + 4;
  if (offset + size > code.bytes.size() ||
      !std::equal(head.begin(), head.end(), code.bytes.begin() + offset)) {
    return 0;
  }
  return size;
}

/// True when the rel32 of the long form at `offset` is relocated (an external target) or goes to
/// where `offset_of` places the short branch's target.
bool long_form_reaches(const testing::CoffSection& code, std::uint32_t offset, std::uint32_t size,
                       const TracedLine& line,
                       const std::map<std::uint32_t, std::uint32_t>& offset_of) {
  const std::uint32_t field = offset + size - 4;
  if (testing::CoffObject::relocated(code, field)) return true;
  const std::int32_t rel32 = static_cast<std::int32_t>(
      code.bytes[field] | code.bytes[field + 1] << 8 | code.bytes[field + 2] << 16 |
      static_cast<std::uint32_t>(code.bytes[field + 3]) << 24);
  const std::int32_t target = static_cast<std::int8_t>(line.bytes[1]);
  const auto label = offset_of.find(line.va + 2 + static_cast<std::uint32_t>(target));
  return label != offset_of.end() &&
         static_cast<std::int64_t>(offset) + size + rel32 == label->second;
}

/// Writes the module of `rip_args` and checks that it assembles and that every traced line comes
/// back as its own bytes, in list order, relocated dwords and branch displacements aside; the
/// stubs of short branches to untraced code are the only additions. Fails at the first line that
/// does not. At least `at_least` lines are traced. With `long_forms`, a short branch may come back
/// in its long form to its own target (see long_form_size), and they are counted there.
void expect_module_round_trip(const std::string& rip_args, std::size_t at_least,
                              std::size_t* long_forms = nullptr) {
  TempDir dir;
  const testing::CoffObject obj = assembled_module(dir, rip_args);
  const CommandResult r = run_zentrik(dir, "rip " + rip_args + " --addresses");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<TracedLine> lines = traced_lines(r.out);
  ASSERT_GE(lines.size(), at_least);
  const testing::CoffSection* code = obj.section(".text");
  ASSERT_NE(code, nullptr) << "no code section in the object";
  std::set<std::uint32_t> stubs;
  for (const auto& [name, place] : obj.symbols) {
    // Stubs of short branches, and the jumps where the trace stopped and the flow runs on.
    if ((name.starts_with("SHORT_") || name.starts_with("STOP_")) &&
        obj.sections[place.first].name == ".text") {
      stubs.insert(place.second);
    }
  }
  // Where each line stands (a short branch in its long form is longer), then what it holds.
  std::uint32_t offset = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> places;  // offset, long form's size or 0
  std::map<std::uint32_t, std::uint32_t> offset_of;             // line address -> offset
  for (const TracedLine& line : lines) {
    while (stubs.erase(offset) != 0) offset += 5;  // JMP EXT_...
    const std::uint32_t long_size = long_forms != nullptr ? long_form_head(*code, offset, line) : 0;
    places.emplace_back(offset, long_size);
    offset_of.emplace(line.va, offset);
    offset += long_size != 0 ? long_size : static_cast<std::uint32_t>(line.bytes.size());
  }
  while (stubs.erase(offset) != 0) offset += 5;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TracedLine& line = lines[i];
    const auto [at, long_size] = places[i];
    if (long_size != 0) {
      ASSERT_TRUE(long_form_reaches(*code, at, long_size, line, offset_of))
          << testing::hex8(line.va) << " " << line.text << ": the long form misses the target";
      ++*long_forms;
      continue;
    }
    const std::string difference = compare_instruction(*code, at, line.bytes);
    ASSERT_TRUE(difference.empty()) << testing::hex8(line.va) << " " << line.text << ": " << difference;
  }
  EXPECT_EQ(offset, code->bytes.size()) << "the code part holds more than the traced lines";
}

/// The checks of expect_exact_layout on the assembled object `obj`.
void expect_exact_layout_of(const testing::CoffObject& obj, const TempDir& dir,
                            const std::string& rip_args, const std::string& input, bool raw,
                            bool with_displacements) {
  const CommandResult r = run_zentrik(dir, "rip " + rip_args + " --addresses");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<TracedLine> lines = traced_lines(r.out);
  ASSERT_FALSE(lines.empty());
  const testing::CoffSection* code = obj.section(".text");
  ASSERT_NE(code, nullptr) << "no code section in the object";

  testing::Engine engine;
  ASSERT_TRUE(engine.open(input, raw));
  const Workspace& ws = engine.ws();
  const std::uint32_t first = lines.front().va;
  std::uint32_t end = first;
  for (const TracedLine& line : lines) end = std::max<std::uint32_t>(end, line.va + static_cast<std::uint32_t>(line.bytes.size()));
  const std::optional<Position> base = ws.va_to_position(first);
  ASSERT_TRUE(base.has_value());
  ASSERT_EQ(ws.available(*base, end - first), end - first);
  const std::uint8_t* image = ws.input.image.data() + *base;
  // Where the first line stands: behind the stubs of branches back before it, if any.
  const std::uint32_t lead = layout_offset(obj, first);
  ASSERT_GE(code->bytes.size(), lead + end - first);

  // Every traced line at its place; then every byte between them.
  std::set<std::uint32_t> checked;
  for (const TracedLine& line : lines) {
    const std::uint32_t at = line.va - first;
    if (!checked.empty() && at < *checked.rbegin()) continue;  // starts inside the line before
    const std::string difference = compare_instruction(
        *code, lead + at, std::span(image + at, line.bytes.size()), with_displacements);
    ASSERT_TRUE(difference.empty()) << testing::hex8(line.va) << " " << line.text << ": " << difference;
    for (std::uint32_t i = 0; i < line.bytes.size(); ++i) checked.insert(at + i);
  }
  for (std::uint32_t at = 0; at < end - first; ++at) {
    if (checked.contains(at) || testing::CoffObject::relocated(*code, lead + at)) continue;
    ASSERT_EQ(code->bytes[lead + at], image[at]) << "the byte at " << testing::hex8(first + at)
                                                 << " between traced lines";
  }
}

/// Writes the module of `rip_args` (for the input file `input`, loaded raw when `raw`) with
/// --exact-layout and checks that its code part is the image's bytes from the first traced line to
/// the end of the last, relocated dwords and branch displacements aside (and the displacements
/// too with `with_displacements`). Stubs for short branches to code before the first line come
/// before it, which is then labelled ORIGIN_. Returns the object.
testing::CoffObject expect_exact_layout(const std::string& rip_args, const std::string& input,
                                        bool raw = false, bool with_displacements = false) {
  TempDir dir;
  testing::CoffObject obj = assembled_module(dir, rip_args, "--exact-layout");
  expect_exact_layout_of(obj, dir, rip_args, input, raw, with_displacements);
  return obj;
}

bool have_clang_fixtures() {
  return std::filesystem::exists(testing::fixture_path("pushes.exe")) &&
         std::filesystem::exists(testing::fixture_path("sse42.exe"));
}

// The module of each routine assembles to the traced instructions, each to its own bytes.
TEST(ModuleAssembles, ToTheTracedBytes) {
  SKIP_WITHOUT_ASSEMBLER();
  for (const Routine& routine : kRoutines) {
    SCOPED_TRACE(describe(routine));
    expect_module_round_trip(rip_arguments(routine), 6);
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (have_clang_fixtures()) {
    for (const Routine& routine : kClangRoutines) {
      SCOPED_TRACE(describe(routine));
      expect_module_round_trip(rip_arguments(routine), 6);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  ZENTRIK_REQUIRE_ORACLE(have_clang_fixtures(),
                         "pushes.exe or sse42.exe was not built: clang or lld-link (packages "
                         "clang, lld) is not installed");
}

// With --exact-layout the code part is the image's bytes from the first traced line to the end of
// the last: padding and data between lines included.
TEST(ModuleAssembles, ExactLayoutGivesBackTheSection) {
  SKIP_WITHOUT_ASSEMBLER();
  for (const Routine& routine : kRoutines) {
    SCOPED_TRACE(describe(routine));
    expect_exact_layout(rip_arguments(routine), testing::fixture_path(routine.exe));
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (have_clang_fixtures()) {
    for (const Routine& routine : kClangRoutines) {
      SCOPED_TRACE(describe(routine));
      expect_exact_layout(rip_arguments(routine), testing::fixture_path(routine.exe));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  ZENTRIK_REQUIRE_ORACLE(have_clang_fixtures(),
                         "pushes.exe or sse42.exe was not built: clang or lld-link (packages "
                         "clang, lld) is not installed");
}

/// The code symbols of a fixture's .syms file, as "ADDRESS NAME" pairs. The linker's constructor
/// and destructor lists (__CTOR_LIST__, __DTOR_LIST__) lie in .text but hold pointers, not code.
std::vector<std::pair<std::string, std::string>> code_symbols(const std::string& exe) {
  std::ifstream in(testing::fixture_path(exe.substr(0, exe.rfind('.')) + ".syms"));
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string address, name; in >> address >> name;) {
    if (!name.ends_with("_LIST__")) out.emplace_back(address, name);
  }
  return out;
}

// SIMD code from both compilers (SSE2 from mingw, up to SSE4.2 with the 0F 38 and 0F 3A maps from
// clang): the module of every function, traced from its symbol, assembles to the traced code.
TEST(ModuleAssembles, EveryFunctionOfTheSimdFixtures) {
  SKIP_WITHOUT_ASSEMBLER();
  const bool have_clang_fixture = std::filesystem::exists(testing::fixture_path("sse42.exe"));
  for (const std::string exe : {"sse.exe", "sse42.exe"}) {
    if (exe == "sse42.exe" && !have_clang_fixture) continue;
    const auto symbols = code_symbols(exe);
    ASSERT_GT(symbols.size(), 10u) << exe;
    for (const auto& [address, name] : symbols) {
      SCOPED_TRACE(exe + " " + name);
      expect_module_round_trip(quoted(testing::fixture_path(exe)) + " -q --start " + address, 1);
    }
  }
  ZENTRIK_REQUIRE_ORACLE(have_clang_fixture,
                         "sse42.exe was not built: clang or lld-link (packages clang, lld) is not installed");
}

// Layouts made by hand, loaded as raw files: a near branch that the module brings close to its
// target, a short branch and a LOOP to an endpoint (through stubs), a short branch to an endpoint
// among the bytes between lines, padding between lines, a jump into the middle of an instruction,
// and encodings that assemblers do not choose.
TEST(ModuleAssembles, HandMadeLayouts) {
  SKIP_WITHOUT_ASSEMBLER();
  struct Layout {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* options;
  };
  std::vector<std::uint8_t> far_branch = {0x0F, 0x84, 0x80, 0x00, 0x00, 0x00};  // JE +80h
  far_branch.resize(0x86, 0x90);
  far_branch.push_back(0xC3);
  const Layout layouts[] = {
      {"branches",
       {
           0x0F, 0x84, 0x03, 0x00, 0x00, 0x00,  // 0 JE 9 (near)
           0x40,                                // 6 INC EAX
           0xEB, 0x10,                          // 7 JMP 19 (short, endpoint)
           0x48,                                // 9 DEC EAX
           0xE2, 0x0D,                          // A LOOP 19 (endpoint)
           0xE9, 0x08, 0x00, 0x00, 0x00,        // C JMP 19 (near, endpoint)
       },
       "--end 19"},
      {"untraced_between",
       {
           0x74, 0x03,  // 0 JZ 5 (endpoint, among the bytes between lines)
           0xEB, 0x03,  // 2 JMP 7
           0xCC,        // 4 padding
           0x90, 0x90,  // 5 untraced
           0xC3,        // 7 RET
       },
       "--end 5"},
      {"far_branch", far_branch, ""},
      {"far_branch_cut", far_branch, "--end 6"},
      {"padding",
       {
           0xEB, 0x05,                          // 0 JMP 7
           0xCC, 0xCC, 0xCC, 0xCC, 0xCC,        // 2 padding
           0xB8, 0x90, 0x90, 0x90, 0x90,        // 7 MOV EAX,90909090h
           0x75, 0xF9,                          // C JNZ 7
           0x74, 0xF9,                          // E JZ 9 (inside the MOV)
           0x8B, 0xC1,                          // 10 MOV EAX,ECX by 8Bh
           0x81, 0xC1, 0x05, 0x00, 0x00, 0x00,  // 12 ADD ECX,5 by 81h
           0x8B, 0x44, 0x35, 0x00,              // 18 MOV EAX,[ESI+EBP+0]
           0x88, 0x0C, 0x10,                    // 1C MOV [EDX+EAX],CL
           0xEB, 0x10,                          // 1F JMP 31 (short, endpoint)
       },
       "--end 31"},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    TempDir dir;
    std::vector<std::uint8_t> bytes = layout.bytes;
    bytes.resize(0x200, 0xCC);
    const std::string path = dir.write(std::string(layout.name) + ".bin", bytes);
    const std::string rip_args =
        quoted(path) + " --raw -q --offset 0 " + std::string(layout.options);
    expect_module_round_trip(rip_args, 1);
    if (::testing::Test::HasFatalFailure()) return;
    expect_exact_layout(rip_args, path, true);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Short branches whose reach depends on what the module writes between them and their targets
// (branch_reach.asm).
TEST(ModuleAssembles, ShortBranchesKeepTheirReach) {
  SKIP_WITHOUT_ASSEMBLER();
  const std::string exe = "branch_reach.exe";
  const bool built = testing::symbol_address(exe, "reach_back").has_value();
  ZENTRIK_REQUIRE_ORACLE(built, exe << " was not built: llvm-ml-16 or lld-link (packages llvm-16, "
                                       "lld) is not installed");
  if (!built) return;
  const std::string path = testing::fixture_path(exe);

  // The exact layout: JZ and JECXZ go back to code before the first line, JB forward to code
  // after the last; each stub stands where its target was, so every branch keeps its
  // displacement and the code keeps its place.
  const std::uint32_t back_target = *testing::symbol_address(exe, "back_target");
  const std::uint32_t fwd_target = *testing::symbol_address(exe, "fwd_target");
  const std::uint32_t first = *testing::symbol_address(exe, "reach_back");
  const std::string back = quoted(path) + " -q --start " + start_of(exe, "reach_back") +
                           " --end " + start_of(exe, "back_target") + " --end " +
                           start_of(exe, "fwd_target");
  const testing::CoffObject obj = expect_exact_layout(back, path, false, true);
  if (::testing::Test::HasFatalFailure()) return;
  const auto stub = [&](std::uint32_t target) -> std::optional<std::uint32_t> {
    const auto it = obj.symbols.find("SHORT_" + testing::hex8(target));
    if (it == obj.symbols.end()) return std::nullopt;
    return it->second.second;
  };
  const std::uint32_t lead = layout_offset(obj, first);
  EXPECT_EQ(lead, first - back_target);
  EXPECT_EQ(stub(back_target), std::optional<std::uint32_t>(0));
  EXPECT_EQ(stub(fwd_target), std::optional<std::uint32_t>(lead + fwd_target - first));

  // The plain module of the same routine reaches its stubs after the last line.
  std::size_t long_forms = 0;
  expect_module_round_trip(back, 10, &long_forms);
  EXPECT_EQ(long_forms, 0u);

  // The plain module of reach_stubs: the stub after every piece puts the end out of the reach of
  // the JECXZ and JZ in front, which take their long forms to the same label; everything else
  // comes back as its own bytes.
  long_forms = 0;
  expect_module_round_trip(quoted(path) + " -q --start " + start_of(exe, "reach_stubs") +
                               " --end " + start_of(exe, "stub_target"),
                           40, &long_forms);
  EXPECT_EQ(long_forms, 2u);
}

// The fragment (no processor directive, no declarations, no END) assembles once a wrapper adds
// what the format leaves out and rewrites the spellings that llvm-ml rejects. Those are, and only
// these:
// - an upper-case mnemonic after REP, REPE, REPNE or LOCK (llvm-ml wants it in lower case);
// - XLAT, which llvm-ml knows only as XLATB;
// - the one-operand FCMOVcc ST(i), which needs its ST(0) written out.
/// The fragment with the known llvm-ml spellings rewritten, one row at a time.
std::string respell_for_llvm_ml(const std::string& fragment) {
  static const std::regex kXlat("^\tXLAT( |$)");
  static const std::regex kFcmov("^\t(FCMOV[A-Z]+) +(ST\\([0-7]\\))$");
  std::string out;
  std::istringstream rows(fragment);
  for (std::string row; std::getline(rows, row);) {
    if (!row.empty() && row.back() == '\r') row.pop_back();
    for (const char* prefix : {"\tREP ", "\tREPE ", "\tREPNE ", "\tLOCK "}) {
      if (!row.starts_with(prefix)) continue;
      for (std::size_t i = std::strlen(prefix); i < row.size() && row[i] != ' '; ++i) {
        row[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(row[i])));
      }
    }
    row = std::regex_replace(row, kXlat, "\tXLATB$1");
    row = std::regex_replace(row, kFcmov, "\t$1 ST(0),$2");
    out += row + "\r\n";
  }
  return out;
}

TEST(FragmentAssembles, WithDeclarationsAndKnownSpellings) {
  SKIP_WITHOUT_ASSEMBLER();
  const Routine fragments[] = {
      {"calls.exe", nullptr, "--auto"},  // REP STOSD and LOCK CMPXCHG in the run-time start-up
      {"floats.exe", "main", "--auto"},
      {"datarefs.exe", "rip_target", "--auto --identifier rip_target"},
  };
  for (const Routine& routine : fragments) {
    SCOPED_TRACE(describe(routine));
    TempDir dir;
    CommandResult r = run_zentrik(dir, "rip " + rip_arguments(routine));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find(".CODE\r\n\r\n"), std::string::npos);
    ASSERT_EQ(r.out.find("END"), std::string::npos);
    const std::string body = respell_for_llvm_ml(r.out);

    // Every imported name that fills an operand: through a text macro, since llvm-ml cannot
    // declare an external name that starts with an upper-case L.
    r = run_zentrik(dir, "info --json -q " + quoted(testing::fixture_path(routine.exe)));
    ASSERT_EQ(r.status, 0);
    std::string declarations;
    static const std::regex kImport("\"name\": \"([^\"]+)\"");
    std::set<std::string> names;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), kImport), end; it != end; ++it) {
      names.insert((*it)[1]);
    }
    for (const std::string& name : names) {
      if (body.find(" " + name + "\r") == std::string::npos && body.find("," + name + "\r") == std::string::npos) {
        continue;
      }
      declarations += "EXTERN __imp_" + name + ":DWORD\r\n" + name + " TEXTEQU <__imp_" + name + ">\r\n";
    }
    std::string errors;
    EXPECT_TRUE(assemble(dir, ".686P\r\n.MODEL FLAT\r\n" + declarations + body + "END\r\n", "fragment", errors))
        << errors;
  }
}

// --- Switch tables ---------------------------------------------------------------------------

/// The switch fixtures and their functions; the clang and llvm-ml ones only where they were built.
std::vector<Routine> switch_routines() {
  std::vector<Routine> out;
  for (const char* exe : {"switch_o0.exe", "switch_o2.exe", "switches.exe"}) {
    for (const char* function : {"dense_switch", "offset_switch", "char_switch"}) {
      if (testing::symbol_address(exe, function)) out.push_back({exe, function, ""});
    }
  }
  for (const char* function :
       {"two_level", "two_level_guessed", "text_table", "unbounded", "unoptimised", "start"}) {
    if (testing::symbol_address("switch_layouts.exe", function)) {
      out.push_back({"switch_layouts.exe", function, ""});
    }
  }
  return out;
}

/// The addresses that the data rows of `source` name by label, and the instruction rows that
/// still hold a raw address of the image (a number of eight digits).
std::set<std::string> labels_in_data(const std::string& source) {
  static const std::regex kLabel("LOC_([0-9A-F]{8})");
  const std::size_t code = source.find(".CODE");
  const std::string data = source.substr(0, code);
  std::set<std::string> out;
  for (std::sregex_iterator it(data.begin(), data.end(), kLabel), end; it != end; ++it) {
    if (it->position() > 0 && data[it->position() - 1] != '\n') out.insert((*it)[1]);
  }
  return out;
}

// Every switch: the module assembles to the traced code, which holds every case, and its tables
// name every case by label; the source of each traced line names no raw table address.
TEST(ModuleAssembles, SwitchFunctionsWithTheirTables) {
  SKIP_WITHOUT_ASSEMBLER();
  const std::vector<Routine> routines = switch_routines();
  ASSERT_GE(routines.size(), 6u);  // the mingw fixtures are always built
  for (const Routine& routine : routines) {
    SCOPED_TRACE(describe(routine));
    expect_module_round_trip(rip_arguments(routine), 4);

    TempDir dir;
    CommandResult r = run_zentrik(dir, "rip " + rip_arguments(routine) + " --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    ASSERT_FALSE(doc["jump_tables"].empty());
    r = run_zentrik(dir, "rip " + rip_arguments(routine) + " --module");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::set<std::string> named = labels_in_data(r.out);
    for (const auto& table : doc["jump_tables"]) {
      for (const auto& entry : table["entries"]) {
        EXPECT_TRUE(named.contains(entry.get<std::string>())) << entry;
      }
      EXPECT_NE(r.out.find("LOC_" + table["table"].get<std::string>() + "    dd        LOC_"),
                std::string::npos)
          << table["table"];
    }

    // The plain source assembles too, once wrapped (these fixtures import nothing the traced
    // code names).
    if (std::string(routine.exe) == "switch_layouts.exe" || std::string(routine.exe) == "switches.exe") {
      r = run_zentrik(dir, "rip " + rip_arguments(routine));
      ASSERT_EQ(r.status, 0) << r.err;
      std::string errors;
      EXPECT_TRUE(assemble(dir, ".686P\r\n.MODEL FLAT\r\n" + respell_for_llvm_ml(r.out) + "END\r\n",
                           "source", errors))
          << errors;
    }
  }
}

// With the exact layout a switch table among the code is DD rows of its cases' labels: the object
// relocates every entry, and the rest (byte index tables included) is the image's bytes.
TEST(ModuleAssembles, ExactLayoutRelocatesTablesAmongTheCode) {
  SKIP_WITHOUT_ASSEMBLER();
  const std::vector<Routine> routines = switch_routines();
  std::size_t tables_in_code = 0;
  for (const Routine& routine : routines) {
    SCOPED_TRACE(describe(routine));
    const std::string args = rip_arguments(routine);
    const testing::CoffObject obj = expect_exact_layout(args, testing::fixture_path(routine.exe));
    if (::testing::Test::HasFatalFailure()) return;
    TempDir dir;
    CommandResult r = run_zentrik(dir, "rip " + args + " --addresses");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<TracedLine> lines = traced_lines(r.out);
    ASSERT_FALSE(lines.empty());
    const std::uint32_t first = lines.front().va;
    const std::uint32_t end = lines.back().va + static_cast<std::uint32_t>(lines.back().bytes.size());
    const std::uint32_t lead = layout_offset(obj, first);
    const testing::CoffSection* code = obj.section(".text");
    ASSERT_NE(code, nullptr);
    r = run_zentrik(dir, "rip " + args + " --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    for (const auto& table : doc["jump_tables"]) {
      const auto va = static_cast<std::uint32_t>(std::stoul(table["table"].get<std::string>(), nullptr, 16));
      if (va < first || va >= end) continue;
      ++tables_in_code;
      for (std::size_t i = 0; i < table["entries"].size(); ++i) {
        const std::uint32_t at = lead + va - first + static_cast<std::uint32_t>(4 * i);
        EXPECT_TRUE(code->relocations.contains(at)) << "entry " << i << " of the table at " << table["table"];
      }
    }
  }
  if (testing::symbol_address("switch_layouts.exe", "start")) {
    EXPECT_GE(tables_in_code, 5u);
  }
}

// Without tables the switch is the old dead end: the jump ends the flow, the table is one
// unprocessed reference, and the cases are not traced.
TEST(ModuleAssembles, NoJumpTablesGivesThePlainTrace) {
  const auto address = testing::symbol_address("switch_o2.exe", "dense_switch");
  ASSERT_TRUE(address);
  TempDir dir;
  const std::string args = quoted(testing::fixture_path("switch_o2.exe")) + " -q --start " +
                           testing::hex8(*address) + " --json";
  CommandResult with = run_zentrik(dir, "rip " + args);
  CommandResult without = run_zentrik(dir, "rip " + args + " --no-jump-tables");
  ASSERT_EQ(with.status, 0) << with.err;
  ASSERT_EQ(without.status, 0) << without.err;
  const nlohmann::json a = nlohmann::json::parse(with.out);
  const nlohmann::json b = nlohmann::json::parse(without.out);
  EXPECT_EQ(a["jump_tables"].size(), 1u);
  EXPECT_TRUE(b["jump_tables"].empty());
  EXPECT_GT(a["lines"].size(), b["lines"].size() + 8);
  EXPECT_EQ(b["log"].get<std::string>().find("Jump table"), std::string::npos);
  bool unprocessed_table = false;
  for (const auto& ref : b["data_references"]) {
    if (ref["address"] == a["jump_tables"][0]["table"]) unprocessed_table = !ref["processed"];
  }
  EXPECT_TRUE(unprocessed_table);
}

// --- The decoder's whole repertoire, one instruction at a time --------------------------------

/// The text with numbers and registers replaced by their kind, and the facts of the encoding that
/// one text can have several of (opcode, ModR/M class, SIB byte, sizes of displacement and
/// immediate): instructions of one shape are spelled and encoded alike, so one stands for all.
std::string shape_of(const std::string& text, const DecodedInstruction& d,
                     std::span<const std::uint8_t> bytes) {
  static const std::regex kNumber("-?0[0-9A-F]+h|LOC_[0-9A-F]{8}");
  static const std::regex kReg32("\\b(EAX|ECX|EDX|EBX|ESP|EBP|ESI|EDI)\\b");
  static const std::regex kReg16("\\b(AX|CX|DX|BX|SP|BP|SI|DI)\\b");
  static const std::regex kReg8("\\b(AL|CL|DL|BL|AH|CH|DH|BH)\\b");
  static const std::regex kSt("ST\\([1-7]\\)");
  std::string s = std::regex_replace(text, kNumber, "N");
  s = std::regex_replace(s, kReg32, "R");
  s = std::regex_replace(s, kReg16, "W");
  s = std::regex_replace(s, kReg8, "B");
  s = std::regex_replace(s, kSt, "STi");
  const std::size_t opcode_end = d.modrm_offset != 0 ? d.modrm_offset : d.prefix_length + 1u;
  s += " |" + hex_of(bytes.subspan(0, std::min<std::size_t>(opcode_end, bytes.size())));
  if (d.modrm_offset != 0 && d.modrm_offset < bytes.size()) {
    const std::uint8_t modrm = bytes[d.modrm_offset];
    s += " mod" + std::to_string(modrm >> 6) + ((modrm & 7u) == 0 ? " acc" : "");
  }
  if (d.has_memory) {
    s += " sib" + std::to_string(d.memory.has_sib) + " disp" +
         std::to_string(d.memory.displacement_size) + (d.memory.index != kNoRegister ? " index" : "") +
         (d.memory.base == kNoRegister ? " nobase" : "");
  }
  return s;
}

struct CorpusEntry {
  std::vector<std::uint8_t> bytes;
  std::string text;
  DecodedInstruction record;
};

/// Every opcode of the one-byte and 0Fh maps, under every prefix the decoder reads, with ModR/M
/// bytes for memory forms (absolute, SIB, displacements) and for register forms of every reg
/// field; one instruction of each shape. Then encodings that assemblers do not choose for their
/// text, each of which must come back all the same.
std::vector<CorpusEntry> decoder_corpus() {
  const std::vector<std::vector<std::uint8_t>> prefixes = {
      {}, {0x66}, {0x67}, {0xF0}, {0xF2}, {0xF3}, {0x26}, {0x2E}, {0x36}, {0x3E}, {0x64}, {0x65}};
  const std::vector<std::vector<std::uint8_t>> modrms = {
      {0x00}, {0x05}, {0x08}, {0x18}, {0x28}, {0x38}, {0x44, 0x24}, {0x84, 0x8D}, {0x4D},
      {0xC0}, {0xC1}, {0xC8}, {0xD0}, {0xD1}, {0xD8}, {0xE0}, {0xE8}, {0xE9}, {0xF0}, {0xF8},
      {0xF9}, {0xFF}, {0x04, 0x10}, {0x0C, 0x20}, {0x14, 0x25}};
  std::vector<CorpusEntry> corpus;
  std::set<std::string> shapes;
  QuietSink sink;
  // Decodes `bytes` followed by fill bytes; with `any_shape`, also when its shape is known.
  const auto add = [&](const std::vector<std::uint8_t>& bytes, bool any_shape) {
    std::uint8_t image[32 + kDecodePadding] = {};
    std::size_t n = 0;
    for (std::uint8_t b : bytes) image[n++] = b;
    for (std::uint8_t fill : {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}) image[n++] = fill;
    DecoderState state;
    char text[kLineTextSize];
    const std::uint32_t length = decode_step(state, sink, {image, 32}, 0, text);
    const std::span<const std::uint8_t> decoded(image, length);
    if (!shapes.insert(shape_of(text, state.instruction, decoded)).second && !any_shape) return;
    corpus.push_back({{image, image + length}, text, state.instruction});
  };
  for (const auto& prefix : prefixes) {
    for (int escape = 0; escape < 2; ++escape) {
      for (int opcode = 0; opcode < 256; ++opcode) {
        for (const auto& modrm : modrms) {
          std::vector<std::uint8_t> bytes = prefix;
          if (escape != 0) bytes.push_back(0x0F);
          bytes.push_back(static_cast<std::uint8_t>(opcode));
          bytes.insert(bytes.end(), modrm.begin(), modrm.end());
          add(bytes, false);
        }
      }
    }
  }
  // LOCK before a repeated string form (two prefix bytes, only one of them read as a prefix).
  add({0xF0, 0xF3, 0xA5}, true);
  add({0xF0, 0xF2, 0xAE}, true);
  // The far indirect CALL through a register, printed as the near one is.
  add({0xFF, 0xD8}, true);
  // One text, two encodings: the one an assembler does not choose.
  const std::vector<std::vector<std::uint8_t>> other_encodings = {
      {0x88, 0x0C, 0x10},                          // MOV [EDX+EAX],CL: EDX the index
      {0x8D, 0x4C, 0x35, 0x00},                    // LEA ECX,[ESI+EBP+0]: EBP the base
      {0x8B, 0x40, 0x00},                          // a zero disp8
      {0x8B, 0x80, 0x10, 0x00, 0x00, 0x00},        // a disp32 that fits a byte
      {0x8B, 0x80, 0xF0, 0xFF, 0xFF, 0xFF},        // ... a negative one
      {0x8B, 0x85, 0x00, 0x00, 0x00, 0x00},        // [EBP+0] as a disp32
      {0x8B, 0x04, 0x20},                          // [EAX] with a SIB byte
      {0x8B, 0x04, 0x8D, 0x00, 0x00, 0x00, 0x00},  // [ECX*4+0]: no base, a disp32 of zero
      {0x8B, 0x04, 0x65, 0x00, 0x10, 0x40, 0x00},  // an absolute address with a scaled non-index
      {0x8B, 0x44, 0x64, 0x08},                    // [ESP+8] with scale bits
      {0x8B, 0x05, 0x00, 0x10, 0x40, 0x00},        // MOV EAX,[abs] by 8Bh, not A1h
      {0x88, 0x05, 0x00, 0x10, 0x40, 0x00},        // MOV [abs],AL by 88h, not A2h
      {0x05, 0x05, 0x00, 0x00, 0x00},              // ADD EAX,5 by 05h, not 83h
      {0x81, 0xC0, 0x78, 0x56, 0x34, 0x12},        // ADD EAX,imm32 by 81h, not 05h
      {0x81, 0xC1, 0x05, 0x00, 0x00, 0x00},        // ADD ECX,5 by 81h, not 83h
      {0x81, 0xC1, 0xFB, 0xFF, 0xFF, 0xFF},        // ADD ECX,-5 by 81h
      {0x66, 0x81, 0xC1, 0x05, 0x00},              // ADD CX,5 by 81h
      {0x66, 0x05, 0x05, 0x00},                    // ADD AX,5 by 05h
      {0x80, 0xC0, 0x05},                          // ADD AL,5 by 80h, not 04h
      {0x3D, 0x7F, 0x00, 0x00, 0x00},              // CMP EAX,7Fh by 3Dh
      {0x69, 0xC1, 0x05, 0x00, 0x00, 0x00},        // IMUL EAX,ECX,5 by 69h, not 6Bh
      {0x68, 0x05, 0x00, 0x00, 0x00},              // PUSH 5 by 68h, not 6Ah
      {0x8B, 0xC1},                                // MOV EAX,ECX by 8Bh, not 89h
      {0x03, 0xC1},                                // ADD EAX,ECX by 03h, not 01h
      {0x32, 0xC1},                                // XOR AL,CL by 32h
      {0xC7, 0xC0, 0x78, 0x56, 0x34, 0x12},        // MOV EAX,imm32 by C7h, not B8h
      {0xC6, 0xC1, 0x05},                          // MOV CL,5 by C6h, not B1h
      {0xF7, 0xC0, 0x78, 0x56, 0x34, 0x12},        // TEST EAX,imm32 by F7h, not A9h
      {0xF6, 0xC0, 0x05},                          // TEST AL,5 by F6h, not A8h
      {0xC1, 0xE0, 0x01},                          // SHL EAX,1 by C1h, not D1h
      {0xC0, 0xE0, 0x01},                          // SHL AL,1 by C0h, not D0h
      {0xFF, 0xC0},                                // INC EAX by FFh, not 40h
      {0xFF, 0xC9},                                // DEC ECX by FFh, not 49h
      {0xFF, 0xF0},                                // PUSH EAX by FFh, not 50h
      {0x8F, 0xC0},                                // POP EAX by 8Fh, not 58h
      {0x87, 0xC1},                                // XCHG EAX,ECX by 87h, not 91h
      {0x87, 0xCA},                                // XCHG ECX,EDX
      {0x87, 0xD1},                                // XCHG EDX,ECX
      {0xCD, 0x03},                                // INT 3 by CDh, not CCh
      {0x85, 0xC1},                                // TEST ECX,EAX
      {0x0F, 0x84, 0x00, 0x00, 0x00, 0x00},        // JE near
      {0xE9, 0x00, 0x00, 0x00, 0x00},              // JMP near
  };
  for (const auto& bytes : other_encodings) add(bytes, true);
  return corpus;
}

// Every shape of instruction that the decoder prints, in module spelling, assembles to its own
// bytes (apart from a branch's displacement, whose target becomes a label: right after the
// instruction for a short branch, far before it for a near one, so that neither changes size).
TEST(ModuleSpelling, EveryDecodedInstructionAssemblesToItsBytes) {
  SKIP_WITHOUT_ASSEMBLER();
  const std::vector<CorpusEntry> corpus = decoder_corpus();
  ASSERT_GT(corpus.size(), 2000u);
  static const std::regex kLabel("LOC_[0-9A-F]{8}");
  std::string source = ".686P\r\n.MODEL FLAT\r\n.CODE\r\nFAR_TARGET:\r\n";
  for (int i = 0; i < 16; ++i) {
    source += "\tDB 090h,090h,090h,090h,090h,090h,090h,090h,090h,090h,090h,090h,090h,090h,090h,090h\r\n";
  }
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const CorpusEntry& e = corpus[i];
    const bool near = branch_displacement_size(e.record) == 4;
    const std::string target = near ? "FAR_TARGET" : "T" + std::to_string(i);
    std::string rows = module_instruction(e.record, e.text, e.bytes, false);
    const bool branches = std::regex_search(rows, kLabel);
    rows = std::regex_replace(rows, kLabel, target);
    source += "ALIGN 16\r\nI" + std::to_string(i) + ":\r\n" + rows + "E" + std::to_string(i) + ":\r\n";
    if (branches && !near) source += target + ":\r\n";
  }
  source += "END\r\n";
  TempDir dir;
  std::string errors;
  ASSERT_TRUE(assemble(dir, source, "corpus", errors)) << errors.substr(0, 4000);
  const testing::CoffObject obj = testing::read_coff(TempDir::read(dir.path("corpus.obj")));
  const testing::CoffSection* code = obj.section(".text");
  ASSERT_NE(code, nullptr);

  std::size_t failures = 0;
  for (std::size_t i = 0; i < corpus.size() && failures < 30; ++i) {
    const CorpusEntry& e = corpus[i];
    const auto symbol = obj.symbols.find("I" + std::to_string(i));
    ASSERT_NE(symbol, obj.symbols.end()) << "I" << i;
    std::string difference = compare_instruction(*code, symbol->second.second, e.bytes);
    // Nothing more than the instruction: its end label follows its bytes.
    const auto end = obj.symbols.find("E" + std::to_string(i));
    ASSERT_NE(end, obj.symbols.end()) << "E" << i;
    const std::uint32_t size = end->second.second - symbol->second.second;
    if (difference.empty() && size != e.bytes.size()) {
      difference = "assembled to " + std::to_string(size) + " bytes instead of " +
                   std::to_string(e.bytes.size());
    }
    if (difference.empty()) continue;
    ++failures;
    ADD_FAILURE() << e.text << "    module: " << module_instruction(e.record, e.text, e.bytes, false)
                  << "    " << difference;
  }
}

}  // namespace
}  // namespace zentrik

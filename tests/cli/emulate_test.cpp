// A ripped routine runs like the original. Each routine of the fixtures is run twice in an x86
// emulator on the same inputs: once as the original code in its image, mapped at the image base
// as the loader maps it, and once as the module that `zentrik rip --auto --module` writes,
// assembled with llvm-ml-16 and loaded alone at an address far from the image (its sections
// only, its relocations applied, its unresolved names pointing at unmapped memory), so that any
// raw address of the original image that the module still holds faults.
//
// Compared after the return: EAX (and EDX for a 64-bit result), the callee-saved registers and
// the stack pointer (which tells a callee that removes its arguments), and the memory written.
// Writes to the stack are not compared (the callee's frame is scratch space, and where it lies
// is no result). Writes to the caller's buffers (at fixed addresses outside both) are compared
// as they are; a write into the module's own sections is translated back to an original address
// through the LOC_ label it falls after (the label names the original address of its item, the
// item keeps the original's bytes in order from there) and then compared with the original's
// write there, byte by byte, last value wins. An item that the module writes shorter than the
// original holds shows: writes past its end fall after the next label and translate elsewhere.
// A write into the module that no label precedes counts as a difference. A run stops at a fault
// (an unmapped address, or a 16-byte SSE operand off its required alignment), which counts as a
// difference too, with the original address of the module's instruction.
//
// Skipped with a message when the emulator (package libunicorn-dev) or llvm-ml-16 (package
// llvm-16) is missing, failed under CI.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/assembler.h"
#include "support/coff_object.h"
#include "support/fixtures.h"
#include "support/oracle.h"
#include "support/pe_image.h"
#include "support/run_cli.h"
#include "support/temp_dir.h"

#if defined(ZENTRIK_HAVE_UNICORN)
#include "support/x86_machine.h"
#endif

namespace zentrik {
namespace {

using testing::TempDir;
using testing::hex8;
using testing::hex_of;
using testing::quoted;

#if defined(ZENTRIK_HAVE_UNICORN)

using testing::CallingConvention;
using testing::CallResult;
using testing::X86Machine;

constexpr CallingConvention kCdecl = CallingConvention::Cdecl;
constexpr CallingConvention kStdcall = CallingConvention::Stdcall;
constexpr CallingConvention kFastcall = CallingConvention::Fastcall;

/// The caller's buffers: the same bytes at the same address for both runs.
constexpr std::uint32_t kInput = 0x00300000;
constexpr std::uint32_t kInputSize = 0x10000;
/// Routines of the caller that a routine calls back through a pointer argument (cdecl).
constexpr std::uint32_t kCallbacks = 0x00320000;
constexpr std::uint32_t kAddCallback = kCallbacks;
constexpr std::uint32_t kMultiplyCallback = kCallbacks + 0x10;
/// Where the module's sections are loaded, far from every image base of the fixtures.
constexpr std::uint32_t kModuleBase = 0x20000000;
/// The names a module leaves unresolved point here, into unmapped memory, 16 bytes apart.
constexpr std::uint32_t kExternals = 0x7F000000;
/// What a module's label LOC_xxxxxxxx is called in the object: llvm-ml takes every name that
/// starts with an upper-case L for an assembler-local one and leaves it out of the symbol table.
constexpr const char* kLabelPrefix = "Z_LOC_";

std::vector<std::uint8_t> callbacks() {
  std::vector<std::uint8_t> code(0x20, 0xCC);
  const std::uint8_t add[] = {0x8B, 0x44, 0x24, 0x04, 0x03, 0x44, 0x24, 0x08, 0xC3};
  const std::uint8_t multiply[] = {0x8B, 0x44, 0x24, 0x04, 0x0F, 0xAF, 0x44, 0x24, 0x08, 0xC3};
  std::copy(std::begin(add), std::end(add), code.begin());
  std::copy(std::begin(multiply), std::end(multiply), code.begin() + 0x10);
  return code;
}

/// The memory both runs share: the caller's buffers holding `input`, and the callbacks.
bool map_caller(X86Machine& machine, const std::vector<std::uint8_t>& input) {
  std::vector<std::uint8_t> buffer = input;
  buffer.resize(kInputSize, 0);
  return machine.map(kInput, buffer) && machine.map(kCallbacks, callbacks());
}

/// A module object loaded for a run: its sections at their addresses, relocations applied.
struct LoadedModule {
  struct Section {
    std::string name;
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Section> sections;
  std::map<std::string, std::uint32_t> symbols;     ///< defined symbols: their addresses
  std::map<std::uint32_t, std::string> externals;   ///< unresolved names: where they point
  std::map<std::uint32_t, std::uint32_t> labels;    ///< a LOC_ label's address: its original one
  std::string error;                                ///< why the object could not be loaded

  /// The section whose pages hold `address`, or null.
  const Section* section_of(std::uint32_t address) const {
    for (const Section& s : sections) {
      if (address >= s.address && address - s.address < ((s.bytes.size() + 0xFFF) & ~0xFFFull)) {
        return &s;
      }
    }
    return nullptr;
  }

  /// The original address of the byte at module address `address`: through the LOC_ label it
  /// falls after, in the same section; none before the first label or past the section's end
  /// (in the rest of its last page). Addresses outside the module are their own.
  std::optional<std::uint32_t> original_address(std::uint32_t address) const {
    const Section* s = section_of(address);
    if (s == nullptr) return address;
    if (address - s->address >= s->bytes.size()) return std::nullopt;
    auto it = labels.upper_bound(address);
    if (it == labels.begin()) return std::nullopt;
    --it;
    if (it->first < s->address) return std::nullopt;
    return it->second + (address - it->first);
  }
};

/// The original address that a module's label names (LOC_xxxxxxxx, renamed in the object).
std::optional<std::uint32_t> label_address(const std::string& name) {
  const std::string prefix = kLabelPrefix;
  if (name.size() != prefix.size() + 8 || !name.starts_with(prefix)) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : name.substr(prefix.size())) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

LoadedModule load_module(const testing::CoffObject& obj) {
  LoadedModule m;
  // Each section on pages of its own, with an unmapped page after it: running off its end
  // faults.
  std::uint32_t next = kModuleBase;
  for (const testing::CoffSection& s : obj.sections) {
    LoadedModule::Section placed{s.name, next, s.bytes};
    placed.bytes.resize(std::max<std::size_t>(s.bytes.size(), s.size), 0);
    next += (static_cast<std::uint32_t>(placed.bytes.size()) + 0x1FFF) & ~0xFFFu;
    m.sections.push_back(std::move(placed));
  }
  std::map<std::string, std::uint32_t> external_of;
  const auto symbol_value = [&](std::uint32_t index) -> std::optional<std::uint32_t> {
    const auto it = obj.symbol_table.find(index);
    if (it == obj.symbol_table.end()) return std::nullopt;
    const testing::CoffSymbol& symbol = it->second;
    if (symbol.section > 0 && static_cast<std::size_t>(symbol.section) <= m.sections.size()) {
      return m.sections[static_cast<std::size_t>(symbol.section - 1)].address + symbol.value;
    }
    if (symbol.section == -1) return symbol.value;
    if (symbol.section != 0) return std::nullopt;
    auto [at, added] = external_of.emplace(
        symbol.name, kExternals + 16 * static_cast<std::uint32_t>(external_of.size()));
    if (added) m.externals[at->second] = symbol.name;
    return at->second;
  };
  for (std::size_t i = 0; i < obj.sections.size(); ++i) {
    LoadedModule::Section& s = m.sections[i];
    for (const testing::CoffRelocation& r : obj.sections[i].relocation_list) {
      const std::optional<std::uint32_t> target = symbol_value(r.symbol);
      if (!target || r.offset + 4ull > s.bytes.size() || (r.type != 6 && r.type != 20)) {
        m.error = "relocation of type " + std::to_string(r.type) + " at " + s.name + "+" +
                  hex8(r.offset) + " cannot be applied";
        return m;
      }
      std::uint32_t value = 0;
      for (int b = 3; b >= 0; --b) value = value << 8 | s.bytes[r.offset + b];
      value += r.type == 6 ? *target : *target - (s.address + r.offset + 4);
      for (int b = 0; b < 4; ++b) {
        s.bytes[r.offset + b] = static_cast<std::uint8_t>(value >> (8 * b));
      }
    }
  }
  for (const auto& [name, place] : obj.symbols) {
    const std::uint32_t address = m.sections[place.first].address + place.second;
    m.symbols[name] = address;
    if (const auto original = label_address(name)) m.labels[address] = *original;
  }
  return m;
}

/// Where a routine's result is: EAX, EDX:EAX, or the top of the x87 stack.
enum class ResultKind { Int32, Int64, Float };
constexpr ResultKind kInt32 = ResultKind::Int32;
constexpr ResultKind kInt64 = ResultKind::Int64;
constexpr ResultKind kFloat = ResultKind::Float;

/// One call of a routine: its arguments and the bytes of the caller's buffers.
struct Input {
  std::vector<std::uint32_t> arguments;
  std::vector<std::uint8_t> buffer = {};
};

struct RoutineCase {
  const char* exe;
  const char* symbol;
  CallingConvention convention;
  ResultKind result;
  std::vector<Input> inputs;
  /// The user's choice for every data reference first guessed a dword, as `--choose` takes it
  /// ("dword:8" for arrays of eight dwords, "ignore"); empty keeps the guesses.
  const char* dword_choice = "";
  /// Set where the rip is known to be wrong: what is wrong.
  const char* known_fault = nullptr;
  const char* options = "";  ///< more options of `zentrik rip`
  /// When set: the runs of a `zentrik check --adopt` (--arg and --run options) made before the rip
  /// with the choices and options above, whose saved project the module is then ripped from.
  const char* check = "";
};

/// A zero-ended text for the caller's buffer.
std::vector<std::uint8_t> text(const std::string& s) {
  std::vector<std::uint8_t> bytes(s.begin(), s.end());
  bytes.push_back(0);
  return bytes;
}

/// Zero-ended texts for the caller's buffer, 16 bytes apart (each shorter than 16): the n-th at
/// kInput + 16 * n.
std::vector<std::uint8_t> texts(const std::vector<std::string>& all) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& s : all) {
    const std::vector<std::uint8_t> one = text(s);
    bytes.insert(bytes.end(), one.begin(), one.end());
    bytes.resize((bytes.size() + 15) / 16 * 16, 0);
  }
  return bytes;
}

/// The dwords of doubles, lowest first: as a double argument is pushed, and as an array of
/// doubles is stored.
std::vector<std::uint32_t> doubles(const std::vector<double>& values) {
  std::vector<std::uint32_t> out;
  for (double v : values) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    out.push_back(static_cast<std::uint32_t>(bits));
    out.push_back(static_cast<std::uint32_t>(bits >> 32));
  }
  return out;
}

/// `first` then `rest`.
std::vector<std::uint32_t> operator+(std::vector<std::uint32_t> first,
                                     const std::vector<std::uint32_t>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

std::vector<std::uint8_t> dwords(const std::vector<std::int32_t>& values) {
  std::vector<std::uint8_t> bytes;
  for (std::int32_t v : values) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(u >> (8 * b)));
  }
  return bytes;
}

/// One input per value of the first argument from `first` to `last`, the others fixed.
std::vector<Input> each_of(std::int32_t first, std::int32_t last,
                           std::vector<std::uint32_t> rest = {}) {
  std::vector<Input> inputs;
  for (std::int32_t x = first; x <= last; ++x) {
    Input input{{static_cast<std::uint32_t>(x)}};
    input.arguments.insert(input.arguments.end(), rest.begin(), rest.end());
    inputs.push_back(std::move(input));
  }
  return inputs;
}

std::string describe(const Input& input) {
  std::ostringstream out;
  out << "(";
  for (std::size_t i = 0; i < input.arguments.size(); ++i) {
    out << (i != 0 ? ", " : "") << hex8(input.arguments[i]);
  }
  out << ")";
  return out.str();
}

std::string byte_text(std::optional<std::uint8_t> value) {
  if (!value) return "nothing";
  char text[8];
  std::snprintf(text, sizeof text, "%02X", *value);
  return text;
}

/// The first difference between the writes of the original and the module's writes translated
/// to original addresses, or an empty text.
std::string compare_writes(const std::map<std::uint32_t, std::uint8_t>& original,
                           const std::map<std::uint32_t, std::uint8_t>& module_writes,
                           const LoadedModule& m) {
  std::map<std::uint32_t, std::uint8_t> translated;
  for (const auto& [address, value] : module_writes) {
    const std::optional<std::uint32_t> back = m.original_address(address);
    if (!back) {
      const LoadedModule::Section* s = m.section_of(address);
      return "the module wrote " + byte_text(value) + " at " + hex8(address) +
             (s != nullptr && address - s->address >= s->bytes.size()
                  ? ", past the end of its section " + s->name + " (" +
                        std::to_string(s->bytes.size()) + " bytes)"
                  : ", before any label of its section");
    }
    translated[*back] = value;
  }
  std::set<std::uint32_t> addresses;
  for (const auto& [address, value] : original) addresses.insert(address);
  for (const auto& [address, value] : translated) addresses.insert(address);
  for (std::uint32_t address : addresses) {
    const auto a = original.find(address);
    const auto b = translated.find(address);
    const auto va = a != original.end() ? std::optional(a->second) : std::nullopt;
    const auto vb = b != translated.end() ? std::optional(b->second) : std::nullopt;
    if (va != vb) {
      return "at " + hex8(address) + " the original wrote " + byte_text(va) + ", the module " +
             byte_text(vb);
    }
  }
  return {};
}

/// `source` with every LOC_ label renamed (see kLabelPrefix) and every label it defines declared
/// PUBLIC, so that the object's symbol table says where the assembler put each. The renaming
/// changes no encoding: a label is a relocated dword or a branch target either way.
std::string with_public_labels(const std::string& source) {
  static const std::regex kName("\\bLOC_([0-9A-F]{8})\\b");
  static const std::regex kDefinition("^(Z_LOC_[0-9A-F]{8})[: \t]");
  const std::string renamed = std::regex_replace(source, kName, std::string(kLabelPrefix) + "$1");
  std::string declarations;
  std::istringstream rows(renamed);
  for (std::string row; std::getline(rows, row);) {
    std::smatch m;
    if (std::regex_search(row, m, kDefinition)) declarations += "PUBLIC " + m[1].str() + "\r\n";
  }
  const std::size_t model = renamed.find(".MODEL FLAT");
  const std::size_t after = model == std::string::npos ? 0 : renamed.find('\n', model) + 1;
  return renamed.substr(0, after) + declarations + renamed.substr(after);
}

/// The label the module writes before its start line: the routine's entry point.
constexpr const char* kEntry = "ripped_routine";

/// Rips the routine at `start` of `input` (a fixture's path, or a project's) as a module (with
/// more `options`), assembles it and loads the object; what goes wrong is in the result's `error`.
LoadedModule ripped_module(const TempDir& dir, const std::string& input, std::uint32_t start,
                           const std::string& options) {
  const std::string module_path = dir.path("module.asm");
  const testing::CommandResult r = testing::run_zentrik(
      dir, "rip " + testing::quoted(input) + " -q --start " + hex8(start) +
               " --auto --module --identifier " + kEntry + " " + options + " -o " +
               quoted(module_path));
  LoadedModule m;
  if (r.status != 0) {
    m.error = "zentrik rip failed: " + r.err;
    return m;
  }
  std::string errors;
  if (!testing::assemble(dir, with_public_labels(TempDir::read(module_path)), "module", errors)) {
    m.error = "the module does not assemble: " + errors;
    return m;
  }
  return load_module(testing::read_coff(TempDir::read(dir.path("module.obj"))));
}

/// The `--choose` options that give every reference that `routine` first guesses a dword (but
/// a switch table) the choice `routine.dword_choice`.
std::string choices(const TempDir& dir, const RoutineCase& routine, std::uint32_t start) {
  if (*routine.dword_choice == '\0') return {};
  const testing::CommandResult r = testing::run_zentrik(
      dir, "rip " + quoted(testing::fixture_path(routine.exe)) + " -q --start " + hex8(start) +
               " --auto --json");
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status != 0) return {};
  std::string options;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  std::set<std::string> tables;  // switch tables, which are no choice of the user's
  for (const auto& table : doc["jump_tables"]) tables.insert(table["table"].get<std::string>());
  for (const auto& ref : doc["data_references"]) {
    if (ref["guess"]["kind"] == "dword" && !tables.contains(ref["address"].get<std::string>())) {
      options += " --choose " + ref["address"].get<std::string>() + "=" + routine.dword_choice;
    }
  }
  EXPECT_FALSE(options.empty()) << "no dword reference";
  return options;
}

/// The first difference between two runs of the same input, or an empty text.
std::string compare_runs(const CallResult& want, const CallResult& got, ResultKind result,
                         const LoadedModule& m) {
  const auto reg = [](const char* name, std::uint32_t a, std::uint32_t b) {
    return a == b ? std::string() : std::string(name) + " is " + hex8(b) + " instead of " + hex8(a);
  };
  for (const std::string& difference :
       {result != kFloat ? reg("EAX", want.eax, got.eax) : std::string(),
        result == kInt64 ? reg("EDX", want.edx, got.edx) : std::string(),
        result == kFloat && want.st0 != got.st0 ? "ST(0) is " + hex_of(got.st0) + "instead of " +
                                                      hex_of(want.st0)
                                                : std::string(),
        reg("the x87 stack's TOP", want.fpu_top, got.fpu_top),
        reg("the stack pointer after the return", want.esp, got.esp),
        reg("EBX", want.ebx, got.ebx), reg("ESI", want.esi, got.esi), reg("EDI", want.edi, got.edi),
        reg("EBP", want.ebp, got.ebp), compare_writes(want.writes, got.writes, m)}) {
    if (!difference.empty()) return difference;
  }
  return {};
}

/// Runs every input of `routine` in the original image and in its ripped module; `difference`
/// is the first difference (with its input), or stays empty when every run is alike. What keeps
/// the comparison from running at all fails the test.
void run_routine(const RoutineCase& routine, std::string& difference) {
  const std::optional<std::uint32_t> start = testing::symbol_address(routine.exe, routine.symbol);
  ASSERT_TRUE(start.has_value()) << "no symbol " << routine.symbol << " in " << routine.exe;
  const testing::PeImage image = testing::map_pe(TempDir::read(testing::fixture_path(routine.exe)));
  ASSERT_FALSE(image.bytes.empty()) << "cannot map " << routine.exe;

  TempDir dir;
  std::string options = choices(dir, routine, *start) + " " + routine.options;
  std::string input = testing::fixture_path(routine.exe);
  if (*routine.check != '\0') {
    const std::string project = dir.path("adopted.qov");
    const testing::CommandResult checked = testing::run_zentrik(
        dir, "check " + testing::quoted(input) + " -q --start " + hex8(*start) + " --auto " + options +
                 " " + routine.check + " --adopt --save-project " + testing::quoted(project));
    ASSERT_NE(checked.status, 2) << checked.err;
    input = project;
    options.clear();
  }
  const LoadedModule m = ripped_module(dir, input, *start, options);
  ASSERT_TRUE(m.error.empty()) << m.error;
  const auto entry = m.symbols.find(kEntry);
  ASSERT_NE(entry, m.symbols.end()) << "the module has no label " << kEntry;

  for (const Input& input : routine.inputs) {
    SCOPED_TRACE(describe(input));
    X86Machine original;
    ASSERT_TRUE(original.ok());
    ASSERT_TRUE(original.map(image.base, image.bytes));
    ASSERT_TRUE(map_caller(original, input.buffer));
    const CallResult want = original.call(*start, routine.convention, input.arguments);
    ASSERT_TRUE(want.returned) << "the original code itself does not return: " << want.fault;

    X86Machine ripped;
    ASSERT_TRUE(ripped.ok());
    for (const LoadedModule::Section& s : m.sections) {
      if (!s.bytes.empty()) {
        ASSERT_TRUE(ripped.map(s.address, s.bytes)) << s.name;
      }
    }
    ripped.describe_with([&m](std::uint32_t address) -> std::string {
      if (const auto it = m.externals.find(address); it != m.externals.end()) return it->second;
      if (address < kModuleBase || m.original_address(address) == address) return {};
      const std::optional<std::uint32_t> original = m.original_address(address);
      return original ? "module, from " + hex8(*original) + " of the original"
                      : "module, outside its labelled items";
    });
    ASSERT_TRUE(map_caller(ripped, input.buffer));
    const CallResult got = ripped.call(entry->second, routine.convention, input.arguments);
    difference = got.returned ? compare_runs(want, got, routine.result, m)
                              : "the module faults: " + got.fault;
    if (!difference.empty()) {
      difference = describe(input) + ": " + difference;
      return;
    }
  }
}

#define SKIP_WITHOUT_TOOLS()                                                                   \
  ZENTRIK_REQUIRE_ORACLE(testing::have_tool(testing::kAssembler),                             \
                         testing::kAssembler << " (package llvm-16) is not installed")

bool have_fixture(const char* exe) { return std::filesystem::exists(testing::fixture_path(exe)); }

/// Runs each routine of `routines` (of the fixtures that were built) and fails on the first
/// difference of each. A routine marked with a known fault is expected to differ: it is reported
/// by a skip that names the fault, and fails the test once it runs alike (the mark is stale).
void expect_all_run_alike(const std::vector<RoutineCase>& routines) {
  std::string known;
  for (const RoutineCase& routine : routines) {
    if (!have_fixture(routine.exe)) continue;
    std::string name = std::string(routine.exe) + " " + routine.symbol;
    if (*routine.dword_choice != '\0') {
      name += std::string(" (dword references: ") + routine.dword_choice + ")";
    }
    if (*routine.options != '\0') name += std::string(" ") + routine.options;
    if (*routine.check != '\0') name += std::string(", adopting check ") + routine.check;
    SCOPED_TRACE(name);
    std::string difference;
    run_routine(routine, difference);
    if (::testing::Test::HasFatalFailure()) return;
    if (routine.known_fault == nullptr) {
      EXPECT_TRUE(difference.empty()) << name << ": " << difference;
    } else if (difference.empty()) {
      ADD_FAILURE() << name << " runs like the original now; its known fault is gone: "
                    << routine.known_fault;
    } else {
      known += "\n" + name + ": " + routine.known_fault + "\n  first difference: " + difference;
    }
  }
  if (!known.empty() && !::testing::Test::HasFailure()) {
    GTEST_SKIP() << "known faults of the tool:" << known;
  }
}

/// Fails (skips locally) when one of `exes` was not built: clang, lld-link or llvm-ml is missing.
#define REQUIRE_FIXTURES(...)                                                                  \
  for (const char* exe : {__VA_ARGS__}) {                                                      \
    ZENTRIK_REQUIRE_ORACLE(have_fixture(exe), exe << " was not built: clang, lld-link or "    \
                                                  "llvm-ml-16 (packages clang, lld, llvm-16) " \
                                                  "is not installed");                         \
  }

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
// into globals (report, and report_all, which calls it and sum_table). A table read through an
// index is first guessed one dword, so the user's choice makes each such reference an array of as
// many dwords as the routine's longest table holds.
TEST(RippedRoutineRuns, RoutinesWithDataTables) {
  SKIP_WITHOUT_TOOLS();
  expect_all_run_alike({
      {"datarefs.exe", "rip_target", kCdecl, kInt32, {{{0}}, {{1}}, {{0xDEADBEEF}}}, "dword:8"},
      {"ripme.exe", "check_serial", kCdecl, kInt32, serials(), "dword:100"},
      {"pushes.exe", "report", kCdecl, kInt32,
       {{{kInput, 0xFFFFFF85u, kInput + 16}, texts({"delta", " mm"})}}},
      // sum_table's SSE constants among items of other sizes keep their 16-byte alignment.
      {"pushes.exe", "report_all", kCdecl, kInt32, {{{}}}, "dword:8"},
  });
  REQUIRE_FIXTURES("pushes.exe");
}

// Routines whose rip is known to run differently: with the first guesses that --auto accepts a
// table read through an index register is one dword, and the module holds only that dword of it
// (a constant read whole at its address is guessed as many dwords as the read takes).
TEST(RippedRoutineRuns, KnownFaults) {
  SKIP_WITHOUT_TOOLS();
  constexpr const char* kOneDword =
      "a table read through an index register is first guessed a single dword, and --auto "
      "writes that one dword into the module: the rest is read from whatever the module places "
      "after it";
  expect_all_run_alike({
      {"datarefs.exe", "rip_target", kCdecl, kInt32, {{{1}}}, "", kOneDword},
      {"pushes.exe", "report_all", kCdecl, kInt32, {{{}}}, "", kOneDword},
      {"ripme.exe", "check_serial", kCdecl, kInt32, serials(), "", kOneDword},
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
      {"floats.exe", "poly_cos", kCdecl, kFloat, {{doubles({0.0})}, {doubles({0.75})}}, "dword:8"},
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
    const RoutineCase no_tables = {"switch_o2.exe", "dense_switch", kCdecl, kInt32,
                                   each_of(0, 7, {5}), "", nullptr, "--no-jump-tables"};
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

// A ripped routine runs like the original: the emulator harness of the RippedRoutineRuns tests.
// Each routine of a fixture is run twice in an x86 emulator on the same inputs: once as the
// original code in its image, mapped at the image base as the loader maps it, and once as the
// module that `zentrik rip --auto --module` writes, assembled with llvm-ml-16 and loaded alone at
// an address far from the image (its sections only, its relocations applied, its unresolved names
// pointing at unmapped memory), so that any raw address of the original image that the module
// still holds faults.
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
// A module may end a flow on purpose with a jump to the external EXT_<address>, the code there
// being no part of it (the trace could not decode it, or stopped there). Such a run is alike when
// the original reaches that address too and has written the same bytes up to there; the
// registers are not compared.
//
// Without the emulator (package libunicorn-dev) this header declares only have_fixture and the
// macros; the tests that need the emulator say so.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/assembler.h"
#include "support/fixtures.h"
#include "support/oracle.h"
#include "support/run_cli.h"
#include "support/temp_dir.h"

#if defined(ZENTRIK_HAVE_UNICORN)
#include "support/x86_machine.h"
#endif

namespace zentrik::testing {

/// Whether the fixture `exe` was built (clang, lld-link and llvm-ml build some of them).
bool have_fixture(const char* exe);

#if defined(ZENTRIK_HAVE_UNICORN)

inline constexpr CallingConvention kCdecl = CallingConvention::Cdecl;
inline constexpr CallingConvention kStdcall = CallingConvention::Stdcall;
inline constexpr CallingConvention kFastcall = CallingConvention::Fastcall;

/// The caller's buffers: the same bytes at the same address for both runs.
inline constexpr std::uint32_t kInput = 0x00300000;
inline constexpr std::uint32_t kInputSize = 0x10000;
/// Routines of the caller that a routine calls back through a pointer argument (cdecl).
inline constexpr std::uint32_t kCallbacks = 0x00320000;
inline constexpr std::uint32_t kAddCallback = kCallbacks;
inline constexpr std::uint32_t kMultiplyCallback = kCallbacks + 0x10;
/// Where the module's sections are loaded, far from every image base of the fixtures.
inline constexpr std::uint32_t kModuleBase = 0x20000000;
/// The names a module leaves unresolved point here, into unmapped memory, 16 bytes apart.
inline constexpr std::uint32_t kExternals = 0x7F000000;
/// The label the module writes before its start line: the routine's entry point.
inline constexpr const char* kEntry = "ripped_routine";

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
  const Section* section_of(std::uint32_t address) const;

  /// The original address of the byte at module address `address`: through the LOC_ label it
  /// falls after, in the same section; none before the first label or past the section's end
  /// (in the rest of its last page). Addresses outside the module are their own.
  std::optional<std::uint32_t> original_address(std::uint32_t address) const;
};

/// Where a routine's result is: EAX, EDX:EAX, or the top of the x87 stack.
enum class ResultKind { Int32, Int64, Float };
inline constexpr ResultKind kInt32 = ResultKind::Int32;
inline constexpr ResultKind kInt64 = ResultKind::Int64;
inline constexpr ResultKind kFloat = ResultKind::Float;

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

/// An x86 machine for many calls that all start from the same memory: the regions given to
/// `map` are mapped once and written again before every call, with the caller's buffers holding
/// the call's input, its callbacks, and a stack of zeros. Making a machine anew for every call
/// costs several times as much, and far more under the sanitizers.
class ReusedMachine {
public:
  ReusedMachine();
  bool ok() const { return ok_; }
  /// Maps `bytes` at `address` for every call. False when the range overlaps a mapped one.
  bool map(std::uint32_t address, std::vector<std::uint8_t> bytes);
  void describe_with(std::function<std::string(std::uint32_t)> describe) {
    machine_.describe_with(std::move(describe));
  }
  /// Calls the routine at `entry` with `input`, as X86Machine::call does, from the memory above.
  CallResult call(std::uint32_t entry, CallingConvention convention, const Input& input,
                  std::uint32_t until = X86Machine::kSentinel);

private:
  X86Machine machine_;
  bool ok_ = false;  ///< the machine is made and the caller's memory mapped
  /// Every region: its address and the bytes each call starts from (the caller's buffers' are
  /// replaced by the call's input).
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> regions_;
};

/// A zero-ended text for the caller's buffer.
std::vector<std::uint8_t> text(const std::string& s);

/// Zero-ended texts for the caller's buffer, 16 bytes apart (each shorter than 16): the n-th at
/// kInput + 16 * n.
std::vector<std::uint8_t> texts(const std::vector<std::string>& all);

/// The dwords of doubles, lowest first: as a double argument is pushed, and as an array of
/// doubles is stored.
std::vector<std::uint32_t> doubles(const std::vector<double>& values);

/// `first` then `rest`.
std::vector<std::uint32_t> operator+(std::vector<std::uint32_t> first,
                                     const std::vector<std::uint32_t>& rest);

/// The little-endian bytes of `values`.
std::vector<std::uint8_t> dwords(const std::vector<std::int32_t>& values);

/// One input per value of the first argument from `first` to `last`, the others fixed.
std::vector<Input> each_of(std::int32_t first, std::int32_t last,
                           std::vector<std::uint32_t> rest = {});

/// The arguments of `input`, as a difference names them.
std::string describe(const Input& input);

/// Assembles `source` (a module, or a source with the lines an assembler needs) in `dir` and
/// loads its object; every LOC_ label it defines becomes public, so that writes into its items
/// can be traced back to original addresses. What goes wrong is in the result's `error`.
LoadedModule assembled_module(const TempDir& dir, const std::string& source);

/// Runs every input of `routine` in the original image and at `entry` of `module`;
/// `difference` is the first difference (with its input), or stays empty when every run is
/// alike. What keeps the comparison from running at all fails the test.
void run_beside_original(const RoutineCase& routine, const LoadedModule& module,
                         const std::string& entry, std::string& difference);

/// Rips `routine` as a module (`--auto --module`, its choices and options) and runs it beside
/// the original, as run_beside_original.
void run_routine(const RoutineCase& routine, std::string& difference);

/// Weighs the outcome `difference` of the routine called `name`: without a known fault it must
/// be empty; with one it must not (the fault and the difference are added to `known`), and an
/// empty one fails the test: the mark is stale.
void expect_outcome(const std::string& name, const char* known_fault,
                    const std::string& difference, std::string& known);

/// Runs each routine of `routines` (of the fixtures that were built) and fails on the first
/// difference of each. A routine marked with a known fault is expected to differ: it is reported
/// by a skip that names the fault, and fails the test once it runs alike (the mark is stale).
void expect_all_run_alike(const std::vector<RoutineCase>& routines);

#endif  // ZENTRIK_HAVE_UNICORN

}  // namespace zentrik::testing

/// Fails (skips locally) when llvm-ml-16 is missing.
#define SKIP_WITHOUT_TOOLS()                                                                   \
  ZENTRIK_REQUIRE_ORACLE(::zentrik::testing::have_tool(::zentrik::testing::kAssembler),       \
                         ::zentrik::testing::kAssembler << " (package llvm-16) is not installed")

/// Fails (skips locally) when one of `exes` was not built: clang, lld-link or llvm-ml is missing.
#define REQUIRE_FIXTURES(...)                                                                  \
  for (const char* exe : {__VA_ARGS__}) {                                                      \
    ZENTRIK_REQUIRE_ORACLE(::zentrik::testing::have_fixture(exe),                             \
                           exe << " was not built: clang, lld-link or llvm-ml-16 (packages "   \
                               "clang, lld, llvm-16) is not installed");                       \
  }

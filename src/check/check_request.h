// What a check runs: the routine's start, the calling convention, the arguments and the values
// imported functions return. A check calls the original code in an emulator and records what it
// did; see run_check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrik {

/// How the arguments reach the routine and who removes them.
enum class CallConvention : std::uint8_t {
  Cdecl,     ///< on the stack, the caller removes them
  Stdcall,   ///< on the stack, the callee removes them
  Fastcall,  ///< the first two in ECX and EDX, the rest on the stack, the callee removes those
  Thiscall,  ///< the first in ECX, the rest on the stack, the callee removes those
};

/// "cdecl", "stdcall", "fastcall", "thiscall".
const char* convention_name(CallConvention convention);
std::optional<CallConvention> parse_convention(std::string_view name);

/// What kind of value an argument is.
enum class ArgumentKind : std::uint8_t {
  Int,     ///< a dword, passed as it is
  Str,     ///< bytes ending in a NUL, passed as a pointer to them
  WStr,    ///< UTF-16LE code units ending in a 0000 word, passed as a pointer to them
  Buffer,  ///< zero bytes, passed as a pointer to them
  Hex,     ///< the given bytes, passed as a pointer to them
};

/// One argument of a call.
struct CheckArgument {
  ArgumentKind kind = ArgumentKind::Int;
  /// The dword of an Int.
  std::uint32_t value = 0;
  /// Every other kind: the bytes placed in memory outside the image (a Str's and a WStr's
  /// terminator included); the routine gets their address.
  std::vector<std::uint8_t> bytes;
  /// The argument as it was written ("int:5", "str:hello"), for the report.
  std::string text;

  bool is_buffer() const { return kind != ArgumentKind::Int; }
};

/// The most bytes one argument buffer holds, and all of a call's together.
inline constexpr std::uint32_t kMaxArgumentBytes = 0x1000000;

/// Reads one argument in the form KIND:VALUE: "int:5" (hex, a '-' in front allowed), "str:TEXT",
/// "wstr:TEXT" (UTF-8 text, stored as UTF-16LE), "buf:N" (N zero bytes, N in hex), "hex:DEADBEEF"
/// (an even number of hex digits). Sets `error` to what is wrong and returns nothing when the
/// text is no argument.
std::optional<CheckArgument> parse_check_argument(std::string_view text, std::string& error);

/// Splits a list of arguments separated by blanks; a value may be put in double quotes to hold
/// blanks ("str:\"two words\""), and a backslash in quotes keeps the character after it. Sets
/// `error` and returns nothing for an unclosed quote or an argument that parse_check_argument
/// refuses.
std::optional<std::vector<CheckArgument>> parse_check_arguments(std::string_view text,
                                                                std::string& error);

/// Reads NAME=HEX, what the imported function NAME returns in a check. Sets `error` and returns
/// nothing when the text is not of that form.
std::optional<std::pair<std::string, std::uint32_t>> parse_import_result(std::string_view text,
                                                                         std::string& error);

/// The instructions a check runs at most before it stops: far more than a routine that returns
/// needs, and about a second of emulation.
inline constexpr std::uint32_t kDefaultInstructionCap = 0x1000000;

struct CheckRequest {
  std::uint32_t start = 0;  ///< the virtual address called (a file offset of a raw image)
  CallConvention convention = CallConvention::Cdecl;
  std::vector<CheckArgument> arguments;
  /// What an imported function returns in EAX, by its name; 0 for any other.
  std::vector<std::pair<std::string, std::uint32_t>> import_results;
  std::uint32_t instruction_cap = kDefaultInstructionCap;
};

}  // namespace zentrik

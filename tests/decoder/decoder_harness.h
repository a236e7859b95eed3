// Test harness for the decoder: instruction bytes from hex text, an image with the decoder's
// padding, a recording data-reference hook and branch sink, and the expected-line composer.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/control_transfer.h"
#include "decoder/decoder.h"

namespace zentrik::testing {

/// "8B 44 24 08" -> bytes. Spaces are optional between pairs.
std::vector<std::uint8_t> hex_bytes(std::string_view hex);

/// The line the emitter writes for a mnemonic field and an operand field: tab, mnemonic, spaces
/// up to column 20, operands, line feed.
std::string expected_line(std::string_view mnemonic, std::string_view operands);

/// One call of the data-reference hook; `site` is relative to the instruction's first byte.
struct HookCall {
  std::uint32_t value;
  std::uint32_t site;
  bool operator==(const HookCall&) const = default;
};

/// One label reference; positions relative to the instruction's first byte.
struct LabelCall {
  std::int64_t target;
  std::uint32_t referrer;
  LabelRefKind kind;
  bool operator==(const LabelCall&) const = default;
};

/// What one decode produced.
struct Decoded {
  std::uint32_t length = 0;
  std::string text;
  std::uint32_t flags = 0;
  std::int32_t displacement = 0;
  std::vector<HookCall> hooks;
  std::vector<LabelCall> labels;
  DecodedInstruction record;  ///< the decoder's record; its position is kBase
};

/// Where the instruction under test is placed in its image, so that positions are not zero.
inline constexpr Position kBase = 0x100;
/// The address that kBase shows as through the recording sink.
inline constexpr std::uint32_t kBaseAddress = 0x00401000;

/// Decodes `bytes` placed at kBase of a zero-filled image with the decoder's padding, through
/// decode_instruction (prefixes, x87, integer table, fallback).
Decoded decode(const std::vector<std::uint8_t>& bytes);
/// The same through the tracer's order: decode_jump, decode_call, decode_loop, decode_instruction.
Decoded decode_traced(const std::vector<std::uint8_t>& bytes);

void PrintTo(const HookCall& h, std::ostream* os);
void PrintTo(const LabelCall& l, std::ostream* os);

/// Bytes -> expected line, length, flags and hook calls: the row of the decoder's tables.
struct Case {
  const char* bytes;
  std::uint32_t length;
  const char* mnemonic;
  const char* operands;
  std::uint32_t flags = 0;
  std::vector<HookCall> hooks = {};
};

std::string describe(const Case& c);

/// Runs `c` through decode_instruction and compares every part of the result.
void check_case(const Case& c);

}  // namespace zentrik::testing

namespace zentrik {
/// Flow kinds by name in test messages.
void PrintTo(FlowKind kind, std::ostream* os);
}  // namespace zentrik

// Helpers shared by the decoder's own source files; not part of the decoder's interface.
#pragma once

#include <cstdint>

#include "decoder/decoder.h"

namespace zentrik::detail {

/// Operand text buffers: 22 characters is the longest single operand, 33 the longest joined pair
/// ("[EAX*8+EBP+012345678h],012345678h"); both with room to spare.
inline constexpr std::size_t kOperandTextSize = 48;

/// True when SIZE_DWORD means word: DF_OPSIZE16 is set and the size code does not pin 32 bits.
inline bool is_word(const DecoderState& state, std::uint32_t size) {
  return (state.DecodeFlags & DF_OPSIZE16) != 0 && (size & SIZE_FIXED32) == 0;
}

/// The register table that a size code selects (reg8, reg16/reg32 by DF_OPSIZE16, reg16 for
/// SIZE_WORD, st, xmm, mm), or null for a class without registers.
const char* const* register_names(const DecoderState& state, std::uint32_t size);

/// 1, 2 or 4 for the general register tables of that size, 0 for any other table.
inline std::uint8_t general_register_size(const char* const* names) {
  if (names == reg32_names) return 4;
  if (names == reg16_names) return 2;
  if (names == reg8_names) return 1;
  return 0;
}

/// Zero bytes decoded in place of positions at or beyond the image's end.
inline constexpr std::uint8_t kZeroBytes[kMaxInstructionLength] = {};

/// The bytes to decode at `position`: the image from there on, or zero bytes when the position
/// lies at or beyond the image's end (so nothing outside the padded buffer is ever read). Inline:
/// every entry point asks for it on every decode.
inline const std::uint8_t* bytes_at(CodeBytes code, Position position) {
  return position < code.size ? code.data + position : kZeroBytes;
}

/// Starts the record of the instruction at `position`, every fact cleared. Called by each entry
/// point once it knows that the bytes are its own, before anything is formatted.
inline void begin_instruction(DecoderState& state, Position position) {
  state.instruction = DecodedInstruction{};
  state.instruction.position = position;
}

/// Where `position` lies in the instruction being recorded (at most 11 bytes after its start).
inline std::uint8_t offset_in_instruction(const DecoderState& state, Position position) {
  return static_cast<std::uint8_t>(position - state.instruction.position);
}

/// The last immediate recorded is the 32-bit address of a memory operand (MOV A0h-A3h encloses
/// it in brackets): it moves from the immediates to the memory operand.
void immediate_is_address(DecoderState& state);

}  // namespace zentrik::detail

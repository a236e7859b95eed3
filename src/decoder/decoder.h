// The instruction decoder: the bytes of one 32-bit x86 instruction become one line of text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/decode_flags.h"

namespace zentrik {

/// Size of a line text buffer, the terminating NUL included; a line holds at most 79 characters.
inline constexpr std::size_t kLineTextSize = 80;
/// The most bytes a decode looks at from its position.
inline constexpr std::uint32_t kMaxInstructionLength = 12;
/// Zero bytes that follow the image in memory, so that a decode at any position below the image's
/// size may read its kMaxInstructionLength bytes.
inline constexpr std::uint32_t kDecodePadding = 16;

/// The loaded image as the decoder reads it: `size` bytes followed by at least kDecodePadding
/// readable zero bytes.
struct CodeBytes {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};

/// Decodes the instruction at `position` into `text` (kLineTextSize bytes) and returns its length,
/// 1 to 12; its facts are in state.instruction. Reads at most 12 bytes from `position`. A
/// position at or beyond `code.size` is decoded as if it held zero bytes (nothing outside the
/// padded buffer is read).
std::uint32_t decode_instruction(DecoderState& state, CodeBytes code, Position position,
                                 char* text);

/// Writes the line that decode_instruction falls back to for the byte at `position`: "DB" and the
/// byte, with "LOCK " or the segment override text when the byte is one of those prefixes. Sets
/// DecodeFlags as read_prefix does, records an undecodable byte and returns 1. For bytes that must
/// not be decoded as an instruction, such as an instruction cut off by the end of its input.
std::uint32_t decode_data_byte(DecoderState& state, CodeBytes code, Position position, char* text);

/// Clears DecodeFlags and reads one prefix byte at `bytes`: returns 1 and sets its bit when it is
/// one of the nine prefixes, otherwise returns 0. The record's prefix facts say the same.
std::uint32_t read_prefix(DecoderState& state, const std::uint8_t* bytes);

/// True for the bytes the processor takes as prefixes: the nine read_prefix knows, and the REP
/// bytes F2h and F3h, which the decoder reads as part of the instruction they stand before.
bool is_prefix_byte(std::uint8_t byte);

/// Writes a whole instruction line into `text`: tab, optional "LOCK ", mnemonic padded to column
/// 20, operands with size keyword and segment override, line feed. `operand2` is only given with
/// `operand1`; either may be null. Records the mnemonic and which operand shows a memory operand.
/// Returns the length of the line written.
std::size_t emit_instruction(DecoderState& state, char* text, const char* mnemonic,
                             const char* operand1, const char* operand2, std::uint32_t size);

/// Formats the ModR/M operand whose ModR/M byte is at `bytes` (the image position `position`).
/// `reg_text` and `rm_text` may each be null. Returns the bytes consumed: ModR/M, SIB and, when
/// rm_text is requested, the displacement. Offers 32-bit absolute addresses and displacements to
/// the data-reference hook. A memory operand (rm_text requested, mod 0 to 2) is recorded.
std::uint32_t format_modrm(DecoderState& state, const std::uint8_t* bytes, Position position,
                           char* reg_text, char* rm_text, std::uint32_t size);

/// Formats the immediate at `bytes` (image position `position`) by the size code and returns the
/// bytes consumed (0, 1, 2 or 4). A 4-byte immediate is offered to the data-reference hook. The
/// immediate is recorded (the first two of an instruction).
std::uint32_t format_immediate(DecoderState& state, const std::uint8_t* bytes, Position position,
                               char* text, std::uint32_t size);

/// The general-purpose instruction table (one-byte map, repeated string forms, 0Fh map).
/// Returns the bytes consumed from `bytes` or 0 when no entry accepts them (nothing written then).
std::uint32_t decode_integer(DecoderState& state, const std::uint8_t* bytes, Position position,
                             char* text);

/// The x87 table for escape bytes D8h..DFh. Returns the bytes consumed or 0.
std::uint32_t decode_fpu(DecoderState& state, const std::uint8_t* bytes, Position position,
                         char* text);

/// The SIMD table (MMX, SSE to SSE4.2) and its scalar neighbours (POPCNT, CRC32, MOVBE, PAUSE,
/// the fences ...). `bytes` is the instruction's first byte: the table reads its own prefixes,
/// because 66h, F2h and F3h select its instructions and may stand beside a segment override.
/// Returns the whole length, prefixes included, or 0 when no entry accepts the bytes (nothing
/// written, DecodeFlags unchanged then).
std::uint32_t decode_simd(DecoderState& state, const std::uint8_t* bytes, Position position,
                          char* text);

// Register and condition name tables, indexed by a 3-bit register number or a 4-bit condition.
extern const char* const reg8_names[8];
extern const char* const reg16_names[8];
extern const char* const reg32_names[8];
extern const char* const sreg_names[8];
extern const char* const creg_names[8];
extern const char* const dreg_names[8];
extern const char* const st_names[8];
extern const char* const xmm_names[8];
extern const char* const mm_names[8];
extern const char* const condition_names[16];
extern const char* const fcmov_condition_names[8];
/// The name the segment, control and debug register tables give a number without a register.
extern const char invalid_register_name[];

}  // namespace zentrik

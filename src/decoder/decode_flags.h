// The decoder's flag word, the operand size codes and the per-decode state.
#pragma once

#include <cstdint>

#include "decoder/instruction.h"
#include "decoder/position.h"

namespace zentrik {

// DecodeFlags: what the prefix reader and the handlers learnt about the instruction being decoded.
inline constexpr std::uint32_t DF_OPSIZE16 = 0x1;    ///< 66h, or forced 16-bit operands
inline constexpr std::uint32_t DF_ADDRSIZE16 = 0x2;  ///< 67h; recorded, never read
inline constexpr std::uint32_t DF_LOCK = 0x4;        ///< F0h: "LOCK " before the mnemonic
inline constexpr std::uint32_t DF_SEG_CS = 0x8;      ///< 2Eh
inline constexpr std::uint32_t DF_SEG_DS = 0x10;     ///< 3Eh
inline constexpr std::uint32_t DF_SEG_ES = 0x20;     ///< 26h
inline constexpr std::uint32_t DF_SEG_FS = 0x40;     ///< 64h
inline constexpr std::uint32_t DF_SEG_GS = 0x80;     ///< 65h
inline constexpr std::uint32_t DF_SEG_SS = 0x100;    ///< 36h
/// conditional branch: trace target, go on
inline constexpr std::uint32_t DF_CONDITIONAL = 0x10000000;
inline constexpr std::uint32_t DF_FLOW_END = 0x20000000;  ///< straight-line flow ends after this

// Size codes: bits 0..29 are the class, bits 30 and 31 modify it.
inline constexpr std::uint32_t SIZE_BYTE = 0;
inline constexpr std::uint32_t SIZE_DWORD = 2;  ///< word when DF_OPSIZE16 and not SIZE_FIXED32
inline constexpr std::uint32_t SIZE_FWORD = 4;
inline constexpr std::uint32_t SIZE_QWORD = 8;
inline constexpr std::uint32_t SIZE_ST = 16;
inline constexpr std::uint32_t SIZE_TBYTE = 32;
// The classes of the SIMD instructions take free values below 32, so that the formatters'
// switches over the size class stay one small jump table.
inline constexpr std::uint32_t SIZE_WORD = 1;     ///< word whatever DF_OPSIZE16 says
inline constexpr std::uint32_t SIZE_MMWORD = 3;   ///< MMX's 8 bytes; registers MM0..MM7
inline constexpr std::uint32_t SIZE_XMMWORD = 5;  ///< 16 bytes; registers XMM0..XMM7
/// memory MASM names without a size (FXSAVE's area)
inline constexpr std::uint32_t SIZE_UNSIZED = 6;
/// SIZE_DWORD stays dword whatever DF_OPSIZE16 says
inline constexpr std::uint32_t SIZE_FIXED32 = 0x40000000;
inline constexpr std::uint32_t SIZE_SIGNED = 0x80000000;  ///< byte immediates print signed

constexpr std::uint32_t size_class(std::uint32_t size) { return size & 0x3FFFFFFFu; }

/// Receives every 32-bit displacement and immediate that the operand formatter prints, with the
/// position of the ModR/M byte or of the immediate (`site`) and the position of the value's own
/// four bytes (`value_at`, where a base relocation would name it). An empty hook ignores
/// everything.
struct DataRefHook {
  using Fn = void (*)(void* context, std::uint32_t value, Position site, Position value_at);
  Fn fn = nullptr;
  void* context = nullptr;

  void operator()(std::uint32_t value, Position site, Position value_at) const {
    if (fn != nullptr) fn(context, value, site, value_at);
  }
};

/// The state one decode shares between the prefix reader, the handlers, the emitter and the tracer.
struct DecoderState {
  /// Prefix bits, forced operand size and flow bits of the instruction being decoded. Cleared by
  /// read_prefix at the start of every decode_instruction and by the tracer before every step.
  std::uint32_t DecodeFlags = 0;
  /// The facts of the instruction being decoded, or of the last one decoded. Started afresh by
  /// each decode entry point for the instruction it takes (decode_instruction, decode_data_byte,
  /// decode_jump, decode_call, decode_loop, and so decode_step).
  DecodedInstruction instruction;
  /// Where 32-bit displacements and immediates go (data-reference collection in PE mode).
  DataRefHook data_ref_hook;
};

}  // namespace zentrik

// The decoded-instruction record: what one decode learnt about an instruction besides its line
// text. Consumers read instruction facts here and never parse the text back into them.
#pragma once

#include <cstdint>

#include "decoder/position.h"

namespace zentrik {

/// How the flow of control goes on after an instruction.
enum class FlowKind : std::uint8_t {
  Next,               ///< on to the next instruction
  DirectJump,         ///< JMP rel8/rel32: on at the target only
  ConditionalJump,    ///< Jcc, JECXZ: the target, and the next instruction
  DirectCall,         ///< CALL rel32: the target, then the next instruction
  Loop,               ///< LOOP, LOOPZ, LOOPNZ: the target, and the next instruction
  IndirectOrFarJump,  ///< JMP through a register or memory, or to a ptr16:32: the flow ends
  IndirectOrFarCall,  ///< CALL through a register or memory, or to a ptr16:32: the target is
                      ///< unknown, the flow goes on after the call
  Return,             ///< RETN, RETF: the flow ends
  Undecodable,        ///< no table took the bytes: a one-byte "DB" line
};

/// Encodings that have a twin: another encoding of the same instruction, for every operand or for
/// some, which a line's text cannot tell apart. An assembler writes one of the two for the text,
/// the shorter one or the one the opcode tables list for it; these bits mark the other one, the
/// encoding the bytes have, and say under which operands its twin exists. Set from the table
/// entry that took the bytes.
namespace twin {
/// Every form has a twin: 82h is 80h; DCh D0h..DFh are D8h D0h..DFh (FCOM, FCOMP).
inline constexpr std::uint16_t kAlias = 0x1;
/// reg,r/m (02h, 03h ... 3Bh, 8Ah, 8Bh): between two registers the r/m,reg opcode says the same.
inline constexpr std::uint16_t kRegToRm = 0x2;
/// A SIMD store (0Fh 11h, 29h, 7Fh; 66h 0Fh D6h): between two registers the load says the same.
inline constexpr std::uint16_t kStoreToLoad = 0x4;
/// MOV with a control or debug register (0Fh 20h..23h): the processor ignores mod, so mod 0..2
/// are the register form (mod 3).
inline constexpr std::uint16_t kModIgnored = 0x8;
/// MOV between r/m and reg (88h..8Bh): with the accumulator and an absolute address, A0h..A3h.
inline constexpr std::uint16_t kAccumulatorAddress = 0x10;
/// An operation on the accumulator with a full immediate (05h, 0Dh ... 3Dh): a value that fits a
/// sign-extended byte is also 83h's.
inline constexpr std::uint16_t kAccumulatorWide = 0x20;
/// r/m with a register operand that may be the accumulator (80h, F6h/F7h /0, 87h): the
/// accumulator has opcodes of its own (04h ..., A8h, A9h, 90h+r).
inline constexpr std::uint16_t kAccumulatorRm = 0x40;
/// r/m with a full immediate (81h): a value that fits a sign-extended byte is also 83h's, and
/// the accumulator has opcodes of its own (05h ...).
inline constexpr std::uint16_t kWideRm = 0x80;
/// A full immediate (69h): a value that fits a sign-extended byte is also 6Bh's.
inline constexpr std::uint16_t kWide = 0x100;
/// PUSH of a full immediate (68h): a value that fits a sign-extended byte is also 6Ah's.
inline constexpr std::uint16_t kPushWide = 0x200;
/// r/m that may be a register (C6h, C7h, FFh /0 /1 /6, 8Fh): a register has the +r opcodes
/// (B0h, B8h, 40h, 48h, 50h, 58h).
inline constexpr std::uint16_t kRegisterRm = 0x400;
/// A shift by an immediate count (C0h, C1h): a count of 1 is also D0h's, D1h's.
inline constexpr std::uint16_t kCountOne = 0x800;
/// INT with an immediate (CDh): INT 3 is also CCh.
inline constexpr std::uint16_t kBreakpoint = 0x1000;
/// MOV from a segment register (8Ch): to a register, 66h changes nothing the text shows.
inline constexpr std::uint16_t kSegmentToRegister = 0x2000;
/// An x87 register form ST(i),ST(0) after DCh (FADD, FMUL, FSUBR ...): on ST(0),ST(0) D8h's
/// ST(0),ST(i) form says the same.
inline constexpr std::uint16_t kStackTopTwice = 0x4000;
}  // namespace twin

/// What an instruction allows or its mnemonic says, besides its operands. Set from the table
/// entry that took the bytes.
namespace trait {
/// LOCK may stand before the instruction when its first operand is memory (ADD ... XOR but CMP,
/// INC, DEC, NOT, NEG, BTS, BTR, BTC, XCHG, CMPXCHG, CMPXCHG8B, XADD).
inline constexpr std::uint8_t kLockable = 0x1;
/// The processor takes only memory for the r/m operand, where the decoder also reads a register
/// (LEA, LSS, LFS, LGS, BOUND, SGDT, SIDT, LGDT, LIDT, INVLPG, CMPXCHG8B; LES and LDS).
inline constexpr std::uint8_t kMemoryOperand = 0x2;
/// The mnemonic names the 16-bit operand size that 66h chose (PUSHA, CBW, MOVSW, IRET ...).
inline constexpr std::uint8_t kWordMnemonic = 0x4;
}  // namespace trait

/// A register number that names no register (no base, no index).
inline constexpr std::uint8_t kNoRegister = 0xFF;

/// The addressing of a memory operand. Addressing is always 32-bit: registers are numbers into
/// the 32-bit register table (EAX 0 ... EDI 7).
struct MemoryOperand {
  std::uint8_t base = kNoRegister;       ///< base register, or kNoRegister for an absolute address
  std::uint8_t index = kNoRegister;      ///< index register of a SIB byte, or kNoRegister
  std::uint8_t scale = 1;                ///< 1, 2, 4 or 8; 1 without an index
  std::uint8_t displacement_size = 0;    ///< 0, 1 or 4 bytes
  std::uint8_t displacement_offset = 0;  ///< where the displacement starts in the instruction's
                                         ///< bytes; 0 without one
  std::uint8_t modrm_offset = 0;  ///< where the ModR/M byte is; 0 for a moffs address (A0h-A3h)
  /// A SIB byte follows the ModR/M byte. Without an index it is still there: the ESP base needs
  /// it, and any other base or an absolute address may carry one that assemblers would leave out.
  bool has_sib = false;
  /// The displacement, an 8-bit one sign-extended (modulo 2^32). Without base and index it is the
  /// absolute address.
  std::uint32_t displacement = 0;
};

/// An immediate operand as encoded.
struct Immediate {
  /// The value, zero-extended, or sign-extended when the instruction reads it as signed (the
  /// signed byte forms, printed with a sign).
  std::uint32_t value = 0;
  std::uint8_t size = 0;    ///< 1, 2 or 4 bytes
  std::uint8_t offset = 0;  ///< where it starts in the instruction's bytes
  bool is_signed = false;
};

/// Everything a decode knows about one instruction besides its text. Offsets count from the
/// instruction's first byte (its prefix, if any). Started afresh by every decode, and filled by
/// the frame, the formatters, the emitter and the control-transfer decoders, so that a table
/// built from those gets its records without code of its own.
struct DecodedInstruction {
  Position position = 0;  ///< first byte of the instruction
  std::uint8_t length = 0;
  FlowKind flow = FlowKind::Next;
  /// Bytes read as a prefix (0 or 1 before an integer or x87 instruction, up to three before a
  /// SIMD one) and their DecodeFlags bits
  /// (DF_OPSIZE16, DF_ADDRSIZE16, DF_LOCK, DF_SEG_*). Sizes that a handler forces are not here.
  std::uint8_t prefix_length = 0;
  std::uint32_t prefixes = 0;
  /// 66h, F2h or F3h where that byte selects the instruction (the SIMD forms: part of the opcode,
  /// counted in prefix_length but not in `prefixes`), else 0.
  std::uint8_t mandatory_prefix = 0;
  /// What the instruction allows or its mnemonic says (trait::k* bits).
  std::uint8_t traits = 0;
  /// Which twins the encoding has (twin::k* bits); 0 for none.
  std::uint16_t twins = 0;
  /// The mnemonic given to the emitter, without "LOCK " (a repeated string form's includes its
  /// repeat word: "REP MOVSD"); "DB" for an undecodable byte. Points into the decoder's tables.
  const char* mnemonic = nullptr;

  /// A far JMP or CALL: to a ptr16:32 (with `selector`) or through an m16:32 operand.
  bool is_far = false;
  bool has_selector = false;
  std::uint16_t selector = 0;  ///< the code segment of a far direct JMP or CALL
  /// Direct JMP, Jcc, JECXZ, CALL and LOOP: the signed displacement and the target it reaches,
  /// position + length + displacement modulo 2^32. Both 0 for every other instruction.
  std::int32_t branch_displacement = 0;
  Position target = 0;

  /// Where the ModR/M byte is, for a register operand as well as for memory; 0 when the
  /// instruction has none (the opcode always comes first) and for the x87 forms on ST(i), whose
  /// second byte the x87 table reads as part of the opcode.
  std::uint8_t modrm_offset = 0;

  /// The memory operand's addressing is in `memory`.
  bool has_memory = false;
  /// Which operand of the line shows the memory operand the way the emitter marks one (a text
  /// that begins with "[", with size keyword and segment override): 1 or 2, or 0 for none. The
  /// far indirect JMP's "FAR [EAX]" has a memory operand that the line does not show this way.
  std::uint8_t memory_operand = 0;
  MemoryOperand memory;
  /// How many bytes that operand's size keyword names (1, 2, 4, 6, 8, 10 or 16); 0 when the line
  /// shows no memory operand or one without a size keyword (FXSAVE's area). LEA's names 4.
  std::uint8_t memory_size = 0;

  /// The general registers among the operands, by number in the table of their size (EAX, AX or
  /// AL 0 ... EDI, DI or BH 7) with that size in bytes (1, 2 or 4): the one the ModR/M reg field
  /// names (the accumulator of the accumulator-immediate forms), and the one the r/m field names
  /// in its register form (mod 3). kNoRegister and size 0 where that operand is no general
  /// register: an opcode extension, memory, or a segment, control or SIMD register.
  std::uint8_t reg_register = kNoRegister;
  std::uint8_t reg_register_size = 0;
  std::uint8_t rm_register = kNoRegister;
  std::uint8_t rm_register_size = 0;
  /// The reg-field operand is the line's first operand, the one written (MOV reg,r/m; MOVZX;
  /// IMUL reg,r/m,imm; an accumulator with an immediate), not a source (MOV r/m,reg).
  bool reg_is_first = false;
  /// The sizes in bytes (1, 2, 4) of the general registers that the line names as operands, as
  /// one bit each (a 16-bit register sets 2): the registers of the ModR/M fields, the accumulator
  /// and the register of an opcode (+r), the 32-bit register beside a control or debug register.
  /// The registers of an address and the port DX of IN and OUT are not among them.
  std::uint8_t register_sizes = 0;
  /// A segment register (ES ... GS) stands among the operands.
  bool segment_register = false;
  /// The line names a register that has no name: "INVALID", segment registers 6 and 7 and the
  /// undefined control and debug registers.
  bool invalid_register = false;

  std::uint8_t immediate_count = 0;  ///< 0 to 2 (ENTER has two)
  Immediate immediates[2];
};

}  // namespace zentrik

// One instruction in module spelling: the rows that MASM and llvm-ml (-m32) both accept and
// assemble to the instruction that was decoded. What the instruction is (its mnemonic, prefix
// byte, flow, memory operand, immediates) comes from the decoder's record of its bytes; the line
// text gives the operands as the listing spells them, labels and import names included, and is
// respelled where assemblers read it otherwise:
//
// - the decoder's "DB" lines become plain DB lines of their byte (the prefix texts "LOCK " and
//   "FS:" ... are dropped);
// - a prefix that the text does not show faithfully becomes a DB line of its own in front of the
//   instruction: a segment override without a memory operand, or a DS:/SS: override (assemblers
//   drop an override that equals the default segment), the address-size prefix 67h (which the
//   decoder ignores), LOCK before an instruction that cannot be locked, and the operand-size
//   prefix 66h before an instruction whose text shows no 16-bit operand;
// - LOCK, REP, REPE and REPNE stand before a lower-case mnemonic (llvm-ml reads an upper-case
//   mnemonic after a prefix as an unknown instruction);
// - XLAT is written XLATB; the one-operand FCMOVcc, FCOMI, FCOMIP, FUCOMI and FUCOMIP get their
//   implicit ST(0); FSTSW, FSTCW, FSTENV, FSAVE, FCLEX and FINIT are the no-wait encodings and are
//   written FNSTSW ... FNINIT (the plain names assemble with a WAIT in front); FLDENV, FNSTENV,
//   FRSTOR and FNSAVE take their memory operand without a size;
// - the far indirect "JMP FAR [...]" is written JMP FWORD PTR [...]; the far direct JMP and CALL
//   with a selector become DB, DD and DW lines of opcode, offset and selector;
// - the system instructions whose memory operand is a word (LAR, LSL, LLDT, LTR, VERR, VERW,
//   LMSW, SLDT, STR, SMSW) get WORD PTR, INVLPG gets BYTE PTR, and LES/LDS/LSS/LFS/LGS get the
//   size of a far pointer (FWORD PTR, or DWORD PTR with a 16-bit register);
// - "OFFSET" inside brackets is dropped ([EAX*4+OFFSET LOC_x] is written [EAX*4+LOC_x]);
// - a scale-1 index keeps its "*1" ([EDX*1+EAX]): assemblers take the first register of a sum
//   for the base;
// - an instruction that no assembler spells the way it was encoded becomes DB lines of its bytes,
//   with its text as a comment: forms with a register where the processor wants memory (LEA,
//   LES ..., BOUND, SGDT ..., CMPXCHG8B, the far indirect JMP and CALL, FSTSW with a 32-bit
//   register), the INVALID register names, PUSH and POP of a segment register (llvm-ml pushes a
//   word), XCHG EAX,EAX (assemblers write NOP), a 66h prefix on an x87 instruction or on a form
//   whose text names a 16-bit instruction (PUSHA, POPA ...) or a word immediate (PUSH),
//   MOVZX/MOVSX/BSWAP with 66h, and the unprefixed MOV, STR, SMSW and SLDT whose text names a
//   16-bit register (assemblers add 66h for it);
// - so does every instruction whose text llvm-ml would encode otherwise (see
//   assembler_encodes_otherwise): a displacement or immediate in more bytes than its value needs
//   (padding such as LEA ESI,[ESI+0] among them), the general form where the accumulator or a
//   register has an opcode of its own (81h C0h for 05h, C7h C0h for B8h, FFh C0h for 40h ...), the
//   reg,r/m direction between two registers (8Bh C1h for 89h C8h), a SIB byte without index,
//   aliases (82h, DCh D0h ...), PUSH of an address (llvm-ml refuses "PUSH OFFSET label"). A dword
//   that holds a labelled address is a DD row of the label among those bytes
//   (DB 068h, DD LOC_0040E1A8), so it is relocated all the same; a line whose text names a label
//   or import that no such dword holds keeps its text instead, since bytes would lose the name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "decoder/instruction.h"

namespace zentrik {

/// An instruction line taken apart along its record: the prefix words and the mnemonic that the
/// decoder wrote, and the operand field as the line spells it now.
struct InstructionParts {
  bool lock = false;   ///< "LOCK " stands in front
  std::string repeat;  ///< REP, REPE or REPNE of a repeated string form, or empty
  std::string mnemonic;
  std::string operands;

  /// The prefix words and the mnemonic, as a row's head.
  std::string head() const;
};

/// Takes apart `text`, the line of an instruction whose bytes decode to `decoded`. Nothing when
/// the line does not begin with the head that the record names: it is then not the line of these
/// bytes (a project file can carry any text).
std::optional<InstructionParts> split_instruction(const DecodedInstruction& decoded,
                                                  std::string_view text);

/// One row of the code part: tab, `head` padded to the operand column, the operands, an optional
/// comment, CR LF.
std::string module_row(std::string_view head, std::string_view operands,
                       std::string_view comment = {});

/// A 4-byte field of an instruction's bytes that holds an address the module names: a
/// displacement or immediate that processing wrote as a label, an import slot, or the rel32 of a
/// branch. Written as a DD of `symbol` where the instruction goes as bytes, so that the object file
/// relocates it.
struct RelocatedField {
  std::uint8_t offset = 0;  ///< where the field starts in the instruction's bytes
  std::string symbol;       ///< the label or external name the field holds the address of
  /// For a branch's rel32: a label defined right after the field, which the DD subtracts
  /// (distance from the end of the instruction); empty for an absolute address.
  std::string relative_to;
  /// The address whose LOC_ label `symbol` starts with; none for an import or an external.
  std::optional<std::uint32_t> label = std::nullopt;
};

/// The instruction as DB rows of its bytes, its text (padding squeezed) as the comment of the
/// first; every relocated field (in order of offset) is a DD row of its symbol between them.
std::string module_bytes_rows(std::span<const std::uint8_t> bytes, std::string_view text,
                              std::span<const RelocatedField> fields = {});

/// One instruction row of the code part in module spelling: one or more rows, each ending in
/// CR LF. `decoded` is the record of the instruction's bytes, `text` the line's text (tab,
/// mnemonic, operands, line feed), `bytes` the instruction's bytes in the image. `fields` are the
/// dwords whose address the text names by a symbol; `symbolic` tells that the operands name a
/// label or an import besides those, which the bytes could not carry. A text that is not the line
/// of these bytes is written as the bytes.
///
/// The rows assemble with llvm-ml to the same bytes, apart from the relocated dwords: where the
/// assembler would choose another encoding for the text (a shorter immediate or displacement, the
/// accumulator's own opcode, the other direction of a register-to-register form, a SIB byte it
/// leaves out) the instruction goes as bytes, and a scale-1 index is written with its "*1" so
/// that it stays the index.
/// `as_bytes`, when given, is set to whether the whole instruction went as bytes.
std::string module_instruction(const DecodedInstruction& decoded, std::string_view text,
                               std::span<const std::uint8_t> bytes, bool symbolic,
                               std::span<const RelocatedField> fields = {},
                               bool* as_bytes = nullptr);

/// True when the assembler's own encoding of the instruction's text differs from `bytes` in the
/// ways module_instruction knows: the choice between two encodings of one text. `fields` tell
/// which dwords carry a symbol (the assembler writes those as 32-bit, relocated, values).
///
/// The addressing is checked here (displacement size, a SIB byte without index); the opcodes
/// come from the decoder, whose table entries mark the encodings that have a twin (the twin::k*
/// bits of the record), with one rule per twin bit in this file's table of when the assembler
/// writes the twin. An encoding added to the decoder with a shorter or conventional twin needs
/// its bit there, and a new kind of twin a bit and a row here.
bool assembler_encodes_otherwise(const DecodedInstruction& decoded,
                                 std::span<const std::uint8_t> bytes,
                                 std::span<const RelocatedField> fields);

}  // namespace zentrik

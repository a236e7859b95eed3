// The traced routine as a complete assembler module: the source writer's data and code parts
// inside a processor and model directive, declarations for every name the code uses but does not
// define, and END. Every line is spelled so that MASM and llvm-ml (-m32) both accept it and
// assemble it to the instruction that was decoded:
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
// - an instruction that no assembler spells the way it was encoded becomes DB lines of its bytes,
//   with its text as a comment: forms with a register where the processor wants memory (LEA,
//   LES ..., BOUND, SGDT ..., CMPXCHG8B, far JMP/CALL, FSTSW with a 32-bit register), the
//   INVALID register names, PUSH and POP of a segment register (llvm-ml pushes a word),
//   XCHG EAX,EAX (assemblers write NOP), a zero displacement other than after EBP (padding such
//   as LEA ESI,[ESI+0]; assemblers leave it out), a 66h prefix on an x87 instruction or on a
//   form whose text names a 16-bit instruction (PUSHA, POPA ...) or a word immediate (PUSH),
//   MOVZX/MOVSX/BSWAP with 66h, and the unprefixed MOV, STR, SMSW and SLDT whose text names a
//   16-bit register (assemblers add 66h for it). The line right after a decoder "DB" line keeps
//   its bytes too: the processor reads the stray byte together with them. A line whose operands
//   name a label or an import keeps its text instead, since bytes would lose the label.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/text_sink.h"
#include "trace/workspace.h"

namespace zentrik {

/// Writes the module (`identifier` already cut to its row text): a header of directives and declarations, the data part, the code part and
/// END. Lines end in CR LF. Changes nothing in the database.
///
/// Names the code uses but the module does not define:
/// - an imported function's name stands for its import address slot: it is declared as
///   "EXTERN __imp_<name>:DWORD" and defined as a text macro "<name> TEXTEQU <__imp_<name>>", so
///   that "CALL <name>" assembles to an indirect call through memory and "MOV EDI,<name>" to a
///   load. A name that is an assembler keyword, or no valid name, is replaced in the code by its
///   __imp_ symbol (or IMP_<slot address> when it cannot be a name at all). (The macro is needed
///   besides: llvm-ml takes every name starting with an upper-case L for an assembler-local label
///   that cannot be external, so "EXTERN LoadLibraryA:DWORD" would not assemble.)
/// - a LOC_ label inside a traced instruction (a jump into the middle of another decoding) is a
///   text macro for the label of that instruction's line plus the distance;
/// - a LOC_ label of code that was never traced (an endpoint, a target outside the image) is
///   declared "EXTERN EXT_<address>:PROC" with a text macro LOC_<address> for it: the routine
///   continues outside the module there. A LOOP, LOOPZ, LOOPNZ or JECXZ to such a label (they
///   reach 127 bytes only, which no object file can relocate to an external symbol) goes to a
///   stub "SHORT_<address>: JMP LOC_<address>" placed after the next line that ends the flow;
/// - a LOC_ label of a data reference with a dump choice that a later trace reopened (so the
///   source writer leaves it out of the data part) gets its data item all the same.
/// The identifier is declared PUBLIC when it is a valid name that llvm-ml can export.
/// The processor directive is .686P: the decoder knows CMOVcc, FCMOVcc, FCOMI, RDTSC, CPUID and
/// CMPXCHG8B (Pentium and P6) and the privileged system instructions.
void write_assembly_module(const Workspace& ws, TextSink& sink, std::string_view identifier);

/// One instruction row of the code part in module spelling: one or more rows, each ending in
/// CR LF. `text` is the line's text (tab, mnemonic, operands, line feed), `bytes` the
/// instruction's bytes in the image. `symbolic` tells that the operands name a label or an import,
/// which the bytes could not carry.
std::string module_instruction(std::string_view text, std::span<const std::uint8_t> bytes,
                               bool symbolic);

}  // namespace zentrik

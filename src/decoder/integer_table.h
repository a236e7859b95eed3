// The general-purpose instruction set as data: one record per opcode (or per /digit extension),
// naming the operand form, the size codes, the mnemonic and the flag bits the entry sets.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/decode_flags.h"

namespace zentrik::integer {

// Opcode tables and their handlers, aligned by hand: the formatter leaves them as they stand.
// clang-format off

/// Where an entry's operands come from and in which order they are passed to the emitter. Each
/// form has one handler; the entries differ only in their data.
enum class Form : std::uint8_t {
  Reject,           ///< no entry accepts these bytes
  Escape,           ///< the next byte indexes the 256-entry map at `group` (0Fh, F2h, F3h)
  Group,            ///< the ModR/M reg field selects one of the eight entries at `group`
  NoOperands,       ///< mnemonic alone
  Base10,           ///< AAD/AAM: accepted only with the byte 0Ah after the opcode; length 2
  Fixed,            ///< `operand`
  SegmentOfOpcode,  ///< `names` entry chosen by bits 3..5 of the last opcode byte (PUSH ES, POP FS)
  RmReg,            ///< r/m, reg (reg from `names` when given)
  RegRm,            ///< reg (from `names` when given), r/m
  RegRmExtend,      ///< reg as dword, then DF_OPSIZE16, then r/m of `size` (MOVZX, MOVSX)
  Rm,               ///< r/m
  RmImm,            ///< r/m, immediate of `imm_size`
  RmFixed,          ///< r/m, `operand` ("1", "CL")
  AccImm,           ///< accumulator of `size`, immediate of `imm_size`
  ImmAcc,           ///< immediate, accumulator (OUT ib)
  AccFixed,         ///< accumulator, `operand` (IN ..,DX)
  FixedAcc,         ///< `operand`, accumulator (OUT DX,..)
  AccMoffs,         ///< accumulator, [32-bit address]
  MoffsAcc,         ///< [32-bit address], accumulator
  OpcodeReg,        ///< register named by the low three bits of the last opcode byte
  AccOpcodeReg,     ///< accumulator, +r register (XCHG)
  OpcodeRegImm,     ///< +r register, immediate (MOV B0h+r, B8h+r)
  Imm,              ///< immediate
  ImmWordByte,      ///< iw, ib (ENTER)
  RegRmImm,         ///< reg, then r/m and the immediate joined by "," (IMUL 69h, 6Bh)
  RmRegImm,         ///< r/m and reg joined by ",", then ib (SHLD, SHRD)
  RmRegFixed,       ///< r/m and reg joined by ",", then `operand` (SHLD, SHRD ..,CL)
  RegSpecial,       ///< 32-bit register of the r/m field, `names` entry of the reg field
  SpecialReg,       ///< `names` entry of the reg field, 32-bit register of the r/m field
};

// Entry flags: when the entry itself forces 16-bit operands, and flow bits.
inline constexpr std::uint8_t kWordFirst = 0x1;    ///< DF_OPSIZE16 before anything is formatted
inline constexpr std::uint8_t kWordAfterRm = 0x2;  ///< DF_OPSIZE16 after the operands, before emitting
inline constexpr std::uint8_t kFlowEnd = 0x4;      ///< DF_FLOW_END (RETN, RETF)
inline constexpr std::uint8_t kMemoryOnly = 0x8;   ///< the r/m field must name memory (LES, LDS)

/// One instruction encoding. Built with the chainable setters below, so that the tables read as
/// one line per encoding.
struct OpcodeEntry {
  Form form = Form::Reject;
  std::uint8_t flags = 0;
  std::uint16_t twins = 0;               ///< twin::k* bits the record gets
  std::uint32_t size = SIZE_DWORD;       ///< size code of register and r/m operands
  std::uint32_t imm_size = SIZE_BYTE;    ///< size code of the immediate
  std::uint32_t emit_size = SIZE_DWORD;  ///< size code given to the emitter (memory keyword)
  std::uint8_t traits = 0;               ///< trait::k* bits the record gets
  const char* mnemonic = nullptr;
  const char* mnemonic16 = nullptr;      ///< mnemonic when DF_OPSIZE16 is set (CBW, MOVSW), or null
  const char* operand = nullptr;         ///< fixed operand text
  const char* const* names = nullptr;    ///< register names for the reg field (segment, CRn, DRn)
  const OpcodeEntry* group = nullptr;    ///< 8 entries for Group, 256 for Escape

  constexpr OpcodeEntry imm(std::uint32_t s) const { auto e = *this; e.imm_size = s; return e; }
  constexpr OpcodeEntry emit(std::uint32_t s) const { auto e = *this; e.emit_size = s; return e; }
  constexpr OpcodeEntry word16(const char* m) const { auto e = *this; e.mnemonic16 = m; return e; }
  constexpr OpcodeEntry text(const char* t) const { auto e = *this; e.operand = t; return e; }
  constexpr OpcodeEntry named(const char* const* n) const { auto e = *this; e.names = n; return e; }
  constexpr OpcodeEntry with(std::uint8_t f) const { auto e = *this; e.flags |= f; return e; }
  constexpr OpcodeEntry twin(std::uint16_t t) const { auto e = *this; e.twins |= t; return e; }
  constexpr OpcodeEntry trait(std::uint8_t t) const { auto e = *this; e.traits |= t; return e; }
};

/// An entry of `form` with `size` for its operands and the emitter.
constexpr OpcodeEntry op(Form form, const char* mnemonic, std::uint32_t size = SIZE_DWORD) {
  OpcodeEntry e;
  e.form = form;
  e.mnemonic = mnemonic;
  e.size = size;
  e.emit_size = size;
  return e;
}

/// An entry that hands the bytes on to another table.
constexpr OpcodeEntry dispatch(Form form, const OpcodeEntry* table) {
  OpcodeEntry e;
  e.form = form;
  e.group = table;
  return e;
}

using GroupTable = std::array<OpcodeEntry, 8>;
using OpcodeMap = std::array<OpcodeEntry, 256>;

// clang-format on

}  // namespace zentrik::integer

// The SIMD instruction set as data: MMX, SSE to SSE4.2 and their scalar neighbours, one record
// per encoding and mandatory prefix, naming where each operand comes from, the size of the memory
// operand and what the ModR/M byte must be.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/decode_flags.h"

namespace zentrik::simd {

// Opcode tables and their handlers, aligned by hand: the formatter leaves them as they stand.
// clang-format off

/// Where an operand comes from and which registers it names; the letters are those of the
/// processor manuals' opcode maps.
enum Operand : std::uint8_t {
  kNone,
  kV,     ///< XMM register of the reg field
  kW,     ///< XMM register or memory of the r/m field
  kP,     ///< MMX register of the reg field
  kQ,     ///< MMX register or memory of the r/m field
  kG,     ///< 32-bit general register of the reg field
  kGv,    ///< general register of the reg field, 16-bit after 66h
  kE,     ///< 32-bit general register or memory of the r/m field
  kEv,    ///< general register or memory of the r/m field, 16-bit after 66h
  kEb,    ///< byte register or memory of the r/m field
  kIb,    ///< unsigned byte immediate after the ModR/M operand
  kXmm0,  ///< the fixed XMM0 of the variable blends
};

enum class Kind : std::uint8_t {
  Reject,       ///< no instruction
  Instruction,  ///< the entry itself
  Group,        ///< `group` holds 16 entries: by reg field for memory forms, then for
                ///< register forms
};

// Entry flags: what the ModR/M byte must be, and which prefixes the entry takes beside its own.
inline constexpr std::uint8_t kMemory = 0x1;         ///< the r/m field must name memory
inline constexpr std::uint8_t kRegister = 0x2;       ///< the r/m field must name a register
inline constexpr std::uint8_t kExactRm = 0x4;        ///< the r/m field must equal `rm`: the ModR/M
                                                     ///< byte is a part of the opcode
inline constexpr std::uint8_t kNoModrm = 0x8;        ///< no ModR/M byte follows the opcode
inline constexpr std::uint8_t kOperandSize = 0x10;   ///< 66h may stand beside F2h/F3h and sizes the
                                                     ///< general-register operands

/// One encoding under one mandatory prefix. Built with the chainable setters below, so that the
/// tables read as one line per encoding.
struct Entry {
  Kind kind = Kind::Reject;
  std::uint8_t flags = 0;
  std::uint8_t rm = 0;                      ///< r/m field of a kExactRm entry
  std::array<Operand, 3> operands{};        ///< in the order they are written
  std::uint16_t twins = 0;                  ///< twin::k* bits the record gets
  std::uint32_t size = SIZE_XMMWORD;        ///< size code of the memory operand
  const char* mnemonic = nullptr;
  const Entry* group = nullptr;             ///< 16 entries for Kind::Group

  constexpr Entry with(std::uint8_t f) const { auto e = *this; e.flags |= f; return e; }
  constexpr Entry twin(std::uint16_t t) const { auto e = *this; e.twins |= t; return e; }
  constexpr Entry memory() const { return with(kMemory); }
  constexpr Entry reg() const { return with(kRegister); }
  constexpr Entry exact(std::uint8_t r) const {
    auto e = with(kRegister | kExactRm);
    e.rm = r;
    return e;
  }
};

/// An instruction whose memory operand has `size`.
constexpr Entry ins(const char* mnemonic, std::uint32_t size, Operand a = kNone, Operand b = kNone,
                    Operand c = kNone) {
  Entry e;
  e.kind = Kind::Instruction;
  e.mnemonic = mnemonic;
  e.size = size;
  e.operands = {a, b, c};
  return e;
}

/// An entry that hands the ModR/M byte on to 16 entries.
constexpr Entry group(const Entry* entries) {
  Entry e;
  e.kind = Kind::Group;
  e.group = entries;
  return e;
}

/// Columns of a cell: the mandatory prefix. F2h and F3h take precedence over 66h.
enum Column : std::uint8_t { kPlain, k66, kF3, kF2 };

using Cell = std::array<Entry, 4>;
using Map = std::array<Cell, 256>;
using GroupTable = std::array<Entry, 16>;

// clang-format on

}  // namespace zentrik::simd

#include "trace/index_bounds.h"

#include <algorithm>
#include <cstring>

#include "decoder/decode_step.h"

namespace zentrik {

namespace {

/// How many lines the walks look through (back, in all the ways they take; ahead): a range check,
/// the load of an index and its use sit within a handful of instructions, a loop's body within a
/// few dozen.
constexpr int kLookBack = 32;
constexpr int kLookAhead = 32;
/// The largest factor a value is followed through (SHL by up to 4).
constexpr std::int64_t kMaxFactor = 16;

/// One traced line, decoded again without side effects.
struct Step {
  LineId id = kNoLine;
  DecodedInstruction d;
  std::uint8_t opcode[2] = {0, 0};  ///< the bytes after the prefixes
};

Step decode_line(const Workspace& ws, LineId id) {
  Step s;
  s.id = id;
  DecoderState probe;
  DiscardingBranchSink silent;
  char text[kLineTextSize];
  const Position at = ws.disasm.line(id).address;
  decode_step(probe, silent, ws.input.code(), at, text);
  s.d = probe.instruction;
  // The image is followed by zero padding, so two bytes after the prefixes can always be read.
  const std::uint64_t first = std::uint64_t{at} + s.d.prefix_length;
  for (std::uint64_t k = 0; k < 2; ++k) {
    if (first + k < ws.input.image_size) s.opcode[k] = ws.input.image.data()[first + k];
  }
  return s;
}

bool is(const DecodedInstruction& d, const char* mnemonic) {
  return d.mnemonic != nullptr && std::strcmp(d.mnemonic, mnemonic) == 0;
}

bool starts_with(const DecodedInstruction& d, const char* prefix) {
  return d.mnemonic != nullptr && std::strncmp(d.mnemonic, prefix, std::strlen(prefix)) == 0;
}

/// Whether the flow runs on into the next line after this instruction.
bool falls_through(const DecodedInstruction& d) {
  switch (d.flow) {
    case FlowKind::DirectJump:
    case FlowKind::IndirectOrFarJump:
    case FlowKind::Return:
    case FlowKind::Undecodable: return false;
    default: return !is(d, "HLT");
  }
}

/// The condition (0..15, the low bits of 7xh and 0F 8xh) of a conditional jump; none for JECXZ,
/// LOOP and everything else.
std::optional<std::uint8_t> condition_of(const Step& s) {
  if (s.d.flow != FlowKind::ConditionalJump) return std::nullopt;
  if (s.opcode[0] >= 0x70 && s.opcode[0] <= 0x7F) return s.opcode[0] & 0xF;
  if (s.opcode[0] == 0x0F && s.opcode[1] >= 0x80 && s.opcode[1] <= 0x8F) return s.opcode[1] & 0xF;
  return std::nullopt;
}

/// The condition that holds when the operands of a comparison trade places (a < b is b > a).
std::uint8_t swapped_condition(std::uint8_t cc) {
  switch (cc) {
    case 0x2: return 0x7;  // B -> A
    case 0x3: return 0x6;  // AE -> BE
    case 0x6: return 0x3;
    case 0x7: return 0x2;
    case 0xC: return 0xF;  // L -> G
    case 0xD: return 0xE;  // GE -> LE
    case 0xE: return 0xD;
    case 0xF: return 0xC;
    default: return cc;
  }
}

/// A one- or two-sided range of numbers.
struct Bounds {
  std::optional<std::int64_t> low;
  std::optional<std::int64_t> high;
};

/// What holds for x when condition `cc` of "CMP x, n" holds. Unsigned conditions read both as
/// unsigned 32-bit numbers, signed ones as signed.
Bounds condition_bounds(std::uint8_t cc, std::uint32_t n) {
  const std::int64_t u = n;
  const std::int64_t s = static_cast<std::int32_t>(n);
  switch (cc) {
    case 0x2: return u == 0 ? Bounds{} : Bounds{0, u - 1};  // B: x < n
    case 0x6: return {0, u};                                // BE: x <= n
    case 0x4: return {u, u};                                // E
    case 0xC: return {std::nullopt, s - 1};                 // L
    case 0xE: return {std::nullopt, s};                     // LE
    case 0x3: return {u, std::nullopt};                     // AE: x >= n
    case 0x7: return {u + 1, std::nullopt};                 // A
    case 0xD: return {s, std::nullopt};                     // GE
    case 0xF: return {s + 1, std::nullopt};                 // G
    default: return {};
  }
}

/// Where the value being followed is: in one or more 32-bit registers that all hold it, in a
/// byte or word register, or in memory.
struct Place {
  enum Kind : std::uint8_t { Registers, Narrow, Memory } kind = Registers;
  std::uint8_t registers = 0;      ///< Registers: bit r for each 32-bit register r holding it
  std::uint8_t reg = kNoRegister;  ///< Narrow: the register, by number in the table of its size
  std::uint8_t size = 4;           ///< Narrow and Memory: bytes
  MemoryOperand memory;

  static Place in_register(std::uint8_t r) {
    Place p;
    p.registers = static_cast<std::uint8_t>(1u << r);
    return p;
  }
};

bool same_memory(const MemoryOperand& a, const MemoryOperand& b) {
  return a.base == b.base && a.index == b.index && a.scale == b.scale &&
         a.displacement == b.displacement && a.displacement_size == b.displacement_size;
}

/// The 32-bit register a byte or word register is part of (AH is part of EAX).
std::uint8_t container(std::uint8_t reg, std::uint8_t size) {
  return size == 1 ? static_cast<std::uint8_t>(reg & 3u) : reg;
}

/// One operand of an instruction as the walk sees it.
struct Operand {
  enum Kind : std::uint8_t { None, Register, Memory, Immediate } kind = None;
  std::uint8_t reg = kNoRegister;
  std::uint8_t size = 0;
  MemoryOperand memory;
  std::uint32_t value = 0;
};

/// The register that an opcode names in its low three bits: INC, DEC, PUSH, POP, XCHG with the
/// accumulator, MOV with an immediate, BSWAP. Such forms have no ModR/M byte, so the record's
/// register fields do not name it.
Operand opcode_register(const Step& s) {
  Operand o;
  const std::uint8_t op = s.opcode[0];
  const std::uint8_t wide = (s.d.prefixes & DF_OPSIZE16) != 0 ? 2 : 4;
  if (s.d.modrm_offset != 0) return o;
  if ((op >= 0x40 && op <= 0x5F) || (op >= 0x91 && op <= 0x97) || (op >= 0xB8 && op <= 0xBF)) {
    o = {Operand::Register, static_cast<std::uint8_t>(op & 7u), wide, {}, 0};
  } else if (op >= 0xB0 && op <= 0xB7) {
    o = {Operand::Register, static_cast<std::uint8_t>(op & 7u), 1, {}, 0};
  } else if (op == 0x0F && s.opcode[1] >= 0xC8 && s.opcode[1] <= 0xCF) {
    o = {Operand::Register, static_cast<std::uint8_t>(s.opcode[1] & 7u), 4, {}, 0};
  }
  return o;
}

/// The first operand (the one written, for all but comparisons, tests and pushes) and the
/// second, from the record.
void operands(const Step& s, Operand& first, Operand& second) {
  const DecodedInstruction& d = s.d;
  first = {};
  second = {};
  const Operand reg_field =
      d.reg_register != kNoRegister
          ? Operand{Operand::Register, d.reg_register, d.reg_register_size, {}, 0}
          : Operand{};
  Operand rm_field;
  if (d.rm_register != kNoRegister) {
    rm_field = {Operand::Register, d.rm_register, d.rm_register_size, {}, 0};
  } else if (d.has_memory && d.memory_operand != 0) {
    rm_field = {Operand::Memory, kNoRegister, d.memory_size, d.memory, 0};
  }
  const Operand immediate = d.immediate_count != 0 ? Operand{Operand::Immediate,
                                                             kNoRegister,
                                                             d.immediates[0].size,
                                                             {},
                                                             d.immediates[0].value}
                                                   : Operand{};
  const Operand in_opcode = opcode_register(s);
  if (in_opcode.kind != Operand::None) {
    first = in_opcode;
    second = immediate;
    return;
  }
  if (d.reg_is_first) {
    first = reg_field;
    second = rm_field.kind != Operand::None ? rm_field : immediate;
    return;
  }
  if (rm_field.kind != Operand::None) {
    first = rm_field;
    second = reg_field.kind != Operand::None ? reg_field : immediate;
    return;
  }
  first = reg_field;
  second = immediate;
}

bool holds(const Place& p, const Operand& o) {
  if (o.kind == Operand::Register) {
    if (p.kind == Place::Registers) return o.size == 4 && (p.registers >> o.reg & 1u) != 0;
    if (p.kind == Place::Narrow) return o.size == p.size && o.reg == p.reg;
    return false;
  }
  if (o.kind == Operand::Memory) {
    return p.kind == Place::Memory && o.size == p.size && same_memory(o.memory, p.memory);
  }
  return false;
}

/// True when writing `o` changes (a part of) the value at `p`.
bool touches(const Place& p, const Operand& o) {
  if (o.kind == Operand::Register) {
    const std::uint8_t whole = container(o.reg, o.size);
    if (p.kind == Place::Registers) return (p.registers >> whole & 1u) != 0;
    if (p.kind == Place::Narrow) return whole == container(p.reg, p.size);
    // A register the address is made of.
    return p.memory.base == whole || p.memory.index == whole;
  }
  if (o.kind == Operand::Memory) return p.kind == Place::Memory && same_memory(o.memory, p.memory);
  return false;
}

/// Bit mask of the 32-bit registers an instruction writes without naming them.
std::uint8_t implicit_writes(const Step& s) {
  constexpr std::uint8_t EAX = 1, ECX = 2, EDX = 4, EBX = 8, ESI = 64, EDI = 128;
  const DecodedInstruction& d = s.d;
  if (d.flow == FlowKind::DirectCall || d.flow == FlowKind::IndirectOrFarCall) {
    return EAX | ECX | EDX;  // what a callee may change under every calling convention
  }
  if (d.flow == FlowKind::Loop) return ECX;
  std::uint8_t regs = 0;
  // The string instructions (with or without a repeat word) have no operands; the SIMD MOVSD
  // and CMPSD that share their names have.
  const bool string_form = d.mandatory_prefix == 0 && !d.has_memory && d.modrm_offset == 0;
  if (string_form) {
    const char* m = d.mnemonic == nullptr ? "" : d.mnemonic;
    if (starts_with(d, "REP")) {
      regs |= ECX;
      if (const char* space = std::strchr(m, ' ')) m = space + 1;
    }
    const auto name = [m](const char* n) { return std::strncmp(m, n, std::strlen(n)) == 0; };
    if (name("MOVS") || name("CMPS")) regs |= ESI | EDI;
    if (name("LODS")) regs |= EAX | ESI;
    if (name("STOS") || name("SCAS") || name("INS")) regs |= EDI;
    if (name("OUTS")) regs |= ESI;
  }
  if (is(d, "CDQ") || is(d, "CWD")) regs |= EDX;
  if (is(d, "CBW") || is(d, "CWDE") || is(d, "LAHF") || is(d, "XLAT") || is(d, "IN") ||
      is(d, "AAA") || is(d, "AAS") || is(d, "AAM") || is(d, "AAD") || is(d, "DAA") ||
      is(d, "DAS")) {
    regs |= EAX;
  }
  if (is(d, "MUL") || is(d, "DIV") || is(d, "IDIV") || is(d, "RDTSC") || is(d, "RDMSR") ||
      is(d, "RDPMC")) {
    regs |= EAX | EDX;
  }
  // IMUL with one operand leaves its product in EDX:EAX.
  if (is(d, "IMUL") && d.reg_register == kNoRegister) regs |= EAX | EDX;
  if (is(d, "CPUID")) regs |= EAX | EBX | ECX | EDX;
  if (is(d, "CMPXCHG") || is(d, "CMPXCHG8B")) regs |= EAX | EDX;
  if (is(d, "POPA") || is(d, "POPAD")) regs = 0xFF;
  return regs;
}

/// Instructions whose first operand is read, not written.
bool reads_first_only(const DecodedInstruction& d) {
  return is(d, "CMP") || is(d, "TEST") || is(d, "PUSH") || is(d, "BT") || d.flow != FlowKind::Next;
}

/// The value's range so far and how the number the walk follows relates to the index asked
/// about: index = factor * value + offset.
struct Walk {
  Place place;
  std::int64_t factor = 1;
  std::int64_t offset = 0;
  Bounds index;                       ///< what is known of the index
  std::optional<RangeSource> source;  ///< of the upper bound
  bool done = false;
  /// Where the walk started; a jump from beyond it that the walk came through closes a loop.
  Position origin = 0;
  /// The walk came round a loop: a comparison found on the way is the loop's bound.
  bool looped = false;

  /// Narrows the index by a range of the value followed now.
  void learn(const Bounds& value, RangeSource from) {
    std::optional<std::int64_t> low = value.low;
    std::optional<std::int64_t> high = value.high;
    if (factor < 0) std::swap(low, high);
    const auto map = [this](std::int64_t v) { return factor * v + offset; };
    if (low && (!index.low || map(*low) > *index.low)) index.low = map(*low);
    if (high && (!index.high || map(*high) < *index.high)) {
      index.high = map(*high);
      source = from;
    }
  }
  void constant(std::int64_t value) {
    learn({value, value}, RangeSource::Constant);
    done = true;
  }
};

/// Where the walk came from into a line: straight from the line before it, or through the one
/// jump that names it.
struct Predecessor {
  LineId line = kNoLine;
  bool taken = false;  ///< reached through that line's jump
};

/// The line whose bytes end where `id` starts, if one does.
LineId line_before(const Workspace& ws, LineId id) {
  const Position at = ws.disasm.line(id).address;
  if (at == 0) return kNoLine;
  const LineId before = ws.disasm.find_line_containing(at - 1);
  if (before == kNoLine) return kNoLine;
  const DisasmLine& b = ws.disasm.line(before);
  return b.address + b.length == at ? before : kNoLine;
}

/// The ways into line `id`: the line before it when that runs into it, and every jump that names
/// it. None where the flow also comes from elsewhere (a call, a switch, a data reference) or from
/// more than kMaxWays places. `inside`, when given, leaves out back edges from lines in
/// [line's address, *inside]: the caller knows the value does not change on them.
constexpr std::size_t kMaxWays = 8;

std::vector<Predecessor> predecessors(const Workspace& ws, LineId id, const Step& step_before,
                                      std::optional<Position> inside = std::nullopt) {
  std::vector<Predecessor> ways;
  const DisasmLine& line = ws.disasm.line(id);
  const LineId before = line_before(ws, id);
  if (before != kNoLine && falls_through(step_before.d)) ways.push_back({before, false});
  bool other = false;
  ws.disasm.for_each_ref(id, [&](const LabelRef& ref) {
    if (other) return;
    if (inside && ref.referrer >= line.address && ref.referrer <= *inside &&
        (ref.kind == RefCondJump || ref.kind == RefJump || ref.kind == RefLoop)) {
      return;
    }
    const LineId from = ws.disasm.line_starting_at(ref.referrer);
    if ((ref.kind != RefCondJump && ref.kind != RefJump && ref.kind != RefLoop) ||
        from == kNoLine || ways.size() == kMaxWays) {
      other = true;
      return;
    }
    // A jump made twice (a project's references) is one way in.
    for (const Predecessor& way : ways) {
      if (way.line == from) return;
    }
    ways.push_back({from, true});
  });
  if (other) ways.clear();
  return ways;
}

/// The number a comparison's second operand holds: an immediate, or a register set to a constant
/// by the lines before `at`.
std::optional<std::uint32_t> operand_value(const Workspace& ws, LineId at, const Operand& o,
                                           int depth) {
  if (o.kind == Operand::Immediate) return o.value;
  if (o.kind == Operand::Register && o.size == 4 && depth == 0) {
    return register_constant(ws, at, o.reg);
  }
  return std::nullopt;
}

/// Applies a conditional jump's outcome to the value at the comparison or subtraction `s` that
/// set its flags: `cc` holds for "x ? n".
void apply_condition(const Workspace& ws, Walk& walk, const Step& s, std::uint8_t cc, int depth) {
  const bool compare = is(s.d, "CMP");
  const bool subtract = is(s.d, "SUB");
  if (!compare && !subtract) return;
  Operand first, second;
  operands(s, first, second);
  if (holds(walk.place, first)) {
    if (const auto n = operand_value(ws, s.id, second, depth)) {
      walk.learn(condition_bounds(cc, *n),
                 walk.looped ? RangeSource::LoopBound : RangeSource::RangeCheck);
    }
  } else if (compare && holds(walk.place, second)) {
    if (const auto n = operand_value(ws, s.id, first, depth)) {
      walk.learn(condition_bounds(swapped_condition(cc), *n),
                 walk.looped ? RangeSource::LoopBound : RangeSource::RangeCheck);
    }
  }
}

/// Moves the walk from the value after instruction `s` to the value before it.
void step_back(Walk& walk, const Step& s, bool& pop_pending) {
  const DecodedInstruction& d = s.d;
  Place& p = walk.place;
  // POP of the value: a PUSH of a constant right before it gave it.
  if (pop_pending) {
    pop_pending = false;
    if (is(d, "PUSH") && d.immediate_count == 1) {
      const std::uint32_t v = d.immediates[0].value;
      walk.constant(d.immediates[0].is_signed ? static_cast<std::int32_t>(v) : std::int64_t{v});
      return;
    }
    walk.done = true;
    return;
  }
  const std::uint8_t implicit = implicit_writes(s);
  if (p.kind == Place::Registers) {
    p.registers &= static_cast<std::uint8_t>(~implicit);
  } else if (p.kind == Place::Narrow && (implicit >> container(p.reg, p.size) & 1u) != 0) {
    walk.done = true;
    return;
  } else if (p.kind == Place::Memory &&
             ((p.memory.base != kNoRegister && (implicit >> p.memory.base & 1u) != 0) ||
              (p.memory.index != kNoRegister && (implicit >> p.memory.index & 1u) != 0))) {
    walk.done = true;
    return;
  }
  if (p.kind == Place::Registers && p.registers == 0) {
    walk.done = true;
    return;
  }
  if (reads_first_only(d)) return;
  Operand dst, src;
  operands(s, dst, src);
  if (dst.kind == Operand::None || !touches(p, dst)) {
    // XCHG writes its second operand too.
    if (is(d, "XCHG") && src.kind == Operand::Register && touches(p, src)) {
      if (holds(p, src) && p.kind == Place::Registers && dst.kind == Operand::Register &&
          dst.size == 4) {
        p.registers = static_cast<std::uint8_t>((p.registers & ~(1u << src.reg)) | 1u << dst.reg);
        return;
      }
      walk.done = true;
    }
    return;
  }
  const bool exact = holds(p, dst);
  const bool alone = p.kind != Place::Registers || (p.registers & (p.registers - 1)) == 0;
  // The value is in other registers as well: a change to this one leaves them.
  const auto leave = [&] {
    if (p.kind == Place::Registers && exact && !alone) {
      p.registers &= static_cast<std::uint8_t>(~(1u << dst.reg));
    } else {
      walk.done = true;
    }
  };
  if (!exact) {
    // A part of a register that holds the value, or its address registers, changed.
    if (p.kind == Place::Registers && dst.kind == Operand::Register && dst.size != 4) {
      p.registers &= static_cast<std::uint8_t>(~(1u << container(dst.reg, dst.size)));
      if (p.registers == 0) walk.done = true;
      return;
    }
    walk.done = true;
    return;
  }
  const auto becomes = [&](const Operand& o) {
    if (o.kind == Operand::Register && o.size == 4) {
      p = Place::in_register(o.reg);
    } else if (o.kind == Operand::Register) {
      p = Place{};
      p.kind = Place::Narrow;
      p.reg = o.reg;
      p.size = o.size;
    } else if (o.kind == Operand::Memory) {
      p = Place{};
      p.kind = Place::Memory;
      p.size = o.size;
      p.memory = o.memory;
    } else {
      walk.done = true;
    }
  };
  const auto immediate = [&]() -> std::optional<std::int64_t> {
    if (src.kind != Operand::Immediate) return std::nullopt;
    return d.immediates[0].is_signed ? std::int64_t{static_cast<std::int32_t>(src.value)}
                                     : std::int64_t{src.value};
  };

  if (is(d, "MOV")) {
    if (src.kind == Operand::Immediate) {
      walk.constant(static_cast<std::int64_t>(src.size == 4 ? static_cast<std::int32_t>(src.value)
                                                            : std::int64_t{src.value}));
      return;
    }
    if (!alone) {
      leave();
      if (src.kind == Operand::Register && src.size == 4) p.registers |= 1u << src.reg;
      return;
    }
    becomes(src);
    return;
  }
  if (is(d, "MOVZX") || is(d, "MOVSX")) {
    const bool zero = is(d, "MOVZX");
    const std::uint8_t bytes = src.kind == Operand::Register ? src.size : d.memory_size;
    if (bytes == 1 || bytes == 2) {
      const std::int64_t top = bytes == 1 ? 0xFF : 0xFFFF;
      walk.learn(zero ? Bounds{0, top} : Bounds{-(top + 1) / 2, top / 2},
                 bytes == 1 ? RangeSource::ByteValue : RangeSource::WordValue);
    }
    if (!alone) return leave();
    becomes(src);
    if (p.kind != Place::Registers) p.size = bytes;
    return;
  }
  if ((is(d, "XOR") || is(d, "SUB")) && src.kind == Operand::Register && holds(p, src)) {
    walk.constant(0);
    return;
  }
  if (is(d, "POP")) {
    pop_pending = true;
    return;
  }
  if (p.kind != Place::Registers && !is(d, "AND")) {
    walk.done = true;
    return;
  }
  if (is(d, "AND")) {
    if (const auto m = immediate(); m && *m >= 0) {
      walk.learn({0, *m}, RangeSource::Mask);
      walk.done = true;
      return;
    }
    return leave();
  }
  if (is(d, "SHR")) {
    if (const auto k = immediate(); k && *k > 0 && *k < 32 && dst.size == 4) {
      walk.learn({0, 0xFFFFFFFFll >> *k}, RangeSource::Mask);
      walk.done = true;
      return;
    }
    return leave();
  }
  if (!alone) return leave();
  if (is(d, "ADD") || is(d, "SUB")) {
    const auto c = immediate();
    if (!c) return leave();
    walk.offset += walk.factor * (is(d, "ADD") ? *c : -*c);
    return;
  }
  if (is(d, "INC") || is(d, "DEC")) {
    walk.offset += walk.factor * (is(d, "INC") ? 1 : -1);
    return;
  }
  if (is(d, "NEG")) {
    walk.factor = -walk.factor;
    return;
  }
  if (is(d, "SHL")) {
    const auto k = immediate();
    if (!k || *k < 0 ||
        (std::int64_t{1} << std::min<std::int64_t>(*k, 8)) * std::abs(walk.factor) > kMaxFactor) {
      return leave();
    }
    walk.factor <<= *k;
    return;
  }
  if (is(d, "LEA")) {
    const MemoryOperand& m = d.memory;
    const std::uint8_t from = m.base != kNoRegister && m.index == kNoRegister ? m.base
                              : m.base == kNoRegister && m.index != kNoRegister && m.scale == 1
                                  ? m.index
                                  : kNoRegister;
    if (from == kNoRegister) return leave();
    walk.offset += walk.factor * static_cast<std::int32_t>(m.displacement);
    p = Place::in_register(from);
    return;
  }
  leave();
}

/// Walks back from `line` following `start`: the range learnt on the way, and whether anything
/// bounds it from above.
/// Where a walk stands: the line it reached (whose instruction it has gone back over), and the
/// condition of the jump it came past, for the instruction before it.
struct WalkPoint {
  Step current;
  int pending = -1;  ///< a jump's condition; -1 for none
  bool pop_pending = false;
};

/// Goes back from `point` over the instruction of `way` (the line before it, or a jump to it).
WalkPoint step_to(const Workspace& ws, Walk& walk, const WalkPoint& point, const Predecessor& way,
                  const Step& before, int depth) {
  const Step s = way.line == before.id ? before : decode_line(ws, way.line);
  if (way.taken && s.d.position >= walk.origin) walk.looped = true;
  const int condition = point.pop_pending ? -1 : point.pending;
  WalkPoint next;
  next.pop_pending = point.pop_pending;
  if (condition >= 0 && is(s.d, "SUB")) {
    // SUB compares the value before it: follow it back over the subtraction first.
    step_back(walk, s, next.pop_pending);
    if (!walk.done) apply_condition(ws, walk, s, static_cast<std::uint8_t>(condition), depth);
  } else {
    if (condition >= 0) apply_condition(ws, walk, s, static_cast<std::uint8_t>(condition), depth);
    step_back(walk, s, next.pop_pending);
  }
  if (const std::optional<std::uint8_t> cc = condition_of(s)) {
    // The comparison before the jump says this, or its opposite where the walk came past it.
    next.pending = way.taken ? *cc : *cc ^ 1;
  }
  next.current = s;
  return next;
}

/// What two ways into a line say together: the union of their ranges, bounded only where both
/// are.
Walk joined(const Walk& a, const Walk& b) {
  Walk w = a;
  w.looped = a.looped || b.looped;
  w.index.low = a.index.low && b.index.low ? std::optional(std::min(*a.index.low, *b.index.low))
                                           : std::nullopt;
  if (a.index.high && b.index.high) {
    if (*b.index.high > *a.index.high) {
      w.index.high = b.index.high;
      w.source = b.source;
    }
  } else {
    w.index.high.reset();
    w.source.reset();
  }
  w.done = true;
  return w;
}

/// Walks on from `point` for at most `budget` more lines in all. Where several ways meet, each is
/// walked on its own and what they say is joined.
Walk walk_on(const Workspace& ws, Walk walk, WalkPoint point, int depth, int& budget,
             std::optional<Position> inside) {
  while (!walk.done && budget > 0) {
    --budget;
    const LineId before_id = line_before(ws, point.current.id);
    const Step before = before_id != kNoLine ? decode_line(ws, before_id) : Step{};
    const std::vector<Predecessor> ways = predecessors(ws, point.current.id, before, inside);
    if (ways.empty()) break;
    if (ways.size() == 1) {
      point = step_to(ws, walk, point, ways[0], before, depth);
      continue;
    }
    std::optional<Walk> all;
    for (const Predecessor& way : ways) {
      Walk branch = walk;
      const WalkPoint next = step_to(ws, branch, point, way, before, depth);
      const Walk result = walk_on(ws, branch, next, depth, budget, inside);
      all = all ? joined(*all, result) : result;
    }
    all->done = true;
    return *all;
  }
  return walk;
}

Walk walk_back(const Workspace& ws, LineId line, Place start, int depth,
               std::optional<Position> inside = std::nullopt) {
  Walk walk;
  walk.place = start;
  WalkPoint point;
  // The line's own instruction runs after the value is asked about: only where it is counts.
  point.current.id = line;
  point.current.d.position = ws.disasm.line(line).address;
  walk.origin = point.current.d.position;
  int budget = kLookBack;
  return walk_on(ws, walk, point, depth, budget, inside);
}

/// The line right after `id` in the flow that runs on from it, if one was traced there.
LineId line_after(const Workspace& ws, LineId id) {
  const DisasmLine& line = ws.disasm.line(id);
  return ws.disasm.line_starting_at(line.address + line.length);
}

/// The change to 32-bit register `reg` over the lines from `from` up to (not including) the line
/// starting at `to`, running straight: a sum of constants, or nothing when it changes otherwise
/// or the lines do not run straight there.
std::optional<std::int64_t> straight_change(const Workspace& ws, LineId from, Position to,
                                            std::uint8_t reg) {
  std::int64_t change = 0;
  LineId id = from;
  for (int n = 0; n < kLookAhead; ++n) {
    if (id == kNoLine) return std::nullopt;
    if (ws.disasm.line(id).address == to) return change;
    const Step s = decode_line(ws, id);
    if (!falls_through(s.d)) return std::nullopt;
    if ((implicit_writes(s) >> reg & 1u) != 0) return std::nullopt;
    Operand dst, src;
    operands(s, dst, src);
    if (!reads_first_only(s.d) && touches(Place::in_register(reg), dst)) {
      if (dst.size != 4) return std::nullopt;
      if (is(s.d, "INC")) {
        ++change;
      } else if (is(s.d, "DEC")) {
        --change;
      } else if ((is(s.d, "ADD") || is(s.d, "SUB")) && src.kind == Operand::Immediate) {
        const std::int64_t c = s.d.immediates[0].is_signed
                                   ? std::int64_t{static_cast<std::int32_t>(src.value)}
                                   : std::int64_t{src.value};
        change += is(s.d, "ADD") ? c : -c;
      } else {
        return std::nullopt;
      }
    }
    id = line_after(ws, id);
  }
  return std::nullopt;
}

/// The range of `reg` at `line` from the loop around it: the backward jump after it and the
/// comparison that decides it.
std::optional<ValueRange> loop_range(const Workspace& ws, LineId line, std::uint8_t reg) {
  const Position at = ws.disasm.line(line).address;
  LineId id = line;
  LineId previous = kNoLine;
  for (int n = 0; n < kLookAhead && id != kNoLine; ++n) {
    const Step s = decode_line(ws, id);
    const bool back_edge =
        (s.d.flow == FlowKind::ConditionalJump || s.d.flow == FlowKind::Loop) && s.d.target <= at;
    if (back_edge) {
      const LineId head = ws.disasm.line_starting_at(s.d.target);
      if (head == kNoLine) return std::nullopt;
      // How the register moves from the loop's head to the line, and from the line to the jump.
      const std::optional<std::int64_t> to_line = straight_change(ws, head, at, reg);
      const std::optional<std::int64_t> to_jump =
          straight_change(ws, line, ws.disasm.line(id).address, reg);
      if (!to_line || !to_jump) return std::nullopt;
      Bounds at_jump;
      if (s.d.flow == FlowKind::Loop) {
        // LOOP counts ECX down and goes round while it is not 0.
        if (reg != 1 || s.opcode[0] != 0xE2 || *to_line != 0 || *to_jump != 0) return std::nullopt;
        const std::optional<std::uint32_t> count =
            register_constant(ws, head, reg, ws.disasm.line(id).address);
        if (!count || *count == 0) return std::nullopt;
        return ValueRange{1, *count, RangeSource::LoopBound};
      }
      if (previous == kNoLine) return std::nullopt;
      const Step compare = decode_line(ws, previous);
      const std::optional<std::uint8_t> cc = condition_of(s);
      if (!cc || !is(compare.d, "CMP")) return std::nullopt;
      Operand first, second;
      operands(compare, first, second);
      if (!holds(Place::in_register(reg), first)) return std::nullopt;
      const std::optional<std::uint32_t> n =
          second.kind == Operand::Register && second.size == 4
              ? register_constant(ws, compare.id, second.reg, ws.disasm.line(id).address)
              : operand_value(ws, compare.id, second, 0);
      if (!n) return std::nullopt;
      std::uint8_t condition = *cc;
      // Counting up while "!=": the register stays below the bound it stops at.
      if (condition == 0x5 && *to_line + *to_jump > 0) condition = 0x2;
      at_jump = condition_bounds(condition, *n);
      if (!at_jump.high) return std::nullopt;
      // The register at the line in the next round is its value at the jump plus what happens
      // from the head to the line; the first round starts from what it held on entry (from 0
      // where that is not known).
      const std::int64_t high = *at_jump.high + *to_line;
      const std::int64_t low = std::min<std::int64_t>(at_jump.low.value_or(0), 0) + *to_line;
      if (high < low) return std::nullopt;
      return ValueRange{low, high, RangeSource::LoopBound};
    }
    if (!falls_through(s.d)) return std::nullopt;
    previous = id;
    id = line_after(ws, id);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> pointer_loop_limit(const Workspace& ws, LineId line,
                                                std::uint8_t reg) {
  if (line == kNoLine || reg > 7) return std::nullopt;
  const Place place = Place::in_register(reg);
  LineId id = line_after(ws, line);
  for (int n = 0; n < kLookAhead && id != kNoLine; ++n) {
    const Step s = decode_line(ws, id);
    Operand first, second;
    operands(s, first, second);
    if (is(s.d, "CMP") && holds(place, first) && second.kind == Operand::Immediate &&
        second.size == 4) {
      return second.value;
    }
    if ((implicit_writes(s) >> reg & 1u) != 0) return std::nullopt;
    if (!reads_first_only(s.d) && touches(place, first)) {
      const bool counts = (is(s.d, "ADD") || is(s.d, "SUB")) && second.kind == Operand::Immediate;
      if (!holds(place, first) || !(counts || is(s.d, "INC") || is(s.d, "DEC")))
        return std::nullopt;
    }
    if (s.d.flow == FlowKind::DirectJump) {
      id = ws.disasm.line_starting_at(s.d.target);
      continue;
    }
    if (!falls_through(s.d)) return std::nullopt;
    id = line_after(ws, id);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> register_constant(const Workspace& ws, LineId line, std::uint8_t reg,
                                               std::optional<Position> through) {
  if (line == kNoLine || reg > 7) return std::nullopt;
  // Back edges of loops from the lines walked (and up to `through`) do not change the register:
  // a line that changed it would have ended the walk first.
  const Walk walk = walk_back(ws, line, Place::in_register(reg), 1,
                              through.value_or(ws.disasm.line(line).address));
  if (!walk.index.low || !walk.index.high || *walk.index.low != *walk.index.high ||
      walk.source != RangeSource::Constant) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*walk.index.low);
}

std::optional<ValueRange> register_range(const Workspace& ws, LineId line, std::uint8_t reg) {
  if (line == kNoLine || reg > 7) return std::nullopt;
  const Walk walk = walk_back(ws, line, Place::in_register(reg), 0);
  if (walk.index.high && walk.source) {
    const std::int64_t low = walk.index.low.value_or(std::min<std::int64_t>(0, *walk.index.high));
    if (low <= *walk.index.high) return ValueRange{low, *walk.index.high, *walk.source};
  }
  // Only a line inside a loop (the walk came round through a jump from beyond it) has a loop's
  // bound to look for.
  if (!walk.looped) return std::nullopt;
  return loop_range(ws, line, reg);
}

}  // namespace zentrik

#include "output/module_instruction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "decoder/decoder.h"
#include "output/assembler_names.h"

namespace zentrik {

namespace {

// The decoder's mnemonic field is padded to this width (the tab aside); module rows keep it.
constexpr std::size_t kMnemonicWidth = 19;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string hex_byte(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0%02Xh", b);
  return buf;
}

std::string hex_word(std::uint16_t w) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0%04Xh", w);
  return buf;
}

std::string byte_row(std::uint8_t b) { return module_row("DB", hex_byte(b)); }

template <std::size_t N>
bool is_one_of(std::string_view s, const std::array<const char*, N>& set) {
  return std::any_of(set.begin(), set.end(), [s](const char* w) { return s == w; });
}

/// The line names a 16-bit general register among its operands (the port DX of IN and OUT
/// aside): assemblers write 66h for it.
bool names_word_register(const DecodedInstruction& d) { return (d.register_sizes & 2u) != 0; }

/// The line's memory operand has WORD PTR: assemblers write 66h for it where the instruction
/// takes more than one size.
bool names_word_memory(const DecodedInstruction& d) {
  return d.memory_operand != 0 && d.memory_size == 2;
}

/// The override text of the segment prefix bits ("FS:"), or null.
const char* segment_override_text(std::uint32_t prefixes) {
  if ((prefixes & DF_SEG_CS) != 0) return "CS:";
  if ((prefixes & DF_SEG_DS) != 0) return "DS:";
  if ((prefixes & DF_SEG_ES) != 0) return "ES:";
  if ((prefixes & DF_SEG_FS) != 0) return "FS:";
  if ((prefixes & DF_SEG_GS) != 0) return "GS:";
  if ((prefixes & DF_SEG_SS) != 0) return "SS:";
  return nullptr;
}

/// Removes the override text (as a token of its own) from the operands.
void remove_segment_override(std::string& operands, std::string_view override_text) {
  for (std::size_t at = operands.find(override_text); at != std::string::npos;
       at = operands.find(override_text, at + 1)) {
    if (at > 0 && is_name_char(operands[at - 1])) continue;
    operands.erase(at, override_text.size());
    return;
  }
}

/// Replaces the size keyword of the memory operand ("DWORD PTR ") by `keyword` ("" for none).
void set_size_keyword(std::string& operands, std::string_view keyword) {
  const std::size_t ptr = operands.find(" PTR ");
  if (ptr == std::string::npos) return;
  std::size_t start = ptr;
  while (start > 0 && operands[start - 1] != ' ' && operands[start - 1] != ',') --start;
  operands.replace(start, ptr + 5 - start, keyword);
}

/// The size keyword of the memory operand, e.g. "DWORD", or empty.
std::string_view size_keyword(std::string_view operands) {
  const std::size_t ptr = operands.find(" PTR ");
  if (ptr == std::string_view::npos) return {};
  std::size_t start = ptr;
  while (start > 0 && operands[start - 1] != ' ' && operands[start - 1] != ',') --start;
  return operands.substr(start, ptr - start);
}

// 16-bit mnemonics that assemblers read differently (llvm-ml pushes all registers for PUSHA).
constexpr std::array<const char*, 5> kWordNamedStack = {"PUSHA", "POPA", "PUSHF", "POPF", "IRET"};
// Instructions whose memory operand is a word whatever the operand size.
constexpr std::array<const char*, 10> kWordOperand = {"LAR",  "LSL",  "LLDT", "LTR", "VERR",
                                                      "VERW", "LMSW", "SLDT", "STR", "SMSW"};
constexpr std::array<const char*, 5> kFarPointerLoads = {"LES", "LDS", "LSS", "LFS", "LGS"};
constexpr std::array<const char*, 4> kEnvironment = {"FLDENV", "FNSTENV", "FRSTOR", "FNSAVE"};
// x87 forms whose first operand ST(0) the decoder leaves implicit.
constexpr std::array<const char*, 12> kImplicitSt0 = {"FCMOVB",  "FCMOVE",  "FCMOVBE",  "FCMOVU",
                                                      "FCMOVNB", "FCMOVNE", "FCMOVNBE", "FCMOVNU",
                                                      "FCOMI",   "FCOMIP",  "FUCOMI",   "FUCOMIP"};
// The no-wait x87 encodings under their waiting names.
constexpr std::pair<const char*, const char*> kRenamed[] = {
    {"XLAT", "XLATB"},   {"FSTSW", "FNSTSW"}, {"FSTCW", "FNSTCW"}, {"FSTENV", "FNSTENV"},
    {"FSAVE", "FNSAVE"}, {"FCLEX", "FNCLEX"}, {"FINIT", "FNINIT"}};

constexpr std::uint8_t kEsp = 4;
constexpr std::uint8_t kEbp = 5;

/// A value that an assembler writes as a sign-extended byte: of a dword (the upper 24 bits a sign
/// extension, as llvm-ml reads 0FFFFFFF0h too) or of a word.
bool fits_signed_byte(std::uint32_t value, unsigned width) {
  if (width == 2) {
    value &= 0xFFFFu;
    return value <= 0x7Fu || value >= 0xFF80u;
  }
  return value <= 0x7Fu || value >= 0xFFFFFF80u;
}

/// "[EDX+EAX]" with EDX the index: assemblers take the first register of a sum as the base, so
/// the index keeps its "*1".
void mark_scale_one_index(const DecodedInstruction& d, std::string& operands) {
  const MemoryOperand& m = d.memory;
  if (!d.has_memory || m.index == kNoRegister || m.scale != 1) return;
  const std::string index = std::string("[") + reg32_names[m.index];
  const std::size_t at = operands.find(index);
  if (at == std::string::npos) return;
  const std::size_t end = at + index.size();
  if (end < operands.size() && (operands[end] == '+' || operands[end] == ']')) {
    operands.insert(end, "*1");
  }
}

/// The far indirect JMP (FFh /5), whose operand the line writes "FAR ...".
bool is_far_indirect_jump(const DecodedInstruction& d) {
  return d.flow == FlowKind::IndirectOrFarJump && d.is_far && !d.has_selector;
}

/// The far indirect JMP and CALL (FFh /5, /3) with a register, which the processor does not take
/// and no assembler spells: the line shows "JMP FAR EAX", or "CALL EAX" as for the near call.
bool is_far_through_register(const DecodedInstruction& d) {
  return (d.flow == FlowKind::IndirectOrFarJump || d.flow == FlowKind::IndirectOrFarCall) &&
         d.is_far && !d.has_selector && !d.has_memory;
}

/// An x87 instruction (escape byte D8h-DFh after the prefix).
bool is_x87(const DecodedInstruction& d, std::span<const std::uint8_t> bytes) {
  return bytes.size() > d.prefix_length && (bytes[d.prefix_length] & 0xF8) == 0xD8;
}

/// Instructions whose operand is a word without an operand-size prefix: assemblers write no 66h
/// for them, so a 66h in front is a byte of its own.
bool has_fixed_word_operand(const DecodedInstruction& d, const InstructionParts& ins) {
  static constexpr std::array<const char*, 7> kAlwaysWord = {"LLDT", "LTR",  "LMSW",  "VERR",
                                                             "VERW", "ARPL", "INVLPG"};
  static constexpr std::array<const char*, 3> kWordInMemory = {"SLDT", "STR", "SMSW"};
  const std::string_view m = ins.mnemonic;
  if (is_one_of(m, kAlwaysWord)) return true;
  if (is_one_of(m, kWordInMemory) && d.has_memory) return true;
  // MOV between a segment register and memory.
  return m == "MOV" && d.has_memory && d.segment_register;
}

/// True when the instruction has no spelling that assembles to the bytes it was decoded from.
bool needs_bytes(const DecodedInstruction& d, const InstructionParts& ins) {
  const std::string_view m = ins.mnemonic;
  if (d.invalid_register) return true;
  // A register where the processor wants memory (LEA EAX,EAX ...).
  if ((d.traits & trait::kMemoryOperand) != 0 && !d.has_memory) return true;
  if (is_far_through_register(d)) return true;
  // FSTSW with a 32-bit register (DDh F8h+r); FSTSW AX is DFh E0h.
  if (m == "FSTSW" && d.rm_register_size == 4) return true;
  // PUSH and POP of a segment register: the register is the opcode's (06h, 0Fh A0h ...).
  if ((m == "PUSH" || m == "POP") && d.segment_register) return true;
  if ((d.prefixes & DF_OPSIZE16) != 0) {
    if (is_one_of(m, kWordNamedStack)) return true;
    if (m == "PUSH" && d.immediate_count != 0) return true;  // a word immediate
    if ((m == "MOVZX" || m == "MOVSX") && (names_word_memory(d) || d.rm_register_size == 2)) {
      return true;  // MOVZX AX,AX and MOVZX AX,WORD PTR [...] do not exist
    }
    if (m == "BSWAP") return true;
  } else if ((m == "MOV" || m == "STR" || m == "SMSW" || m == "SLDT") && !d.has_memory &&
             names_word_register(d)) {
    return true;  // assemblers add 66h for the 16-bit register
  }
  return false;
}

/// Spellings of the decoder that assemblers reject or read as another encoding.
void respell(const DecodedInstruction& d, InstructionParts& ins) {
  for (const auto& [from, to] : kRenamed) {
    if (ins.mnemonic == from) ins.mnemonic = to;
  }
  const std::string_view m = ins.mnemonic;
  if (is_one_of(m, kImplicitSt0) && ins.operands.find(',') == std::string::npos) {
    ins.operands = "ST(0)," + ins.operands;
  }
  if (is_one_of(m, kEnvironment)) set_size_keyword(ins.operands, "");
  if (is_far_indirect_jump(d) && d.has_memory && ins.operands.starts_with("FAR ")) {
    ins.operands.replace(0, 4, "FWORD PTR ");
  }
  if (is_one_of(m, kWordOperand) && size_keyword(ins.operands) == "DWORD") {
    set_size_keyword(ins.operands, "WORD PTR ");
  }
  if (m == "INVLPG") set_size_keyword(ins.operands, "BYTE PTR ");
  // Descriptor loads name a 16-bit register, whose 32-bit name the decoder prints.
  if ((m == "LLDT" || m == "LTR" || m == "LMSW" || m == "VERR" || m == "VERW") &&
      d.rm_register_size == 4 && ins.operands == reg32_names[d.rm_register]) {
    ins.operands.erase(0, 1);
  }
  if (is_one_of(m, kFarPointerLoads) && d.has_memory) {
    set_size_keyword(ins.operands, d.reg_register_size == 2 ? "DWORD PTR " : "FWORD PTR ");
  }
  // A label inside brackets is an address already.
  for (std::size_t open = ins.operands.find('['); open != std::string::npos;
       open = ins.operands.find('[', open + 1)) {
    const std::size_t close = ins.operands.find(']', open);
    if (close == std::string::npos) break;
    for (std::size_t at = ins.operands.find("OFFSET ", open); at != std::string::npos && at < close;
         at = ins.operands.find("OFFSET ", open)) {
      ins.operands.erase(at, 7);
    }
  }
  mark_scale_one_index(d, ins.operands);
  if (ins.lock || !ins.repeat.empty()) {
    for (char& c : ins.mnemonic) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
}

/// What the spelling rules read of an encoded instruction: its record, its bytes and which of
/// its dwords hold a symbol (the assembler writes those as 32-bit relocated values).
struct EncodedForm {
  EncodedForm(const DecodedInstruction& decoded, std::span<const std::uint8_t> instruction_bytes,
              std::span<const RelocatedField> relocated_fields)
      : d(decoded), bytes(instruction_bytes), fields(relocated_fields) {}

  const DecodedInstruction& d;
  std::span<const std::uint8_t> bytes;
  std::span<const RelocatedField> fields;

  bool relocated(std::uint8_t offset) const {
    return std::any_of(fields.begin(), fields.end(),
                       [offset](const RelocatedField& f) { return f.offset == offset; });
  }
  /// The ModR/M byte names a register (mod 3).
  bool between_registers() const {
    return d.modrm_offset != 0 && (bytes[d.modrm_offset] >> 6) == 3;
  }
  /// A register operand of the ModR/M byte is AL, AX or EAX.
  bool names_accumulator() const { return d.rm_register == 0 || d.reg_register == 0; }
  bool has_immediate() const { return d.immediate_count != 0; }
  std::uint32_t immediate() const { return d.immediates[0].value; }
  /// The first immediate is a symbol's address.
  bool symbol_immediate() const { return has_immediate() && relocated(d.immediates[0].offset); }
  /// The first immediate is a number that a sign-extended byte holds, at the operand size.
  bool byte_immediate() const {
    return has_immediate() &&
           fits_signed_byte(immediate(), (d.prefixes & DF_OPSIZE16) != 0 ? 2 : 4);
  }
};

/// The addressing of the memory operand in other bytes than the assembler's.
bool addressing_encodes_otherwise(const EncodedForm& e) {
  const MemoryOperand& m = e.d.memory;
  // A SIB byte without index is needed under an ESP base only, and there with scale bits 0.
  if (m.has_sib && m.index == kNoRegister &&
      (m.base != kEsp || (e.bytes[m.modrm_offset + 1] >> 6) != 0)) {
    return true;
  }
  // Assemblers give a displacement the fewest bytes its value needs; a label gets a dword.
  std::uint8_t size = 4;
  if (m.base != kNoRegister && !e.relocated(m.displacement_offset)) {
    if (m.displacement == 0 && m.base != kEbp) {
      size = 0;
    } else if (fits_signed_byte(m.displacement, 4)) {
      size = 1;
    }
  }
  return size != m.displacement_size;
}

/// A rule of the assembler's choice between twin encodings: for the encodings with the
/// decoder's `twin` bit, when the assembler writes the twin for the text instead.
struct TwinRule {
  std::uint16_t twin;
  bool (*assembler_writes_twin)(const EncodedForm&);
};

// One row per twin the decoder knows of. Each row is the assembler's side: when it spells the
// line by the other encoding, so that only the bytes give back this one.
constexpr TwinRule kTwinRules[] = {
    // 82h and DCh's FCOM, FCOMP between registers: assemblers write 80h and D8h for the text.
    {twin::kAlias, [](const EncodedForm&) { return true; }},
    // Between two registers the arithmetic forms and MOV go by the r/m,reg opcode (01h, 89h ...).
    {twin::kRegToRm, [](const EncodedForm& e) { return e.between_registers(); }},
    // Between two XMM or MMX registers assemblers take the load (0F 10h, 28h, 6Fh; F3 0F 7Eh for
    // MOVQ).
    {twin::kStoreToLoad, [](const EncodedForm& e) { return e.between_registers(); }},
    // MOV to and from control and debug registers: assemblers write mod 3 (the ModR/M byte
    // follows 0Fh 20h..23h; the record keeps no ModR/M offset for these forms).
    {twin::kModIgnored,
     [](const EncodedForm& e) { return (e.bytes[e.d.prefix_length + 2u] >> 6) != 3; }},
    // An absolute address with AL, AX or EAX goes by the accumulator's own opcodes A0h-A3h.
    {twin::kAccumulatorAddress,
     [](const EncodedForm& e) {
       return e.d.has_memory && e.d.memory.base == kNoRegister && e.d.memory.index == kNoRegister &&
              e.d.reg_register == 0;
     }},
    // The accumulator's immediate forms (05h ... 3Dh): a value that fits a signed byte takes
    // 83h, a label takes 81h.
    {twin::kAccumulatorWide,
     [](const EncodedForm& e) { return e.symbol_immediate() || e.byte_immediate(); }},
    // AL, AX, EAX between registers have opcodes of their own (04h ..., A8h, A9h, 90h+r; XCHG
    // EAX,EAX is written NOP).
    {twin::kAccumulatorRm,
     [](const EncodedForm& e) { return e.between_registers() && e.names_accumulator(); }},
    // 81h: a value that fits a signed byte takes 83h, the accumulator 05h ...; a label keeps 81h.
    {twin::kWideRm,
     [](const EncodedForm& e) {
       return e.has_immediate() && !e.symbol_immediate() &&
              (e.byte_immediate() || (e.between_registers() && e.d.rm_register == 0));
     }},
    // IMUL 69h: a value that fits a signed byte takes 6Bh; a label keeps 69h.
    {twin::kWide, [](const EncodedForm& e) { return !e.symbol_immediate() && e.byte_immediate(); }},
    // PUSH imm32: a small value takes 6Ah; llvm-ml refuses a label ("unsupported relocation
    // type").
    {twin::kPushWide,
     [](const EncodedForm& e) { return e.symbol_immediate() || e.byte_immediate(); }},
    // MOV, INC, DEC, PUSH and POP of a register go by the +r opcodes (B0h-BFh, 40h ... 58h).
    {twin::kRegisterRm, [](const EncodedForm& e) { return e.between_registers(); }},
    // A shift by 1 is D0h, D1h.
    {twin::kCountOne, [](const EncodedForm& e) { return e.has_immediate() && e.immediate() == 1; }},
    // INT 3 is CCh.
    {twin::kBreakpoint,
     [](const EncodedForm& e) { return e.has_immediate() && e.immediate() == 3; }},
    // MOV from a segment register to a 16-bit register: assemblers leave out the 66h.
    {twin::kSegmentToRegister,
     [](const EncodedForm& e) {
       return e.between_registers() && (e.d.prefixes & DF_OPSIZE16) != 0;
     }},
    // DCh on ST(0),ST(0) (FADD ST(0),ST(0) ...) is read as D8h's form.
    {twin::kStackTopTwice,
     [](const EncodedForm& e) { return (e.bytes[e.d.prefix_length + 1u] & 7u) == 0; }},
};

/// The far direct JMP and CALL (EAh, 9Ah) with a selector: opcode, offset and selector as data,
/// since assemblers spell no direct far transfer into a flat model's code. The offset keeps the
/// line's spelling (a label when it is one).
std::string far_pointer_rows(const DecodedInstruction& d, const InstructionParts& ins,
                             std::span<const std::uint8_t> bytes) {
  const std::size_t colon = ins.operands.find(':');
  std::string offset = colon == std::string::npos ? ins.operands : ins.operands.substr(colon + 1);
  if (offset.starts_with("OFFSET ")) offset.erase(0, 7);  // DD takes the label's address
  std::string out = module_row("DB", hex_byte(bytes[0]), ins.mnemonic + " FAR " + ins.operands);
  out += module_row("DD", offset);
  out += module_row("DW", hex_word(d.selector));
  return out;
}

}  // namespace

std::string InstructionParts::head() const {
  std::string out;
  if (lock) out += "LOCK ";
  if (!repeat.empty()) out += repeat + " ";
  return out + mnemonic;
}

std::optional<InstructionParts> split_instruction(const DecodedInstruction& decoded,
                                                  std::string_view text) {
  if (decoded.mnemonic == nullptr) return std::nullopt;
  std::string_view rest = text;
  if (rest.starts_with('\t')) rest.remove_prefix(1);
  InstructionParts parts;
  if ((decoded.prefixes & DF_LOCK) != 0) {
    if (!rest.starts_with("LOCK ")) return std::nullopt;
    rest.remove_prefix(5);
    parts.lock = true;
  }
  std::string_view mnemonic = decoded.mnemonic;
  if (!rest.starts_with(mnemonic)) return std::nullopt;
  rest.remove_prefix(mnemonic.size());
  if (!rest.empty() && rest.front() != ' ' && rest.front() != '\r' && rest.front() != '\n') {
    return std::nullopt;  // a longer word that only begins with the mnemonic
  }
  // A repeated string form's mnemonic carries its repeat word.
  if (const std::size_t space = mnemonic.find(' '); space != std::string_view::npos) {
    parts.repeat = mnemonic.substr(0, space);
    mnemonic.remove_prefix(space + 1);
  }
  parts.mnemonic = mnemonic;
  parts.operands = trim(rest);
  return parts;
}

std::string module_row(std::string_view head, std::string_view operands, std::string_view comment) {
  std::string out = "\t";
  out += head;
  if (!operands.empty() || !comment.empty()) {
    out.append(head.size() < kMnemonicWidth ? kMnemonicWidth - head.size() : 1, ' ');
    out += operands;
    if (!comment.empty()) {
      if (!operands.empty()) out += ' ';
      out += "; ";
      out += comment;
    }
  }
  out += "\r\n";
  return out;
}

std::string module_bytes_rows(std::span<const std::uint8_t> bytes, std::string_view text,
                              std::span<const RelocatedField> fields) {
  std::string comment(trim(text));
  // The decoder's padding run would only stretch the comment.
  if (const std::size_t run = comment.find("  "); run != std::string::npos) {
    const std::size_t end = comment.find_first_not_of(' ', run);
    comment.erase(run + 1, (end == std::string::npos ? comment.size() : end) - run - 1);
  }
  std::string out;
  std::size_t at = 0;
  // The comment goes on the first row, whichever directive it has.
  auto next_comment = [&]() -> std::string {
    std::string c;
    c.swap(comment);
    return c;
  };
  auto bytes_up_to = [&](std::size_t end) {
    if (end <= at) return;
    std::string values;
    for (std::size_t i = at; i < end; ++i) {
      if (i != at) values += ',';
      values += hex_byte(bytes[i]);
    }
    out += module_row("DB", values, next_comment());
    at = end;
  };
  for (const RelocatedField& field : fields) {
    if (field.offset < at || field.offset + 4u > bytes.size()) continue;
    bytes_up_to(field.offset);
    const std::string value =
        field.relative_to.empty() ? field.symbol : field.symbol + "-" + field.relative_to;
    out += module_row("DD", value, next_comment());
    at += 4;
    if (!field.relative_to.empty()) out += field.relative_to + ":\r\n";
  }
  bytes_up_to(bytes.size());
  if (out.empty()) out = module_row("DB", {}, next_comment());
  return out;
}

std::string module_instruction(const DecodedInstruction& decoded, std::string_view text,
                               std::span<const std::uint8_t> bytes, bool symbolic,
                               std::span<const RelocatedField> fields, bool* as_bytes) {
  if (as_bytes != nullptr) *as_bytes = false;
  std::optional<InstructionParts> parts = split_instruction(decoded, text);
  if (!parts || bytes.size() < decoded.length) {
    if (as_bytes != nullptr) *as_bytes = true;
    return module_bytes_rows(bytes, text, fields);
  }
  InstructionParts& ins = *parts;
  if (decoded.flow == FlowKind::Undecodable) return byte_row(bytes[0]);
  if (decoded.has_selector) return far_pointer_rows(decoded, ins, bytes);

  // The one prefix byte the decoder reads: kept in the text where the text shows it faithfully,
  // otherwise a DB row of its own.
  std::string out;
  bool whole = false;
  const std::uint32_t prefixes = decoded.prefixes;
  const std::uint32_t other_prefixes =
      decoded.prefix_length - (decoded.mandatory_prefix != 0 ? 1 : 0);
  if (other_prefixes > 1 || (other_prefixes == 1 && decoded.mandatory_prefix != 0)) {
    // A SIMD form with prefixes besides the one that selects it: an assembler puts them in an
    // order of its own, so only the bytes give back the instruction.
    whole = true;
  } else if (const char* segment = segment_override_text(prefixes); segment != nullptr) {
    // Assemblers drop DS: and SS: where they are the default, and an override without a memory
    // operand has nothing to stand on.
    if (decoded.memory_operand == 0 || (prefixes & (DF_SEG_DS | DF_SEG_SS)) != 0) {
      remove_segment_override(ins.operands, segment);
      out += byte_row(bytes[0]);
    }
  } else if ((prefixes & DF_ADDRSIZE16) != 0) {
    // The decoder reads the operands as 32-bit addressing whatever 67h says.
    out += byte_row(bytes[0]);
  } else if ((prefixes & DF_LOCK) != 0) {
    if ((decoded.traits & trait::kLockable) == 0 || decoded.memory_operand != 1) {
      // Assemblers refuse LOCK before what cannot be locked; the byte keeps it all the same.
      ins.lock = false;
      out += byte_row(bytes[0]);
    }
  } else if ((prefixes & DF_OPSIZE16) != 0) {
    if (is_x87(decoded, bytes)) {
      whole = true;
    } else if (has_fixed_word_operand(decoded, ins) ||
               (!names_word_register(decoded) && !names_word_memory(decoded) &&
                (decoded.traits & trait::kWordMnemonic) == 0)) {
      out += byte_row(bytes[0]);  // the text is the unprefixed instruction's
    }
  }
  whole = whole || needs_bytes(decoded, ins) || assembler_encodes_otherwise(decoded, bytes, fields);
  if (whole && !symbolic) {
    if (as_bytes != nullptr) *as_bytes = true;
    return module_bytes_rows(bytes, text, fields);
  }
  respell(decoded, ins);
  return out + module_row(ins.head(), ins.operands);
}

bool assembler_encodes_otherwise(const DecodedInstruction& decoded,
                                 std::span<const std::uint8_t> bytes,
                                 std::span<const RelocatedField> fields) {
  const DecodedInstruction& d = decoded;
  if (d.flow == FlowKind::Undecodable || d.length == 0 || bytes.size() < d.length) return false;
  const EncodedForm form(d, bytes, fields);
  if (d.has_memory && d.memory.modrm_offset != 0 && addressing_encodes_otherwise(form)) {
    return true;
  }
  if (d.twins == 0) return false;
  return std::any_of(std::begin(kTwinRules), std::end(kTwinRules), [&](const TwinRule& rule) {
    return (d.twins & rule.twin) != 0 && rule.assembler_writes_twin(form);
  });
}

}  // namespace zentrik

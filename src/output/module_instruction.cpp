#include "output/module_instruction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "decoder/decode_flags.h"
#include "output/assembler_names.h"

namespace zentrik {

namespace {

// The decoder's mnemonic field is padded to this width (the tab aside); module rows keep it.
constexpr std::size_t kMnemonicWidth = 19;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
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

/// True when `word` stands in `s` as a whole token.
bool has_token(std::string_view s, std::string_view word) {
  for (std::size_t at = s.find(word); at != std::string_view::npos; at = s.find(word, at + 1)) {
    const bool starts = at == 0 || !is_name_char(s[at - 1]);
    const bool ends = at + word.size() == s.size() || !is_name_char(s[at + word.size()]);
    if (starts && ends) return true;
  }
  return false;
}

template <std::size_t N>
bool is_one_of(std::string_view s, const std::array<const char*, N>& set) {
  return std::any_of(set.begin(), set.end(), [s](const char* w) { return s == w; });
}

// Register names as the text shows them: what an assembler reads as 16-bit or segment operands.
constexpr std::array<const char*, 8> kReg16 = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
constexpr std::array<const char*, 6> kSegmentRegisters = {"ES", "CS", "SS", "DS", "FS", "GS"};

bool names_reg16(std::string_view operands) {
  return std::any_of(kReg16.begin(), kReg16.end(), [&](const char* r) { return has_token(operands, r); });
}

bool names_word_memory(std::string_view operands) { return has_token(operands, "WORD"); }

std::string_view first_operand(std::string_view operands) {
  return operands.substr(0, std::min(operands.find(','), operands.size()));
}

std::string_view second_operand(std::string_view operands) {
  const std::size_t comma = operands.find(',');
  return comma == std::string_view::npos ? std::string_view{} : operands.substr(comma + 1);
}

/// The operands that carry the operand size: for IN and OUT the accumulator without the port DX.
std::string_view data_operands(const InstructionParts& ins) {
  if (ins.mnemonic == "IN") return first_operand(ins.operands);
  if (ins.mnemonic == "OUT") return second_operand(ins.operands);
  return ins.operands;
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

constexpr std::array<const char*, 18> kLockable = {
    "ADD", "ADC", "AND", "BTC", "BTR", "BTS", "CMPXCHG", "CMPXCHG8B", "DEC",
    "INC", "NEG", "NOT", "OR",  "SBB", "SUB", "XOR", "XADD",    "XCHG"};
// Forms whose operand must be memory; the decoder also accepts a register there.
constexpr std::array<const char*, 13> kMemoryOnly = {
    "LEA", "LES", "LDS", "LSS", "LFS", "LGS", "BOUND", "SGDT", "SIDT", "LGDT", "LIDT", "INVLPG",
    "CMPXCHG8B"};
// 16-bit mnemonics that assemblers read differently (llvm-ml pushes all registers for PUSHA).
constexpr std::array<const char*, 5> kWordNamedStack = {"PUSHA", "POPA", "PUSHF", "POPF", "IRET"};
constexpr std::array<const char*, 14> kWordNamed = {
    "PUSHA", "POPA", "PUSHF", "POPF", "IRET", "CBW", "CWD", "INSW", "OUTSW", "MOVSW", "CMPSW",
    "STOSW", "LODSW", "SCASW"};
// Instructions whose memory operand is a word whatever the operand size.
constexpr std::array<const char*, 10> kWordOperand = {"LAR",  "LSL",  "LLDT", "LTR", "VERR",
                                                      "VERW", "LMSW", "SLDT", "STR", "SMSW"};
constexpr std::array<const char*, 5> kFarPointerLoads = {"LES", "LDS", "LSS", "LFS", "LGS"};
constexpr std::array<const char*, 4> kEnvironment = {"FLDENV", "FNSTENV", "FRSTOR", "FNSAVE"};
// x87 forms whose first operand ST(0) the decoder leaves implicit.
constexpr std::array<const char*, 12> kImplicitSt0 = {
    "FCMOVB", "FCMOVE", "FCMOVBE", "FCMOVU", "FCMOVNB", "FCMOVNE", "FCMOVNBE", "FCMOVNU",
    "FCOMI",  "FCOMIP", "FUCOMI",  "FUCOMIP"};
// The no-wait x87 encodings under their waiting names.
constexpr std::pair<const char*, const char*> kRenamed[] = {
    {"XLAT", "XLATB"},     {"FSTSW", "FNSTSW"}, {"FSTCW", "FNSTCW"}, {"FSTENV", "FNSTENV"},
    {"FSAVE", "FNSAVE"},   {"FCLEX", "FNCLEX"}, {"FINIT", "FNINIT"}};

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

constexpr std::array<const char*, 8> kReg32Names = {"EAX", "ECX", "EDX", "EBX",
                                                    "ESP", "EBP", "ESI", "EDI"};

/// "[EDX+EAX]" with EDX the index: assemblers take the first register of a sum as the base, so
/// the index keeps its "*1".
void mark_scale_one_index(const DecodedInstruction& d, std::string& operands) {
  const MemoryOperand& m = d.memory;
  if (!d.has_memory || m.index == kNoRegister || m.scale != 1) return;
  const std::string index = std::string("[") + kReg32Names[m.index];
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
  static constexpr std::array<const char*, 7> kAlwaysWord = {"LLDT", "LTR",  "LMSW", "VERR",
                                                             "VERW", "ARPL", "INVLPG"};
  static constexpr std::array<const char*, 3> kWordInMemory = {"SLDT", "STR", "SMSW"};
  const std::string_view m = ins.mnemonic;
  if (is_one_of(m, kAlwaysWord)) return true;
  if (is_one_of(m, kWordInMemory) && d.has_memory) return true;
  // MOV between a segment register and memory.
  return m == "MOV" && d.has_memory &&
         (is_one_of(first_operand(ins.operands), kSegmentRegisters) ||
          is_one_of(second_operand(ins.operands), kSegmentRegisters));
}

/// True when the instruction has no spelling that assembles to the bytes it was decoded from.
bool needs_bytes(const DecodedInstruction& d, const InstructionParts& ins) {
  const std::string_view m = ins.mnemonic;
  const std::string_view ops = ins.operands;
  if (has_token(ops, "INVALID")) return true;
  if (is_one_of(m, kMemoryOnly) && !d.has_memory) return true;
  if (is_far_through_register(d)) return true;
  if (m == "FSTSW" && ops != "AX" && !d.has_memory) return true;
  if ((m == "PUSH" || m == "POP") && is_one_of(ops, kSegmentRegisters)) return true;
  if (m == "XCHG" && (ops == "EAX,EAX" || ops == "AX,AX")) return true;
  if ((d.prefixes & DF_OPSIZE16) != 0) {
    if (is_one_of(m, kWordNamedStack)) return true;
    if (m == "PUSH" && d.immediate_count != 0) return true;  // a word immediate
    if ((m == "MOVZX" || m == "MOVSX") && (names_word_memory(ops) || names_reg16(second_operand(ops)))) {
      return true;  // MOVZX AX,AX and MOVZX AX,WORD PTR [...] do not exist
    }
    if (m == "BSWAP") return true;
  } else if ((m == "MOV" || m == "STR" || m == "SMSW" || m == "SLDT") && !d.has_memory &&
             names_reg16(ops)) {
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
  if (m == "LLDT" || m == "LTR" || m == "LMSW" || m == "VERR" || m == "VERW") {
    static constexpr std::array<const char*, 8> kReg32 = {"EAX", "ECX", "EDX", "EBX",
                                                          "ESP", "EBP", "ESI", "EDI"};
    if (is_one_of(std::string_view(ins.operands), kReg32)) ins.operands.erase(0, 1);
  }
  if (is_one_of(m, kFarPointerLoads) && d.has_memory) {
    set_size_keyword(ins.operands, names_reg16(first_operand(ins.operands)) ? "DWORD PTR " : "FWORD PTR ");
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
  const std::uint32_t other_prefixes = decoded.prefix_length - (decoded.mandatory_prefix != 0 ? 1 : 0);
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
    if (!is_one_of(std::string_view(ins.mnemonic), kLockable) || decoded.memory_operand != 1) {
      // Assemblers refuse LOCK before what cannot be locked; the byte keeps it all the same.
      ins.lock = false;
      out += byte_row(bytes[0]);
    }
  } else if ((prefixes & DF_OPSIZE16) != 0) {
    if (is_x87(decoded, bytes)) {
      whole = true;
    } else if (has_fixed_word_operand(decoded, ins) ||
               (!names_reg16(data_operands(ins)) && !names_word_memory(ins.operands) &&
                !is_one_of(std::string_view(ins.mnemonic), kWordNamed))) {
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
  const auto relocated = [fields](std::uint8_t offset) {
    return std::any_of(fields.begin(), fields.end(),
                       [offset](const RelocatedField& f) { return f.offset == offset; });
  };
  const unsigned width = (d.prefixes & DF_OPSIZE16) != 0 ? 2 : 4;
  const std::size_t p = d.prefix_length;
  const std::uint8_t op = bytes[p];
  const bool one_byte_modrm = d.modrm_offset == p + 1 && d.mandatory_prefix == 0;

  if (d.has_memory && d.memory.modrm_offset != 0) {
    const MemoryOperand& m = d.memory;
    // A SIB byte without index is needed under an ESP base only, and there with scale bits 0.
    if (m.has_sib && m.index == kNoRegister &&
        (m.base != kEsp || (bytes[m.modrm_offset + 1] >> 6) != 0)) {
      return true;
    }
    // Assemblers give a displacement the fewest bytes its value needs; a label gets a dword.
    std::uint8_t size = 4;
    if (m.base != kNoRegister && !relocated(m.displacement_offset)) {
      if (m.displacement == 0 && m.base != kEbp) {
        size = 0;
      } else if (fits_signed_byte(m.displacement, 4)) {
        size = 1;
      }
    }
    if (size != m.displacement_size) return true;
    // An absolute address with AL, AX or EAX goes by the accumulator's own opcodes A0h-A3h.
    if (one_byte_modrm && op >= 0x88 && op <= 0x8B && m.base == kNoRegister &&
        m.index == kNoRegister && ((bytes[m.modrm_offset] >> 3) & 7u) == 0) {
      return true;
    }
  }
  // MOV to and from control and debug registers: the processor ignores mod, assemblers write 3.
  if (d.mandatory_prefix == 0 && op == 0x0F && bytes.size() > p + 2 && bytes[p + 1] >= 0x20 &&
      bytes[p + 1] <= 0x23 && (bytes[p + 2] >> 6) != 3) {
    return true;
  }
  if (d.mandatory_prefix != 0 || (op == 0x0F && d.modrm_offset == p + 2)) {
    const std::size_t m = d.modrm_offset;
    if (m < 2 || bytes[m - 2] != 0x0F) return false;
    const std::uint8_t op2 = bytes[m - 1];
    // Moves between two XMM or MMX registers have a load and a store opcode; assemblers take
    // the load (0F 10h, 28h, 6Fh; F3 0F 7Eh for MOVQ).
    if ((bytes[m] >> 6) == 3 && (op2 == 0x11 || op2 == 0x29 || op2 == 0x7F ||
                      (op2 == 0xD6 && d.mandatory_prefix == 0x66))) {
      return true;
    }
    return false;
  }
  if (is_x87(d, bytes)) {
    // DCh between registers: FCOM and FCOMP there are aliases of D8h's; the others on ST(0),ST(0)
    // read as D8h's forms.
    const std::uint8_t second = bytes[p + 1];
    return op == 0xDC && second >= 0xC0 && ((second & 0xF0) == 0xD0 || (second & 7u) == 0);
  }

  const std::uint8_t modrm = one_byte_modrm ? bytes[p + 1] : 0;
  const bool between_registers = one_byte_modrm && (modrm >> 6) == 3;
  const unsigned reg = (modrm >> 3) & 7u;
  const unsigned rm = modrm & 7u;
  const Immediate& imm = d.immediates[0];
  const bool has_imm = d.immediate_count != 0;
  const bool symbol_imm = has_imm && relocated(imm.offset);

  if (op == 0x82) return true;  // an alias of 80h
  // MOV from a segment register to a 16-bit register: assemblers leave out the 66h.
  if (op == 0x8C && between_registers && (d.prefixes & DF_OPSIZE16) != 0) return true;
  // Between two registers the arithmetic forms and MOV go by the r/m,reg opcode (01h, 89h ...).
  if (between_registers && ((op < 0x40 && ((op & 7u) == 2 || (op & 7u) == 3)) || op == 0x8A ||
                            op == 0x8B)) {
    return true;
  }
  // The accumulator's immediate forms (05h ... 3Dh): a value that fits a signed byte takes 83h,
  // a label takes 81h.
  if (op < 0x40 && (op & 7u) == 5 && has_imm && (symbol_imm || fits_signed_byte(imm.value, width))) {
    return true;
  }
  if (between_registers && rm == 0 && (op == 0x80 || ((op == 0xF6 || op == 0xF7) && reg == 0))) {
    return true;  // AL, AX, EAX have opcodes of their own (04h ..., A8h, A9h)
  }
  if (op == 0x81 && has_imm && !symbol_imm &&
      (fits_signed_byte(imm.value, width) || (between_registers && rm == 0))) {
    return true;
  }
  if (op == 0x69 && has_imm && !symbol_imm && fits_signed_byte(imm.value, width)) return true;
  // PUSH imm32: a small value takes 6Ah; llvm-ml refuses a label ("unsupported relocation type").
  if (op == 0x68 && has_imm && (symbol_imm || fits_signed_byte(imm.value, width))) return true;
  if ((op == 0xC6 || op == 0xC7) && between_registers) return true;  // B0h-BFh
  if ((op == 0xC0 || op == 0xC1) && has_imm && imm.value == 1) return true;  // D0h, D1h
  // INC, DEC, PUSH and POP of a register, and XCHG with the accumulator, have one-byte forms.
  if (op == 0xFF && between_registers && (reg == 0 || reg == 1 || reg == 6)) return true;
  if (op == 0x8F && between_registers) return true;
  if (op == 0x87 && between_registers && (reg == 0 || rm == 0)) return true;
  if (op == 0xCD && has_imm && imm.value == 3) return true;  // INT 3 is CCh
  return false;
}

}  // namespace zentrik

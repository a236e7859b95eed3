#include "output/module_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "output/asm_writer.h"

namespace zentrik {

namespace {

// The decoder's mnemonic field is padded to this width (the tab aside); module rows keep it.
constexpr std::size_t kMnemonicWidth = 19;

// A data row holds at most this many characters after its directive before it continues.
constexpr std::size_t kDataRowWidth = 64;

/// An instruction row taken apart: prefix word, mnemonic and the operand field.
struct Instruction {
  std::string prefix;  ///< LOCK, REP, REPE, REPNE or empty
  std::string mnemonic;
  std::string operands;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view next_word(std::string_view& s) {
  s = trim(s);
  const std::size_t end = std::min(s.find(' '), s.size());
  const std::string_view word = s.substr(0, end);
  s.remove_prefix(end);
  s = trim(s);
  return word;
}

Instruction parse(std::string_view text) {
  std::string_view rest = trim(text);
  Instruction ins;
  std::string_view word = next_word(rest);
  if (word == "LOCK" || ((word == "REP" || word == "REPE" || word == "REPNE") && !rest.empty())) {
    ins.prefix = word;
    word = next_word(rest);
  }
  ins.mnemonic = word;
  ins.operands = rest;
  return ins;
}

/// One row: tab, the head padded to the operand column, the operands, an optional comment.
std::string row(std::string_view head, std::string_view operands, std::string_view comment = {}) {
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

std::string hex_byte(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0%02Xh", b);
  return buf;
}

std::string byte_row(std::uint8_t b) { return row("DB", hex_byte(b)); }

/// The whole instruction as bytes, its text as the comment.
std::string bytes_rows(std::span<const std::uint8_t> bytes, std::string_view text) {
  std::string values;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) values += ',';
    values += hex_byte(bytes[i]);
  }
  std::string comment(trim(text));
  // The decoder's padding run would only stretch the comment.
  if (const std::size_t run = comment.find("  "); run != std::string::npos) {
    const std::size_t end = comment.find_first_not_of(' ', run);
    comment.erase(run + 1, (end == std::string::npos ? comment.size() : end) - run - 1);
  }
  return row("DB", values, comment);
}

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '@' || c == '$' ||
         c == '?';
}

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

bool is_memory(std::string_view operand) { return operand.find('[') != std::string_view::npos; }

/// Removes the segment override text ("FS:") from the operands and returns true, unless it stands
/// before a memory operand's bracket and is not DS: or SS: (assemblers leave those two out
/// wherever they are the default segment, so they cannot be trusted to keep them).
bool remove_segment_override(std::string& operands) {
  for (std::size_t at = operands.find(':'); at != std::string::npos; at = operands.find(':', at + 1)) {
    if (at < 2) continue;
    const std::string_view reg(operands.data() + at - 2, 2);
    if (!is_one_of(reg, kSegmentRegisters)) continue;
    if (at >= 3 && is_name_char(operands[at - 3])) continue;
    const bool before_memory = at + 1 < operands.size() && operands[at + 1] == '[';
    if (before_memory && reg != "DS" && reg != "SS") return false;
    operands.erase(at - 2, 3);
    return true;
  }
  return false;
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

/// Instructions whose operand is a word without an operand-size prefix: assemblers write no 66h
/// for them, so a 66h in front is a byte of its own.
bool has_fixed_word_operand(const Instruction& ins) {
  static constexpr std::array<const char*, 7> kAlwaysWord = {"LLDT", "LTR",  "LMSW", "VERR",
                                                             "VERW", "ARPL", "INVLPG"};
  static constexpr std::array<const char*, 3> kWordInMemory = {"SLDT", "STR", "SMSW"};
  const std::string_view m = ins.mnemonic;
  if (is_one_of(m, kAlwaysWord)) return true;
  if (is_one_of(m, kWordInMemory) && is_memory(ins.operands)) return true;
  // MOV between a segment register and memory.
  return m == "MOV" && is_memory(ins.operands) &&
         (is_one_of(first_operand(ins.operands), kSegmentRegisters) ||
          is_one_of(second_operand(ins.operands), kSegmentRegisters));
}

/// True when the instruction has no spelling that assembles to the bytes it was decoded from.
bool needs_bytes(const Instruction& ins, std::uint8_t first_byte) {
  const std::string_view m = ins.mnemonic;
  const std::string_view ops = ins.operands;
  if (has_token(ops, "INVALID")) return true;
  if (is_one_of(m, kMemoryOnly)) {
    const std::string_view memory_operand =
        (m == "LEA" || is_one_of(m, kFarPointerLoads) || m == "BOUND") ? second_operand(ops) : ops;
    if (!is_memory(memory_operand)) return true;
  }
  if ((m == "JMP" || m == "CALL") && ops.starts_with("FAR ") && !is_memory(ops)) return true;
  if (m == "FSTSW" && ops != "AX" && !is_memory(ops)) return true;
  if ((m == "PUSH" || m == "POP") && is_one_of(ops, kSegmentRegisters)) return true;
  if (m == "XCHG" && (ops == "EAX,EAX" || ops == "AX,AX")) return true;
  // A displacement of zero (the padding LEA ESI,[ESI+0] and the like): assemblers leave it out,
  // except after EBP, where it cannot be.
  for (const char* zero : {"+000h]", "+000000000h]"}) {
    const std::size_t at = ops.find(zero);
    if (at != std::string_view::npos && (at < 3 || ops.substr(at - 3, 3) != "EBP")) return true;
  }
  if (first_byte == 0x66) {
    if (is_one_of(m, kWordNamedStack)) return true;
    if (m == "PUSH" && !names_reg16(ops) && !is_memory(ops)) return true;  // a word immediate
    if ((m == "MOVZX" || m == "MOVSX") && (names_word_memory(ops) || names_reg16(second_operand(ops)))) {
      return true;  // MOVZX AX,AX and MOVZX AX,WORD PTR [...] do not exist
    }
    if (m == "BSWAP") return true;
  } else if ((m == "MOV" || m == "STR" || m == "SMSW" || m == "SLDT") && !is_memory(ops) &&
             names_reg16(ops)) {
    return true;  // assemblers add 66h for the 16-bit register
  }
  return false;
}

bool is_x87(std::span<const std::uint8_t> bytes, std::size_t prefix_length) {
  return bytes.size() > prefix_length && (bytes[prefix_length] & 0xF8) == 0xD8;
}

/// Spellings of the decoder that assemblers reject or read as another encoding.
void respell(Instruction& ins) {
  for (const auto& [from, to] : kRenamed) {
    if (ins.mnemonic == from) ins.mnemonic = to;
  }
  const std::string_view m = ins.mnemonic;
  if (is_one_of(m, kImplicitSt0) && ins.operands.find(',') == std::string::npos) {
    ins.operands = "ST(0)," + ins.operands;
  }
  if (is_one_of(m, kEnvironment)) set_size_keyword(ins.operands, "");
  if (m == "JMP" && ins.operands.starts_with("FAR [")) ins.operands.replace(0, 4, "FWORD PTR ");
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
  if (is_one_of(m, kFarPointerLoads) && is_memory(ins.operands)) {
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
  if (!ins.prefix.empty()) {
    for (char& c : ins.mnemonic) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
}

/// "JMP 01234h:OFFSET LOC_00401000" and the like: the far direct forms with a selector.
bool far_pointer_rows(const Instruction& ins, std::span<const std::uint8_t> bytes, std::string& out) {
  if ((ins.mnemonic != "JMP" && ins.mnemonic != "CALL") || bytes.empty()) return false;
  if (bytes[0] != 0xEA && bytes[0] != 0x9A) return false;
  const std::size_t colon = ins.operands.find(':');
  if (colon == std::string::npos) return false;
  std::string offset = ins.operands.substr(colon + 1);
  if (offset.starts_with("OFFSET ")) offset.erase(0, 7);  // DD takes the label's address
  out = row("DB", hex_byte(bytes[0]), ins.mnemonic + " FAR " + ins.operands);
  out += row("DD", offset);
  out += row("DW", ins.operands.substr(0, colon));
  return true;
}

}  // namespace

std::string module_instruction(std::string_view text, std::span<const std::uint8_t> bytes,
                               bool symbolic) {
  Instruction ins = parse(text);
  if (ins.mnemonic == "DB") {
    std::string value = ins.operands;
    remove_segment_override(value);
    return row("DB", value);
  }
  std::string out;
  if (far_pointer_rows(ins, bytes, out)) return out;

  const std::uint8_t first = bytes.empty() ? 0 : bytes[0];
  bool whole = false;
  switch (first) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
      if (remove_segment_override(ins.operands)) out += byte_row(first);
      break;
    case 0x67:  // the decoder reads the operands as 32-bit addressing whatever the prefix says
      out += byte_row(first);
      break;
    case 0xF0:
      if (!is_one_of(std::string_view(ins.mnemonic), kLockable) || !is_memory(first_operand(ins.operands))) {
        // Assemblers refuse LOCK before what cannot be locked; the byte keeps it all the same.
        if (ins.prefix == "LOCK") ins.prefix.clear();
        out += byte_row(first);
      }
      break;
    case 0x66:
      if (is_x87(bytes, 1)) {
        whole = true;
      } else if (has_fixed_word_operand(ins) ||
                 (!names_reg16(ins.operands) && !names_word_memory(ins.operands) &&
                  !is_one_of(std::string_view(ins.mnemonic), kWordNamed))) {
        out += byte_row(first);  // the text is the unprefixed instruction's
      }
      break;
    default:
      break;
  }
  whole = whole || needs_bytes(ins, first);
  if (whole && !symbolic) return bytes_rows(bytes, text);
  respell(ins);
  return out + row(ins.prefix.empty() ? ins.mnemonic : ins.prefix + " " + ins.mnemonic, ins.operands);
}

namespace {

/// MASM's reserved words that an imported name could collide with: registers, operators, types
/// and the instruction mnemonics of the x86 and x87 sets.
bool is_reserved(std::string_view name) {
  static constexpr const char* kWords[] = {
      // registers
      "AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH", "AX", "CX", "DX", "BX", "SP", "BP", "SI",
      "DI", "EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI", "ES", "CS", "SS", "DS", "FS",
      "GS", "ST", "CR0", "CR2", "CR3", "CR4", "DR0", "DR1", "DR2", "DR3", "DR6", "DR7",
      // operators, types and directives
      "AND", "OR", "NOT", "XOR", "SHL", "SHR", "MOD", "EQ", "NE", "LT", "LE", "GT", "GE", "OFFSET",
      "SEG", "TYPE", "SIZE", "SIZEOF", "LENGTH", "LENGTHOF", "THIS", "PTR", "SHORT", "NEAR", "FAR",
      "HIGH", "LOW", "HIGHWORD", "LOWWORD", "MASK", "WIDTH", "OPATTR", "DUP", "FLAT", "BYTE",
      "SBYTE", "WORD", "SWORD", "DWORD", "SDWORD", "FWORD", "QWORD", "TBYTE", "REAL4", "REAL8",
      "REAL10", "PROC", "ENDP", "PROTO", "INVOKE", "END", "ENDS", "SEGMENT", "GROUP", "ASSUME",
      "PUBLIC", "EXTERN", "EXTRN", "EXTERNDEF", "INCLUDE", "INCLUDELIB", "LABEL", "ALIGN", "EVEN",
      "ORG", "EQU", "TEXTEQU", "MACRO", "ENDM", "EXITM", "LOCAL", "PURGE", "IF", "ELSE", "ENDIF",
      "IFDEF", "IFNDEF", "STRUCT", "STRUC", "UNION", "RECORD", "TYPEDEF", "OPTION", "COMMENT",
      "NAME", "TITLE", "PAGE", "DB", "DW", "DD", "DF", "DQ", "DT", "FOR", "FORC", "REPEAT", "WHILE",
      "REPT", "IRP", "IRPC", "GOTO", "C", "PASCAL", "STDCALL", "SYSCALL", "BASIC", "FORTRAN",
      // instructions
      "AAA", "AAD", "AAM", "AAS", "ADC", "ADD", "ARPL", "BOUND", "BSF", "BSR", "BSWAP", "BT",
      "BTC", "BTR", "BTS", "CALL", "CBW", "CDQ", "CLC", "CLD", "CLI", "CLTS", "CMC", "CMP",
      "CMPS", "CMPSB", "CMPSD", "CMPSW", "CMPXCHG", "CMPXCHG8B", "CPUID", "CWD", "CWDE", "DAA",
      "DAS", "DEC", "DIV", "ENTER", "HLT", "IDIV", "IMUL", "IN", "INC", "INS", "INSB", "INSD",
      "INSW", "INT", "INTO", "INVD", "INVLPG", "IRET", "IRETD", "JMP", "JECXZ", "JCXZ", "LAHF",
      "LAR", "LDS", "LEA", "LEAVE", "LES", "LFS", "LGDT", "LGS", "LIDT", "LLDT", "LMSW", "LOCK",
      "LODS", "LODSB", "LODSD", "LODSW", "LOOP", "LOOPE", "LOOPNE", "LOOPNZ", "LOOPZ", "LSL",
      "LSS", "LTR", "MOV", "MOVS", "MOVSB", "MOVSD", "MOVSW", "MOVSX", "MOVZX", "MUL", "NEG",
      "NOP", "OUT", "OUTS", "OUTSB", "OUTSD", "OUTSW", "POP", "POPA", "POPAD", "POPF", "POPFD",
      "PUSH", "PUSHA", "PUSHAD", "PUSHD", "PUSHF", "PUSHFD", "PUSHW", "RCL", "RCR", "RDMSR",
      "RDPMC", "RDTSC", "REP", "REPE", "REPNE", "REPNZ", "REPZ", "RET", "RETF", "RETN", "ROL",
      "ROR", "RSM", "SAHF", "SAL", "SAR", "SBB", "SCAS", "SCASB", "SCASD", "SCASW", "SGDT",
      "SHLD", "SHRD", "SIDT", "SLDT", "SMSW", "STC", "STD", "STI", "STOS", "STOSB", "STOSD",
      "STOSW", "STR", "SUB", "TEST", "UD2", "VERR", "VERW", "WAIT", "WBINVD", "WRMSR", "XADD",
      "XCHG", "XLAT", "XLATB", "F2XM1", "FABS", "FADD", "FADDP", "FBLD", "FBSTP", "FCHS",
      "FCLEX", "FCOM", "FCOMP", "FCOMPP", "FCOMI", "FCOMIP", "FCOS", "FDECSTP", "FDIV", "FDIVP",
      "FDIVR", "FDIVRP", "FFREE", "FIADD", "FICOM", "FICOMP", "FIDIV", "FIDIVR", "FILD", "FIMUL",
      "FINCSTP", "FINIT", "FIST", "FISTP", "FISUB", "FISUBR", "FLD", "FLD1", "FLDCW", "FLDENV",
      "FLDL2E", "FLDL2T", "FLDLG2", "FLDLN2", "FLDPI", "FLDZ", "FMUL", "FMULP", "FNCLEX",
      "FNINIT", "FNOP", "FNSAVE", "FNSTCW", "FNSTENV", "FNSTSW", "FPATAN", "FPREM", "FPREM1",
      "FPTAN", "FRNDINT", "FRSTOR", "FSAVE", "FSCALE", "FSIN", "FSINCOS", "FSQRT", "FST",
      "FSTCW", "FSTENV", "FSTP", "FSTSW", "FSUB", "FSUBP", "FSUBR", "FSUBRP", "FTST", "FUCOM",
      "FUCOMP", "FUCOMPP", "FUCOMI", "FUCOMIP", "FWAIT", "FXAM", "FXCH", "FXTRACT", "FYL2X",
      "FYL2XP1"};
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* w : kWords) {
    if (upper == w) return true;
  }
  // Conditional jumps, SETcc, CMOVcc and FCMOVcc under every condition name.
  for (const char* stem : {"J", "SET", "CMOV", "FCMOV"}) {
    const std::string_view s(stem);
    if (upper.size() > s.size() && upper.size() <= s.size() + 3 && upper.starts_with(s)) {
      static constexpr const char* kConditions[] = {
          "O", "NO", "B", "NB", "C", "NC", "AE", "NAE", "Z", "NZ", "E", "NE", "BE", "NBE", "A",
          "NA", "S", "NS", "P", "NP", "PE", "PO", "L", "NL", "GE", "NGE", "LE", "NLE", "G", "NG",
          "U", "NU"};
      const std::string_view cc = std::string_view(upper).substr(s.size());
      for (const char* c : kConditions) {
        if (cc == c) return true;
      }
    }
  }
  return false;
}

bool is_identifier(std::string_view name) {
  if (name.empty() || name.size() > 240) return false;
  if (std::isdigit(static_cast<unsigned char>(name[0])) != 0) return false;
  return std::all_of(name.begin(), name.end(), is_name_char);
}

/// llvm-ml takes every name that starts with an upper-case L for an assembler-local label, which
/// can be neither external nor public.
bool is_local_to_llvm_ml(std::string_view name) { return !name.empty() && name[0] == 'L'; }

/// An imported name used by the code, and how the module spells it.
struct ImportUse {
  std::string symbol;   ///< the external symbol: __imp_<name>, or IMP_<slot> for no valid name
  bool aliased = false; ///< the code keeps the name, a text macro maps it to the symbol
};

/// The label of `va` in the code.
std::string label(std::uint32_t va) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "LOC_%08X", va);
  return buf;
}

/// Every LOC_ label that a row names.
void collect_labels(std::string_view rows, std::set<std::uint32_t>& used) {
  for (std::size_t at = rows.find("LOC_"); at != std::string_view::npos; at = rows.find("LOC_", at + 4)) {
    if (at + 12 > rows.size() || (at > 0 && is_name_char(rows[at - 1]))) continue;
    if (at + 12 < rows.size() && is_name_char(rows[at + 12])) continue;
    std::uint32_t value = 0;
    bool ok = true;
    for (const char c : rows.substr(at + 4, 8)) {
      if (c >= '0' && c <= '9') {
        value = value * 16 + static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'A' && c <= 'F') {
        value = value * 16 + static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        ok = false;
      }
    }
    if (ok) used.insert(value);
  }
}

/// A data item in rows an assembler takes: a string item whose quoted text or list of values is
/// too long for one statement continues on further "db" rows.
std::string data_item_rows(std::string_view item) {
  constexpr std::string_view kDirective = "    db        ";
  if (item.size() < 12 + kDirective.size() || item.substr(12, kDirective.size()) != kDirective ||
      item.size() <= 12 + kDirective.size() + kDataRowWidth + 2) {
    return std::string(item);
  }
  // Only strings are written as one row of any length; split it into quoted runs and numbers.
  std::string_view values = item.substr(12 + kDirective.size());
  values.remove_suffix(2);  // CR LF
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < values.size();) {
    if (values[i] == ',') {
      ++i;
      continue;
    }
    if (values[i] == '\'') {
      const std::size_t close = values.find('\'', i + 1);
      const std::string_view text = values.substr(i + 1, close - i - 1);
      for (std::size_t k = 0; k < text.size(); k += kDataRowWidth - 2) {
        pieces.push_back("'" + std::string(text.substr(k, kDataRowWidth - 2)) + "'");
      }
      i = close + 1;
    } else {
      const std::size_t comma = std::min(values.find(',', i), values.size());
      pieces.emplace_back(values.substr(i, comma - i));
      i = comma;
    }
  }
  std::string out(item.substr(0, 12 + kDirective.size()));
  std::size_t width = 0;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (p != 0) {
      if (width + 1 + pieces[p].size() > kDataRowWidth) {
        out += "\r\n                db        ";
        width = 0;
      } else {
        out += ',';
        ++width;
      }
    }
    out += pieces[p];
    width += pieces[p].size();
  }
  out += "\r\n";
  return out;
}

bool has_dump_choice(const DataRef& ref) {
  return (ref.flags & (DataRefString | DataRefByte | DataRefWord | DataRefDword)) != 0 &&
         (ref.flags & (DataRefIgnore | DataRefCode | DataRefImport)) == 0;
}

constexpr std::array<const char*, 4> kShortOnly = {"LOOP", "LOOPZ", "LOOPNZ", "JECXZ"};
// Instructions after which the straight-line flow does not go on.
constexpr std::array<const char*, 6> kFlowEnds = {"JMP", "RETN", "RETF", "IRETD", "IRET", "HLT"};

/// One line of the code part, written once every label is known.
struct Block {
  std::uint32_t va = 0;         ///< the line's address
  bool labelled = false;        ///< the label row defines LOC_<va>
  std::string head;             ///< identifier and label rows
  std::string rows;             ///< the instruction in module spelling
  std::optional<std::uint32_t> short_target;  ///< a LOOP/JECXZ target label
  bool flow_end = false;
};

/// The rows of the code part and what they need declared.
class ModuleCode {
public:
  ModuleCode(const Workspace& ws, std::string_view identifier) : ws_(ws), identifier_(identifier) {}

  void render();

  /// Labels used but defined neither by a line nor by a data item.
  const std::set<std::uint32_t>& used() const { return used_; }
  const std::set<std::uint32_t>& code_labels() const { return code_labels_; }
  /// The address of the line whose bytes hold `va`. Lines are searched by address rather than
  /// through the image's sections: a trace can run into the gap between two sections.
  std::optional<std::uint32_t> line_containing(std::uint32_t va) const {
    auto it = spans_.upper_bound(va);
    if (it == spans_.begin()) return std::nullopt;
    --it;
    if (va - it->first >= it->second) return std::nullopt;
    return it->first;
  }
  std::map<std::string, ImportUse>& imports() { return imports_; }

  /// Writes the blocks; `external` labels get stubs for the short-only branches to them, and
  /// the lines in `needs_label` get a bare label row.
  std::string join(const std::set<std::uint32_t>& external, const std::set<std::uint32_t>& needs_label);

private:
  void name_imports(LineId id, Instruction& ins, std::string& text, bool& symbolic);

  const Workspace& ws_;
  std::string_view identifier_;
  std::vector<Block> blocks_;
  std::set<std::uint32_t> used_;
  std::set<std::uint32_t> code_labels_;
  std::map<std::uint32_t, std::uint32_t> spans_;  // line address -> length (the longest there)
  std::map<std::string, ImportUse> imports_;  // by name
  std::unordered_map<LineId, std::vector<const ImportEntry*>> imports_of_line_;
};

void ModuleCode::name_imports(LineId id, Instruction& ins, std::string& text, bool& symbolic) {
  const auto it = imports_of_line_.find(id);
  if (it == imports_of_line_.end()) return;
  // An import fills a whole operand: the name replaced the slot's memory operand.
  std::vector<std::string> operands;
  for (std::string_view rest = ins.operands;;) {
    const std::size_t comma = rest.find(',');
    operands.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  for (std::string& operand : operands) {
    for (const ImportEntry* entry : it->second) {
      if (operand != entry->name) continue;
      symbolic = true;
      ImportUse& use = imports_[entry->name];
      if (use.symbol.empty()) {
        use.aliased = is_identifier(entry->name) && !is_reserved(entry->name);
        if (is_identifier(entry->name)) {
          use.symbol = "__imp_" + entry->name;
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "IMP_%08X", entry->iat_va);
          use.symbol = buf;
        }
      }
      if (!use.aliased) operand = use.symbol;
    }
  }
  ins.operands.clear();
  for (std::size_t i = 0; i < operands.size(); ++i) {
    if (i != 0) ins.operands += ',';
    ins.operands += operands[i];
  }
  text = row(ins.prefix.empty() ? ins.mnemonic : ins.prefix + " " + ins.mnemonic, ins.operands);
}

void ModuleCode::render() {
  const DisasmList& list = ws_.disasm;
  const std::string_view identifier = identifier_;

  // Which lines name which import.
  std::unordered_map<std::uint32_t, const ImportEntry*> import_by_slot;
  for (const ImportEntry& entry : ws_.input.imports) import_by_slot.emplace(entry.iat_va, &entry);
  for (const DataRef& ref : ws_.data_refs.refs()) {
    if ((ref.flags & DataRefImport) == 0) continue;
    const auto it = import_by_slot.find(ref.va);
    if (it == import_by_slot.end() || it->second->name.empty()) continue;
    for (const DataRefSite& site : ref.sites) {
      const LineId line = list.find_line_containing(site.position);
      if (line == kNoLine) continue;
      auto& names = imports_of_line_[line];
      if (std::find(names.begin(), names.end(), it->second) == names.end()) names.push_back(it->second);
    }
  }

  // Every block is the source writer's block with its instruction row respelled. A byte the
  // decoder could not decode is read by the processor together with the bytes after it, so the
  // line right after it keeps its bytes exactly (when they carry no label).
  std::optional<Position> after_stray_byte;
  list.for_each_line([&](LineId id) {
    const DisasmLine& line = list.line(id);
    Block block;
    block.va = ws_.position_to_va(line.address);
    std::string written;
    append_code_block(written, ws_, identifier, id);
    std::string_view rows = written;
    rows.remove_suffix(2);
    const std::size_t last = rows.rfind("\r\n");
    block.head = last == std::string_view::npos ? std::string() : std::string(rows.substr(0, last + 2));
    std::string text(last == std::string_view::npos ? rows : rows.substr(last + 2));
    if (line.refs_head != kNoRef) {
      // A second line at the same address would define the label again.
      block.labelled = code_labels_.insert(block.va).second;
      if (!block.labelled) block.head.insert(block.head.rfind("LOC_"), ";");
    }

    Instruction ins = parse(text);
    bool symbolic = text.find("LOC_") != std::string::npos;
    name_imports(id, ins, text, symbolic);
    if (is_one_of(std::string_view(ins.mnemonic), kShortOnly)) {
      std::set<std::uint32_t> target;
      collect_labels(ins.operands, target);
      if (target.size() == 1) block.short_target = *target.begin();
    }
    block.flow_end = is_one_of(std::string_view(ins.mnemonic), kFlowEnds);
    const std::uint32_t length = ws_.available(line.address, line.length);
    std::uint32_t& span = spans_[block.va];
    span = std::max<std::uint32_t>(span, line.length);
    const std::span<const std::uint8_t> bytes(ws_.input.image.data() + line.address, length);
    if (after_stray_byte == line.address && !symbolic && ins.mnemonic != "DB") {
      block.rows = bytes_rows(bytes, text);
    } else {
      block.rows = module_instruction(text, bytes, symbolic);
    }
    after_stray_byte.reset();
    if (ins.mnemonic == "DB") after_stray_byte = line.address + line.length;
    collect_labels(block.rows, used_);
    blocks_.push_back(std::move(block));
  });
}

std::string ModuleCode::join(const std::set<std::uint32_t>& external,
                             const std::set<std::uint32_t>& needs_label) {
  // A LOOP or JECXZ reaches 127 bytes, which no object file relocates to an external symbol: it
  // goes to a stub after the next line that ends the flow, where no code runs into it.
  std::string code;
  std::vector<std::uint32_t> stubs;
  auto write_stubs = [&] {
    for (std::uint32_t va : stubs) {
      char buf[24];
      std::snprintf(buf, sizeof buf, "SHORT_%08X:\r\n", va);
      code += buf;
      code += row("JMP", label(va));
    }
    stubs.clear();
  };
  for (Block& block : blocks_) {
    code += block.head;
    if (needs_label.contains(block.va) && !block.labelled) code += label(block.va) + ":\r\n";
    if (block.short_target && external.contains(*block.short_target)) {
      const std::size_t at = block.rows.rfind(label(*block.short_target));
      block.rows.replace(at, 4, "SHORT_");
      if (std::find(stubs.begin(), stubs.end(), *block.short_target) == stubs.end()) {
        stubs.push_back(*block.short_target);
      }
    }
    code += block.rows;
    if (block.flow_end) write_stubs();
  }
  write_stubs();
  return code;
}

}  // namespace

void write_assembly_module(const Workspace& ws, TextSink& sink, std::string_view identifier) {
  ModuleCode code(ws, identifier);
  code.render();
  const std::set<std::uint32_t>& used = code.used();
  const std::set<std::uint32_t>& code_labels = code.code_labels();

  // The data part: the processed data items in list order, and the items of data references that
  // a later trace reopened (the code names them, the source writer leaves them out).
  std::string data;
  std::set<std::uint32_t> data_labels;
  for (const DataRef& ref : ws.data_refs.refs()) {
    if (!has_dump_choice(ref)) continue;
    const bool done = (ref.flags & DataRefDone) != 0;
    if (!done && !used.contains(ref.va)) continue;
    std::string item = data_item_text(ws, ref);
    if (item.empty()) continue;
    if (code_labels.contains(ref.va)) {
      // The code defines the label at the same address; the item keeps its bytes unnamed.
      if (item.starts_with(label(ref.va) + ":")) continue;
      item.replace(0, 12, 12, ' ');
    } else {
      data_labels.insert(ref.va);
    }
    data += data_item_rows(item);
  }

  // Labels used but defined neither way: inside a traced instruction (an address relative to its
  // line), or outside the routine (an external symbol).
  std::set<std::uint32_t> external;
  std::set<std::uint32_t> needs_label;
  std::string inside;
  for (std::uint32_t va : used) {
    if (code_labels.contains(va) || data_labels.contains(va)) continue;
    const std::optional<std::uint32_t> containing = code.line_containing(va);
    if (!containing) {
      external.insert(va);
      continue;
    }
    const std::uint32_t start = *containing;
    needs_label.insert(start);
    char buf[64];
    std::snprintf(buf, sizeof buf, "LOC_%08X TEXTEQU <LOC_%08X+%u>\r\n", va, start, va - start);
    inside += buf;
  }
  const std::string code_rows = code.join(external, needs_label);

  std::string header = ".686P\r\n.MODEL FLAT\r\n\r\n";
  if (is_identifier(identifier) && !is_reserved(identifier) && !is_local_to_llvm_ml(identifier)) {
    header += "PUBLIC " + std::string(identifier) + "\r\n\r\n";
  }
  if (!code.imports().empty()) {
    header += "; Imported functions: each name stands for its import address slot.\r\n";
    for (const auto& [name, use] : code.imports()) {
      header += "EXTERN " + use.symbol + ":DWORD\r\n";
      if (use.aliased) header += name + " TEXTEQU <" + use.symbol + ">\r\n";
    }
    header += "\r\n";
  }
  if (!inside.empty()) {
    header += "; Addresses inside traced instructions.\r\n" + inside + "\r\n";
  }
  if (!external.empty()) {
    header += "; Code outside the traced routine.\r\n";
    for (std::uint32_t va : external) {
      char buf[80];
      std::snprintf(buf, sizeof buf, "EXTERN EXT_%08X:PROC\r\nLOC_%08X TEXTEQU <EXT_%08X>\r\n", va,
                    va, va);
      header += buf;
    }
    header += "\r\n";
  }

  sink.write(header);
  if (!data.empty()) {
    sink.write(".DATA\r\n\r\n");
    sink.write(data);
    sink.write("\r\n");
  }
  sink.write(".CODE\r\n\r\n");
  sink.write(code_rows);
  sink.write("\r\nEND\r\n");
}

}  // namespace zentrik

// Differential test against capstone (x86, 32-bit mode): for systematically generated
// instructions that the decoder accepts, the length must equal capstone's, the mnemonic must
// agree after normalisation (condition-name synonyms, RETN/RET, the compare predicates and the
// like), and the operands must agree in order: kind, register, size, base, index, scale,
// displacement and immediate, capstone's from its detail mode, the decoder's from its record
// (memory operand and size, immediates, branch target) and, for what the record does not carry
// (the order of the operands, registers outside the general ones), from its line. The places
// where this decoder deliberately differs from real x86 (or from capstone) are listed in
// deliberate_difference(), simd_difference() and kSizeDifferences and are the only ones
// excluded; normalise_operands() lists where the two only write the same operands differently.
#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "decoder/decode_step.h"
#include "decoder/decoder.h"
#include "decoder/decoder_harness.h"
#include "decoder/name_tables.h"

namespace zentrik {
namespace {

// The register form of the multi-byte NOP (0Fh 1Fh /0, "NOP EAX") is a valid instruction that
// processors execute and objdump decodes; capstone 4 rejects it.
constexpr const char* kNopRegister = "NOP with a register operand (capstone 4 rejects it)";

// Where the decoder's instruction set knowingly departs from the processor; returns why, or
// null. Each entry names bytes the decoder accepts and prints while real x86 (and capstone)
// rejects them or reads them as something else.
//
// Not listed because they never reach the comparison (the decoder shows a "DB" line instead,
// and only accepted instructions are compared): SETcc with a reg field other than 0; AAD/AAM
// with a base other than 0Ah; D6h (SALC) and F1h (INT1); the shift groups' /6; F6h/F7h /1;
// 0Fh second bytes outside both tables (SYSENTER, 3DNow!, the NOP hints 0Fh 19h..1Eh ...);
// C4h/C5h with a register operand (VEX prefixes); F2h/F3h before anything but the string
// instructions and the SIMD table's forms; a second prefix before an integer instruction. And
// not part of an unprefixed comparison: the 67h prefix, recorded but ignored (memory operands
// stay 32-bit), and the forced 16-bit forms' texts.
const char* deliberate_difference(const std::uint8_t* b) {
  const unsigned mod = b[1] >> 6;
  const unsigned reg = (b[1] >> 3) & 7u;
  const unsigned mod2 = b[2] >> 6;  // ModR/M after a 0Fh opcode
  const unsigned reg2 = (b[2] >> 3) & 7u;
  switch (b[0]) {
    case 0x62:  // EVEX prefix in 32-bit mode on AVX-512 processors
      if (mod == 3) return "BOUND with a register operand";
      break;
    case 0x8D:
      if (mod == 3) return "LEA with a register operand";
      break;
    case 0x8C:
    case 0x8E:
      if (reg >= 6) return "MOV with segment register 6 or 7 (printed INVALID)";
      break;
    case 0xFF:
      if (mod == 3 && (reg == 3 || reg == 5)) return "far CALL/JMP with a register operand";
      break;
    case 0xDD:
      if (mod == 3 && reg == 7) return "FSTSW with a 32-bit register (DDh F8h+i)";
      break;
    case 0x0F:
      switch (b[1]) {
        case 0x01:  // mod 3 holds VMCALL, MONITOR, XSETBV, SWAPGS ... (XGETBV and RDTSCP are taken)
          if (mod2 == 3 && reg2 != 4 && reg2 != 6 && b[2] != 0xD0 && b[2] != 0xF9) {
            return "SGDT/SIDT/LGDT/LIDT/INVLPG with a register operand";
          }
          break;
        case 0xB2:
        case 0xB4:
        case 0xB5:
          if (mod2 == 3) return "LSS/LFS/LGS with a register operand";
          break;
        case 0xC7:  // mod 3 /6 and /7 are RDRAND and RDSEED
          if (mod2 == 3 && reg2 == 1) return "CMPXCHG8B with a register operand";
          break;
        case 0x1F:
          if (mod2 == 3) return kNopRegister;
          break;
        case 0x20:  // CR1, CR5..CR7 (capstone names them)
        case 0x22:
          if (reg2 == 1 || reg2 >= 5) return "MOV with control register 1, 5, 6 or 7 (INVALID)";
          break;
        case 0x21:  // DR4 and DR5, aliases of DR6 and DR7
        case 0x23:
          if (reg2 == 4 || reg2 == 5) return "MOV with debug register 4 or 5 (INVALID)";
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return nullptr;
}

// The decoder's mnemonic field: between the tab and the padding.
std::string our_mnemonic(const char* text) {
  std::string field(text + 1, strnlen(text + 1, 19));
  while (!field.empty() && field.back() == ' ') field.pop_back();
  return field;
}

// Capstone's mnemonic in the decoder's spelling.
std::string normalise(const char* capstone_mnemonic) {
  std::string m;
  for (const char* p = capstone_mnemonic; *p != '\0'; ++p) {
    m += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  // The compare predicates that capstone folds into the mnemonic (CMPLTPS XMM0,XMM1 for
  // CMPPS XMM0,XMM1,001h).
  static const std::regex kComparePredicate("CMP(EQ|LT|LE|UNORD|NEQ|NLT|NLE|ORD)(PS|PD|SS|SD)");
  std::smatch predicate;
  if (std::regex_match(m, predicate, kComparePredicate)) return "CMP" + predicate[2].str();
  static const std::map<std::string, std::string> kSynonyms = {
      {"RET", "RETN"},         {"INT3", "INT"},         {"PUSHAL", "PUSHAD"},
      {"POPAL", "POPAD"},      {"XLATB", "XLAT"},       {"LOOPNE", "LOOPNZ"},
      {"LOOPE", "LOOPZ"},      {"LCALL", "CALL"},       {"LJMP", "JMP"},
      {"FNSTSW", "FSTSW"},     {"FNCLEX", "FCLEX"},     {"FNINIT", "FINIT"},
      {"FNSAVE", "FSAVE"},     {"FNSTENV", "FSTENV"},   {"FNSTCW", "FSTCW"},
  };
  if (auto it = kSynonyms.find(m); it != kSynonyms.end()) return it->second;
  // Condition-name synonyms: E/NE/AE spelled Z/NZ/NB.
  for (const char* stem : {"J", "SET", "CMOV"}) {
    const std::string s = stem;
    if (m.compare(0, s.size(), s) != 0) continue;
    const std::string cc = m.substr(s.size());
    if (cc == "E") return s + "Z";
    if (cc == "NE") return s + "NZ";
    if (cc == "AE") return s + "NB";
  }
  return m;
}

// The register names in an operand text in their order: general, MMX and XMM registers
// (segment overrides are left out: capstone does not show one in front of a register operand).
std::vector<std::string> register_tokens(const std::string& operands) {
  static const std::set<std::string> kRegisters = [] {
    std::set<std::string> r;
    for (const char* const* table : {reg8_names, reg16_names, reg32_names, xmm_names, mm_names}) {
      for (int i = 0; i < 8; ++i) r.insert(table[i]);
    }
    return r;
  }();
  std::vector<std::string> found;
  std::string token;
  for (std::size_t i = 0; i <= operands.size(); ++i) {
    const char c = i < operands.size()
                       ? static_cast<char>(std::toupper(static_cast<unsigned char>(operands[i])))
                       : ' ';
    if (std::isalnum(static_cast<unsigned char>(c))) {
      token += c;
      continue;
    }
    if (kRegisters.count(token) != 0) found.push_back(token);
    token.clear();
  }
  return found;
}

// The same, sorted: capstone writes a scaled index after the base, the decoder before it.
std::vector<std::string> registers_in(const std::string& operands) {
  std::vector<std::string> found = register_tokens(operands);
  std::sort(found.begin(), found.end());
  return found;
}

// The value of an operand text's last operand when it is a number (the decoder's "0%02Xh" or
// capstone's "0x24" and "8"), or -1.
long trailing_number(const std::string& operands) {
  const std::size_t comma = operands.rfind(',');
  std::string last = operands.substr(comma == std::string::npos ? 0 : comma + 1);
  while (!last.empty() && last.front() == ' ') last.erase(0, 1);
  if (last.empty() || !std::isdigit(static_cast<unsigned char>(last[0]))) return -1;
  if (last.back() == 'h') return std::stol(last.substr(0, last.size() - 1), nullptr, 16);
  return std::stol(last, nullptr, 0);
}

// The decoder's operand field: after the padding, without the line feed.
std::string our_operands(const char* text) {
  const std::string line(text);
  return line.size() > 21 ? line.substr(20, line.size() - 21) : std::string();
}

// What the SIMD table makes of `bytes` (16 of them) but for operand sizes: the mnemonic and the
// register file of each register ("MOVD G X"), or "" when it takes none.
std::string simd_shape(const std::uint8_t* bytes) {
  std::uint8_t image[16 + kDecodePadding] = {};
  std::memcpy(image, bytes, 16);
  DecoderState state;
  char text[kLineTextSize];
  if (decode_simd(state, image, 0, text) == 0) return std::string();
  std::string shape = our_mnemonic(text);
  for (const std::string& r : register_tokens(our_operands(text))) {
    shape += r.compare(0, 3, "XMM") == 0 ? " X" : r.compare(0, 2, "MM") == 0 ? " M" : " G";
  }
  return shape;
}

// Where the SIMD table knowingly departs from capstone 4; returns why, or null. `b` is the
// instruction (16 bytes), `prefixes` the number of prefix bytes in front of its opcode.
const char* simd_difference(const std::uint8_t* b, std::size_t prefixes) {
  const std::uint8_t* opcode = b + prefixes;
  if (opcode[0] == 0x0F && opcode[1] == 0x1F && opcode[2] >= 0xC0) return kNopRegister;
  // The prefix that chooses the instruction is F2h or F3h if there is one, 66h otherwise.
  // Capstone 4 takes it as such only when it is the last prefix byte, and otherwise decodes the
  // instruction as if the prefix were not there (MOVUPS for 66h 3Eh 0Fh 10h, MOVBE for F2h 66h
  // 0Fh 38h F1h) or rejects it (F3h 66h 0Fh B8h). Processors take it in any place, and so do
  // objdump and Zydis. Where the instruction is the same without the prefix but for operand
  // sizes (66h before the multi-byte NOP or MOVBE only sizes the operand), the two agree and are
  // compared.
  std::size_t chooser = prefixes;
  for (std::size_t i = 0; i < prefixes; ++i) {
    if (b[i] == 0xF2 || b[i] == 0xF3) chooser = i;
  }
  if (chooser == prefixes) {
    for (std::size_t i = 0; i < prefixes; ++i) {
      if (b[i] == 0x66) chooser = i;
    }
  }
  if (chooser + 1 < prefixes) {
    std::uint8_t without[16] = {};
    std::memcpy(without, b, chooser);
    std::memcpy(without + chooser, b + chooser + 1, 15 - chooser);
    if (simd_shape(without) != simd_shape(b)) return "a mandatory prefix before another prefix";
  }
  return nullptr;
}

// One operand in the comparison: kind, then the fields that kind has. Registers are named in
// upper case ("EAX", "ST(1)", "XMM0"); numbers are kept modulo 2^32.
struct Operand {
  char kind = '?';  // 'r' register, 'm' memory, 'i' immediate
  std::string reg;  // the register, or the memory operand's base
  std::string index;
  unsigned size = 0;  // bytes; for an immediate only the width the values are compared at
  unsigned scale = 1;
  std::uint32_t value = 0;  // the displacement or the immediate
  bool operator==(const Operand&) const = default;
};

std::string describe(const Operand& o) {
  char number[16];
  std::snprintf(number, sizeof number, "%Xh", o.value);
  switch (o.kind) {
    case 'r':
      return o.reg + "/" + std::to_string(o.size);
    case 'm':
      return "[" + o.reg + (o.index.empty() ? "" : "+" + o.index + "*" + std::to_string(o.scale)) +
             "+" + number + "]/" + std::to_string(o.size);
    case 'i':
      return std::string(number) + "/" + std::to_string(o.size);
    default:
      return "?";
  }
}

std::string describe(const std::vector<Operand>& operands) {
  std::string out;
  for (const Operand& o : operands) out += (out.empty() ? "" : ", ") + describe(o);
  return out;
}

std::string upper(const char* s) {
  std::string u;
  for (; *s != '\0'; ++s) u += static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
  return u;
}

// The size in bytes of a register that the decoder names, or 0 for no register name.
unsigned register_size(const std::string& name) {
  static const std::map<std::string, unsigned> kSizes = [] {
    std::map<std::string, unsigned> sizes;
    const std::pair<const char* const*, unsigned> files[] = {
        {reg8_names, 1},  {reg16_names, 2}, {reg32_names, 4}, {sreg_names, 2}, {creg_names, 4},
        {dreg_names, 4},  {st_names, 10},   {mm_names, 8},    {xmm_names, 16}};
    for (const auto& [names, size] : files) {
      for (int i = 0; i < 8; ++i) {
        if (std::strcmp(names[i], "INVALID") != 0) sizes[names[i]] = size;
      }
    }
    return sizes;
  }();
  const auto it = kSizes.find(name);
  return it == kSizes.end() ? 0 : it->second;
}

// Keeps the low `size` bytes of a value (all four when size is 0 or 4 and more).
std::uint32_t low_bytes(std::uint64_t value, unsigned size) {
  return size == 0 || size >= 4 ? static_cast<std::uint32_t>(value)
                                : static_cast<std::uint32_t>(value & ((1ull << (8 * size)) - 1));
}

// Capstone's operands of the instruction just decoded, in its order.
std::vector<Operand> capstone_operands(csh handle, const cs_insn& insn) {
  std::vector<Operand> operands;
  const cs_x86& x86 = insn.detail->x86;
  for (int i = 0; i < x86.op_count; ++i) {
    const cs_x86_op& op = x86.operands[i];
    Operand o;
    o.size = op.size;
    switch (op.type) {
      case X86_OP_REG:
        o.kind = 'r';
        o.reg = upper(cs_reg_name(handle, op.reg));
        break;
      case X86_OP_MEM:
        o.kind = 'm';
        if (op.mem.base != X86_REG_INVALID) o.reg = upper(cs_reg_name(handle, op.mem.base));
        if (op.mem.index != X86_REG_INVALID) {
          o.index = upper(cs_reg_name(handle, op.mem.index));
          o.scale = static_cast<unsigned>(op.mem.scale);
        }
        o.value = static_cast<std::uint32_t>(op.mem.disp);
        break;
      case X86_OP_IMM:
        o.kind = 'i';
        o.value = static_cast<std::uint32_t>(op.imm);
        break;
      default:
        break;
    }
    operands.push_back(o);
  }
  return operands;
}

// The operand texts of a line, split at the commas (no operand text holds one).
std::vector<std::string> operand_texts(const std::string& operands) {
  std::vector<std::string> texts;
  if (operands.empty()) return texts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = operands.find(',', start);
    texts.push_back(operands.substr(start, comma - start));
    if (comma == std::string::npos) return texts;
    start = comma + 1;
  }
}

// The decoder's operands of `record` and its line, in the line's order. The record gives the
// memory operand (addressing and size), the immediates and a direct transfer's target; the line
// gives the order and the registers. `address` is where capstone was told the instruction lies
// (its position in the record is 0). Where the two sources disagree with each other, `fault`
// says how.
std::vector<Operand> decoder_operands(const DecodedInstruction& record, const char* text,
                                      std::uint32_t address, std::string& fault) {
  std::vector<Operand> operands;
  std::uint8_t immediates_used = 0;
  const auto next_immediate = [&](Operand& o) {
    if (immediates_used == record.immediate_count) {
      fault = "the line shows more immediates than the record holds";
      return;
    }
    const Immediate& immediate = record.immediates[immediates_used++];
    o.value = immediate.value;
  };
  for (const std::string& text_of_operand : operand_texts(our_operands(text))) {
    // A segment override on an instruction without a memory operand stands in front of the
    // first operand, or alone: it names no operand.
    std::string operand = text_of_operand;
    if (operand.size() >= 3 && operand[2] == ':' && operand.find('[') == std::string::npos &&
        register_size(operand.substr(0, 2)) == 2) {
      operand.erase(0, 3);
      if (operand.empty()) continue;
    }
    Operand o;
    if (operand.find('[') != std::string::npos) {
      o.kind = 'm';
      if (!record.has_memory) fault = "the line shows a memory operand the record does not hold";
      const MemoryOperand& m = record.memory;
      if (m.base != kNoRegister) o.reg = reg32_names[m.base];
      if (m.index != kNoRegister) {
        o.index = reg32_names[m.index];
        o.scale = m.scale;
      }
      o.value = m.displacement;
      o.size = record.memory_size;
    } else if (operand == "INVALID") {
      o.kind = 'r';  // a segment, control or debug register number that names none
      o.reg = operand;
    } else if (const unsigned size = register_size(operand); size != 0) {
      o.kind = 'r';
      o.reg = operand;
      o.size = size;
    } else if (operand.compare(0, 4, "LOC_") == 0) {
      o.kind = 'i';
      o.value = record.target + address;
    } else if (const std::size_t colon = operand.find(':'); colon != std::string::npos) {
      // A far pointer "selector:offset": capstone lists the selector first.
      Operand selector;
      selector.kind = 'i';
      selector.value = record.selector;
      operands.push_back(selector);
      o.kind = 'i';
      next_immediate(o);
    } else {
      o.kind = 'i';
      if ((operand == "1" || operand == "3") && immediates_used == record.immediate_count) {
        // The shift count of D0h..D3h /r and the vector of CCh (INT 3): part of the opcode.
        o.value = operand[0] - '0';
      } else {
        next_immediate(o);
      }
    }
    operands.push_back(o);
  }
  if (fault.empty() && immediates_used != record.immediate_count) {
    fault = "the record holds more immediates than the line shows";
  }
  const auto is_memory = [](const Operand& o) { return o.kind == 'm'; };
  if (fault.empty() && record.has_memory &&
      std::none_of(operands.begin(), operands.end(), is_memory)) {
    fault = "the record holds a memory operand the line does not show";
  }
  // The general registers the record names stand where it says: the reg field's first when the
  // record says so and second otherwise, the r/m field's in the other of those places.
  const auto general = [](std::uint8_t number, std::uint8_t size) -> std::string {
    if (number == kNoRegister) return {};
    return size == 1 ? reg8_names[number] : size == 2 ? reg16_names[number] : reg32_names[number];
  };
  const auto check = [&](const char* field, const std::string& name, std::size_t place) {
    if (!fault.empty() || name.empty()) return;
    if (place >= operands.size() || operands[place].kind != 'r' || operands[place].reg != name) {
      fault = std::string("the record's ") + field + " register " + name + " is not operand " +
              std::to_string(place + 1);
    }
  };
  check("reg-field", general(record.reg_register, record.reg_register_size),
        record.reg_is_first ? 0 : 1);
  check("r/m", general(record.rm_register, record.rm_register_size), record.reg_is_first ? 1 : 0);
  return operands;
}

// Both sides' immediates at the width capstone gives them: the operation's (capstone 4 does not
// tell the encoded width), so that a sign- or zero-extension fault shows.
void align_immediates(std::vector<Operand>& ours, std::vector<Operand>& theirs) {
  for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
    if (ours[i].kind != 'i' || theirs[i].kind != 'i') continue;
    ours[i].value = low_bytes(ours[i].value, theirs[i].size);
    theirs[i].value = low_bytes(theirs[i].value, theirs[i].size);
    ours[i].size = theirs[i].size;
  }
}

// Where capstone is told each instruction lies; the decoder decodes it at position 0, and its
// sink shows positions as addresses.
constexpr std::uint32_t kAddress = 0x1000;

// Capstone's operand list in the decoder's terms, where the two differ by design and not by
// fault. `mnemonic` is the agreed one, `capstone_mnemonic` capstone's own, `opcode` the
// instruction's first byte after its prefixes.
void normalise_operands(const std::string& mnemonic, const char* capstone_mnemonic,
                        std::uint8_t opcode, std::vector<Operand>& ours,
                        std::vector<Operand>& theirs) {
  // XCHG r/m,reg (86h, 87h): the decoder writes the reg operand first, capstone the r/m one;
  // either order means the same exchange, and assemblers take both.
  if ((opcode == 0x86 || opcode == 0x87) && theirs.size() == 2) std::swap(theirs[0], theirs[1]);
  // INT3 (CCh) shows no operand in capstone; the line shows its vector, 3.
  if (std::strcmp(capstone_mnemonic, "int3") == 0 && theirs.empty()) {
    Operand three;
    three.kind = 'i';
    three.value = 3;
    theirs.push_back(three);
  }
  // Capstone 4 sign-extends ENTER's 16-bit frame size (ENTER -7300h for C8h 00h 8Dh); the
  // processor reads it unsigned.
  if (mnemonic == "ENTER" && !theirs.empty() && theirs[0].kind == 'i') theirs[0].size = 2;
  // The variable blends' third operand is the fixed XMM0, which capstone does not show.
  if ((mnemonic == "PBLENDVB" || mnemonic == "BLENDVPS" || mnemonic == "BLENDVPD") &&
      ours.size() == 3 && ours.back().reg == "XMM0") {
    ours.pop_back();
  }
  // The x87 forms with ST(0) beside ST(i): the decoder writes the ST(0) that capstone leaves
  // out (FADD ST(0),ST(i); the popping arithmetic FADDP ST(i),ST(0)), and leaves out the one
  // capstone writes (FCMOVB ST(0),ST(i); FCOM ST(0),ST(i) for DCh D0h+i). The implicit ST(0) is
  // the first operand but for the popping arithmetic, where it is the second; only an ST(0) in
  // that place is dropped, so a swapped order still shows.
  static const std::set<std::string> kPoppingArithmetic = {"FADDP", "FMULP",  "FSUBP",
                                                           "FSUBRP", "FDIVP", "FDIVRP"};
  if (mnemonic[0] == 'F' && std::min(ours.size(), theirs.size()) == 1 &&
      std::max(ours.size(), theirs.size()) == 2) {
    std::vector<Operand>& longer = ours.size() == 2 ? ours : theirs;
    const std::vector<Operand>& shorter = ours.size() == 2 ? theirs : ours;
    const std::size_t implicit = kPoppingArithmetic.count(mnemonic) != 0 ? 1 : 0;
    if (longer[implicit].reg == "ST(0)" && longer[1 - implicit] == shorter[0]) {
      longer.erase(longer.begin() + static_cast<std::ptrdiff_t>(implicit));
    }
  }
  // The string instructions' lines name no operands (MASM's short forms); capstone lists the
  // implicit ones.
  static const std::set<std::string> kStringInstructions = {
      "MOVSB", "MOVSW", "MOVSD", "CMPSB", "CMPSW", "CMPSD", "STOSB", "STOSW", "STOSD", "LODSB",
      "LODSW", "LODSD", "SCASB", "SCASW", "SCASD", "INSB",  "INSW",  "INSD",  "OUTSB", "OUTSW",
      "OUTSD", "XLAT"};
  const std::string bare = mnemonic.substr(mnemonic.find(' ') + 1);  // without REP, REPE, REPNE
  if (ours.empty() && kStringInstructions.count(bare) != 0) theirs.clear();
}

// The operand sizes where the decoder and capstone 4 knowingly differ: the decoder's size (a
// size keyword, or a general register of that size and the same number) in `ours`, capstone's
// in `theirs`. Only that pair is excused: any other size still fails, and
// ListedSizeDifferencesStillDiffer fails for a row whose example no longer differs.
struct SizeDifference {
  const char* form;  // the mnemonic; "JMP FAR" for the far indirect JMP
  char kind;         // 'm' the memory operand, 'r' a general register
  unsigned ours;
  unsigned theirs;
  const char* example;  // bytes that show it
  const char* why;
  int opcode = -1;  // the opcode byte the row is limited to, or -1
};

constexpr const char* kDecoderSizes =
    "the decoder's tables give this size; the processor's differs, and capstone has that";
constexpr const char* kCapstoneSizes = "capstone 4 gives this operand a wrong size";

constexpr SizeDifference kSizeDifferences[] = {
    // The processor reads the pair of bounds for BOUND, a word for LAR, LTR, LLDT and LMSW, a
    // byte for INVLPG; STR and SMSW with a register write all of a 32-bit one.
    {"BOUND", 'm', 4, 8, "62 00", kDecoderSizes},
    // MOV between a segment register and a general one names the 16-bit register, the part
    // that is moved; capstone names the 32-bit one (which 8Ch zero-extends into).
    {"MOV", 'r', 2, 4, "8C C0", kDecoderSizes, 0x8C},
    {"MOV", 'r', 2, 4, "8E C0", kDecoderSizes, 0x8E},
    {"LAR", 'm', 4, 2, "0F 02 00", kDecoderSizes},
    {"LTR", 'm', 4, 2, "0F 00 18", kDecoderSizes},
    {"LTR", 'r', 4, 2, "0F 00 D8", kDecoderSizes},
    {"LLDT", 'r', 4, 2, "0F 00 D0", kDecoderSizes},
    {"STR", 'r', 2, 4, "0F 00 C8", kDecoderSizes},
    {"SMSW", 'r', 2, 4, "0F 01 E0", kDecoderSizes},
    {"LMSW", 'm', 4, 2, "0F 01 30", kDecoderSizes},
    {"LMSW", 'r', 4, 2, "0F 01 F0", kDecoderSizes},
    {"INVLPG", 'm', 4, 1, "0F 01 38", kDecoderSizes},
    // The x87 environment and state images are BYTE PTR and TBYTE PTR in the decoder's tables
    // (28 and 108 bytes in truth); capstone's FNSAVE and FNSTSW sizes are wrong.
    {"FLDENV", 'm', 1, 28, "D9 20", kDecoderSizes},
    {"FSTENV", 'm', 1, 28, "D9 30", kDecoderSizes},
    {"FRSTOR", 'm', 10, 4, "DD 20", kDecoderSizes},
    {"FSAVE", 'm', 10, 4, "DD 30", kDecoderSizes},
    {"FSTSW", 'm', 2, 4, "DD 38", kCapstoneSizes},
    // The line shows the far pointer "FAR [EAX]" without a size keyword.
    {"JMP FAR", 'm', 0, 6, "FF 28", "the far indirect JMP's line has no size keyword"},
    // FXSAVE's 512-byte area has no size keyword.
    {"FXSAVE", 'm', 0, 4, "0F AE 00", kCapstoneSizes},
    {"FXRSTOR", 'm', 0, 4, "0F AE 08", kCapstoneSizes},
    // Scalar compares read 4 or 8 bytes; the MMX unpacks of the low halves read 4.
    {"COMISS", 'm', 4, 16, "0F 2F 00", kCapstoneSizes},
    {"COMISD", 'm', 8, 16, "66 0F 2F 00", kCapstoneSizes},
    {"PUNPCKLBW", 'm', 4, 8, "0F 60 00", kCapstoneSizes},
    {"PUNPCKLWD", 'm', 4, 8, "0F 61 00", kCapstoneSizes},
    {"PUNPCKLDQ", 'm', 4, 8, "0F 62 00", kCapstoneSizes},
};

// The number of a general register in the table of its size, or -1.
int general_number(const std::string& name) {
  for (const char* const* names : {reg8_names, reg16_names, reg32_names}) {
    for (int i = 0; i < 8; ++i) {
      if (name == names[i]) return i;
    }
  }
  return -1;
}

// Takes the decoder's size for capstone's where a row of kSizeDifferences excuses the pair.
void excuse_sizes(const std::string& form, std::uint8_t opcode, const std::vector<Operand>& ours,
                  std::vector<Operand>& theirs) {
  for (const SizeDifference& d : kSizeDifferences) {
    if (form != d.form || (d.opcode >= 0 && d.opcode != opcode)) continue;
    for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
      const Operand& o = ours[i];
      Operand& t = theirs[i];
      if (o.kind != d.kind || t.kind != d.kind || o.size != d.ours || t.size != d.theirs) continue;
      if (d.kind == 'r' && general_number(o.reg) != general_number(t.reg)) continue;
      t = o;
    }
  }
}

struct Mismatch {
  std::vector<std::uint8_t> bytes;
  std::string ours;
  std::uint32_t our_length;
  std::string theirs;
  std::size_t their_length;
};

struct QuietSink final : BranchSink {
  std::uint32_t position_to_va(Position position) override { return position; }
  void add_label_ref(Position, Position, LabelRefKind) override {}
};

class CapstoneDiff : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(cs_open(CS_ARCH_X86, CS_MODE_32, &handle_), CS_ERR_OK);
    ASSERT_EQ(cs_option(handle_, CS_OPT_DETAIL, CS_OPT_ON), CS_ERR_OK);
    insn_ = cs_malloc(handle_);
  }
  void TearDown() override {
    if (insn_ != nullptr) cs_free(insn_, 1);
    cs_close(&handle_);
  }

  // Compares one instruction (16 bytes available). Returns false when the decoder does not
  // accept it (a "DB" line), so the caller can count what was compared.
  bool compare(const std::uint8_t (&bytes)[16]) {
    std::uint8_t image[16 + kDecodePadding] = {};
    std::memcpy(image, bytes, 16);
    DecoderState state;
    char text[kLineTextSize];
    const std::uint32_t length = decode_step(state, sink_, {image, 16}, 0, text);
    const std::string ours = our_mnemonic(text);
    if (ours == "DB") return false;
    const std::uint8_t* code = bytes;
    std::size_t size = 16;
    std::uint64_t address = kAddress;
    std::string theirs = "(rejected)";
    std::size_t their_length = 0;
    std::string fault;
    if (cs_disasm_iter(handle_, &code, &size, &address, insn_)) {
      theirs = normalise(insn_->mnemonic);
      their_length = insn_->size;
      if (theirs == ours) fault = operand_fault(bytes, state.instruction, text, ours);
    }
    const bool agree = theirs == ours && their_length == length && fault.empty();
    if (const char* why = deliberate_difference(bytes); why != nullptr) {
      // An exclusion must hide a real difference, never an agreement.
      ++excluded_;
      if (agree) mismatches_.push_back({{bytes, bytes + length}, ours + " excluded as " + why,
                                        length, theirs, their_length});
      return true;
    }
    ++compared_;
    if (!agree) mismatch(bytes, length, text, their_length, fault);
    return true;
  }

  // Compares one instruction through the SIMD table alone (16 bytes available, `prefixes` of
  // them in front of the opcode): length, mnemonic and registers when the table accepts it.
  //
  // When no decoder here accepts bytes that capstone decodes, capstone's mnemonic is recorded in
  // left_out_, unless it is what the decoder makes of the bytes after the prefixes: capstone
  // also decodes an instruction with a prefix that the instruction ignores (F3h before CMOVcc,
  // 66h before EMMS or before the memory-only MOVLPD with a register), where the decoder shows
  // the unused prefix as a "DB" line of its own, as it does for every prefix it has no use for.
  void compare_simd(const std::uint8_t (&bytes)[16], std::size_t prefixes) {
    std::uint8_t image[16 + kDecodePadding] = {};
    std::memcpy(image, bytes, 16);
    DecoderState state;
    char text[kLineTextSize];
    const std::uint32_t length = decode_simd(state, image, 0, text);
    const std::uint8_t* code = bytes;
    std::size_t size = 16;
    std::uint64_t address = kAddress;
    const bool decoded = cs_disasm_iter(handle_, &code, &size, &address, insn_);
    if (length == 0) {
      if (decoded && our_mnemonic_of_step(image) == "DB") {
        const std::string theirs = normalise(insn_->mnemonic);
        if (prefixes == 0 || our_mnemonic_of_step(image + prefixes) != theirs) {
          left_out_.emplace(theirs, std::vector<std::uint8_t>(bytes, bytes + 8));
        }
      }
      return;
    }
    std::string ours = our_mnemonic(text);
    std::vector<std::string> our_registers = registers_in(our_operands(text));
    // The variable blends' third operand is the fixed XMM0, which capstone does not show.
    if (ours == "PBLENDVB" || ours == "BLENDVPS" || ours == "BLENDVPD") {
      our_registers.erase(std::find(our_registers.begin(), our_registers.end(), "XMM0"));
    }
    std::string theirs = "(rejected)";
    std::size_t their_length = 0;
    std::vector<std::string> their_registers;
    if (decoded) {
      theirs = normalise(insn_->mnemonic);
      their_length = insn_->size;
      their_registers = registers_in(insn_->op_str);
    }
    // The immediate, unless capstone folded it into the mnemonic (a compare predicate).
    const long our_number = trailing_number(our_operands(text));
    const long their_number = decoded ? trailing_number(insn_->op_str) : -1;
    const bool same_number =
        our_number == their_number || (their_number < 0 && theirs.compare(0, 3, "CMP") == 0);
    std::string fault;
    if (decoded && theirs == ours) fault = operand_fault(bytes, state.instruction, text, ours);
    const bool agree = theirs == ours && their_length == length &&
                       their_registers == our_registers && same_number && fault.empty();
    if (const char* why = simd_difference(bytes, prefixes); why != nullptr) {
      ++excluded_;
      if (agree) mismatches_.push_back({{bytes, bytes + length}, ours + " excluded as " + why,
                                        length, theirs, their_length});
      return;
    }
    ++compared_;
    if (!agree) mismatch(bytes, length, text, decoded ? their_length : 0, fault);
  }

  // The operands of the instruction both decoded with the same mnemonic (capstone's in insn_,
  // the decoder's in `record` and `text`) compared in order; returns how they differ, or "".
  std::string operand_fault(const std::uint8_t* bytes, const DecodedInstruction& record,
                            const char* text, const std::string& mnemonic) {
    std::string fault;
    std::vector<Operand> ours = decoder_operands(record, text, kAddress, fault);
    if (!fault.empty()) return fault;
    std::vector<Operand> theirs = capstone_operands(handle_, *insn_);
    const std::uint8_t opcode = bytes[record.prefix_length];
    normalise_operands(mnemonic, insn_->mnemonic, opcode, ours, theirs);
    align_immediates(ours, theirs);
    excuse_sizes(record.is_far ? mnemonic + " FAR" : mnemonic, opcode, ours, theirs);
    if (ours == theirs) return {};
    return "operands " + describe(ours) + " against capstone's " + describe(theirs);
  }

  // Records a disagreement on the instruction whose decode left `text`; capstone's side is in
  // insn_ when `their_length` is not 0.
  void mismatch(const std::uint8_t* bytes, std::uint32_t length, const char* text,
                std::size_t their_length, const std::string& fault) {
    std::string ours = our_mnemonic(text) + " " + our_operands(text);
    if (!fault.empty()) ours += " [" + fault + "]";
    std::string theirs = "(rejected)";
    if (their_length != 0) theirs = upper(insn_->mnemonic) + " " + insn_->op_str;
    mismatches_.push_back({{bytes, bytes + length + 2}, ours, length, theirs, their_length});
  }

  // The mnemonic the tracer's decoding gives the bytes at the start of `image`.
  std::string our_mnemonic_of_step(const std::uint8_t* image) {
    DecoderState state;
    char text[kLineTextSize];
    decode_step(state, sink_, {image, 16}, 0, text);
    return our_mnemonic(text);
  }

  // Fails with the first disagreement of each mnemonic (of the first 40), and how many there are.
  void report() {
    std::map<std::string, std::size_t> per_mnemonic;
    for (const Mismatch& m : mismatches_) ++per_mnemonic[m.ours.substr(0, m.ours.find(' '))];
    std::set<std::string> shown;
    for (const Mismatch& m : mismatches_) {
      const std::string mnemonic = m.ours.substr(0, m.ours.find(' '));
      if (shown.count(mnemonic) != 0 || shown.size() == 40) continue;
      shown.insert(mnemonic);
      std::string hex;
      for (std::uint8_t b : m.bytes) {
        char h[4];
        std::snprintf(h, sizeof h, "%02X ", b);
        hex += h;
      }
      ADD_FAILURE() << hex << ": ours " << m.ours << " (" << m.our_length << "), capstone "
                    << m.theirs << " (" << m.their_length << "); " << per_mnemonic[mnemonic]
                    << " such";
    }
    EXPECT_EQ(mismatches_.size(), 0u);
    std::printf("compared %zu instructions with capstone, %zu excluded as deliberate differences\n",
                compared_, excluded_);
  }

  csh handle_ = 0;
  cs_insn* insn_ = nullptr;
  QuietSink sink_;
  std::vector<Mismatch> mismatches_;
  std::size_t compared_ = 0;
  std::size_t excluded_ = 0;
  /// Capstone mnemonics of bytes that no decoder here accepts, with one example each.
  std::map<std::string, std::vector<std::uint8_t>> left_out_;
};

// Each excused size pair still shows on its example: the decoder gives its size, capstone its
// own, and the two differ.
TEST_F(CapstoneDiff, ListedSizeDifferencesStillDiffer) {
  for (const SizeDifference& d : kSizeDifferences) {
    SCOPED_TRACE(std::string(d.form) + " " + d.example + ": " + d.why);
    std::uint8_t bytes[16] = {};
    const std::vector<std::uint8_t> example = testing::hex_bytes(d.example);
    std::copy(example.begin(), example.end(), bytes);
    std::uint8_t image[16 + kDecodePadding] = {};
    std::memcpy(image, bytes, 16);
    DecoderState state;
    char text[kLineTextSize];
    decode_step(state, sink_, {image, 16}, 0, text);
    const std::uint8_t* code = bytes;
    std::size_t size = 16;
    std::uint64_t address = kAddress;
    ASSERT_TRUE(cs_disasm_iter(handle_, &code, &size, &address, insn_));
    std::string fault;
    const std::vector<Operand> ours = decoder_operands(state.instruction, text, kAddress, fault);
    ASSERT_EQ(fault, "");
    const std::vector<Operand> theirs = capstone_operands(handle_, *insn_);
    bool shown = false;
    for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
      if (ours[i].kind == d.kind && theirs[i].kind == d.kind && ours[i].size != theirs[i].size) {
        EXPECT_EQ(ours[i].size, d.ours) << our_operands(text);
        EXPECT_EQ(theirs[i].size, d.theirs) << insn_->op_str;
        shown = true;
      }
    }
    EXPECT_TRUE(shown) << our_operands(text) << " against " << insn_->op_str;
  }
}

// SIB bytes and the fill after them: absolute and scaled addressing, and distinct fill bytes so
// that a length error shows up as a different instruction.
constexpr std::uint8_t kSibs[] = {0x24, 0x25, 0x8D, 0x65};

bool is_prefix(int b) {
  switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64:
    case 0x65: case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
      return true;
    default:
      return false;
  }
}

TEST_F(CapstoneDiff, OneByteOpcodesWithEveryModrm) {
  for (int first = 0; first < 256; ++first) {
    if (is_prefix(first) || first == 0x0F) continue;
    for (int modrm = 0; modrm < 256; ++modrm) {
      for (std::uint8_t sib : kSibs) {
        std::uint8_t bytes[16] = {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(modrm),
                                  sib, 0x0A, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89};
        compare(bytes);
      }
    }
  }
  report();
  EXPECT_GT(compared_, 150'000u);
}

TEST_F(CapstoneDiff, TwoByteOpcodesWithEveryModrm) {
  for (int second = 0; second < 256; ++second) {
    for (int modrm = 0; modrm < 256; ++modrm) {
      for (std::uint8_t sib : kSibs) {
        std::uint8_t bytes[16] = {0x0F, static_cast<std::uint8_t>(second),
                                  static_cast<std::uint8_t>(modrm), sib, 0x0A, 0x12, 0x23, 0x34,
                                  0x45, 0x56, 0x67, 0x78};
        compare(bytes);
      }
    }
  }
  report();
  EXPECT_GT(compared_, 60'000u);
}

// F2h and F3h before a one-byte opcode: the repeated string instructions and PAUSE (F3h 90h).
TEST_F(CapstoneDiff, RepeatedStringInstructionsAndPause) {
  for (int first : {0xF2, 0xF3}) {
    for (int second = 0; second < 256; ++second) {
      std::uint8_t bytes[16] = {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second)};
      compare(bytes);
    }
  }
  report();
  EXPECT_EQ(compared_, 19u);
}

// The opcode bytes of the three SIMD maps: 0Fh xx (but the escapes 38h and 3Ah), 0Fh 38h xx,
// 0Fh 3Ah xx.
std::vector<std::vector<std::uint8_t>> simd_opcodes() {
  std::vector<std::vector<std::uint8_t>> opcodes;
  for (int b = 0; b < 256; ++b) {
    if (b != 0x38 && b != 0x3A) opcodes.push_back({0x0F, static_cast<std::uint8_t>(b)});
  }
  for (std::uint8_t escape : {0x38, 0x3A}) {
    for (int b = 0; b < 256; ++b) opcodes.push_back({0x0F, escape, static_cast<std::uint8_t>(b)});
  }
  return opcodes;
}

// Prefix bytes, opcode, ModR/M, SIB and distinct fill bytes, so that a length error shows up as
// a different instruction or immediate.
void compose(std::uint8_t (&bytes)[16], const std::vector<std::uint8_t>& prefixes,
             const std::vector<std::uint8_t>& opcode, int modrm, std::uint8_t sib) {
  static constexpr std::uint8_t kFill[] = {0x0A, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78,
                                           0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF1};
  std::size_t n = 0;
  for (std::uint8_t p : prefixes) bytes[n++] = p;
  for (std::uint8_t o : opcode) bytes[n++] = o;
  bytes[n++] = static_cast<std::uint8_t>(modrm);
  bytes[n++] = sib;
  for (std::size_t i = 0; n < 16; ++i) bytes[n++] = kFill[i];
}

// What capstone decodes in the SIMD maps and the decoder leaves as "DB" lines.
const std::set<std::string>& left_out_on_purpose() {
  static const std::set<std::string> kLeftOut = [] {
    std::set<std::string> m = {
        // Instruction sets beyond MMX to SSE4.2 and the listed neighbours.
        "AESDEC", "AESDECLAST", "AESENC", "AESENCLAST", "AESIMC", "AESKEYGENASSIST",  // AES
        "PCLMULQDQ",                                                                  // CLMUL
        "SHA1MSG1", "SHA1MSG2", "SHA1NEXTE", "SHA1RNDS4", "SHA256MSG1", "SHA256MSG2",
        "SHA256RNDS2",                                                                // SHA
        "EXTRQ", "INSERTQ", "MOVNTSD", "MOVNTSS",                                     // SSE4a
        "FEMMS",                                                                      // 3DNow!
        "ADCX", "ADOX",                                                               // ADX
        "XSAVE", "XSAVEC", "XSAVEOPT", "XSAVES", "XRSTOR", "XRSTORS", "XSETBV",       // XSAVE
        "XEND", "XTEST",                                                              // TSX
        "CLFLUSHOPT", "CLWB", "PCOMMIT", "ENDBR64",
        // VIA PadLock.
        "MONTMUL", "XCRYPTCBC", "XCRYPTCFB", "XCRYPTCTR", "XCRYPTECB", "XCRYPTOFB", "XSHA1",
        "XSHA256", "XSTORERNG",
        // System instructions that no table has: fast system calls, virtualisation, enclaves,
        // the register forms of 0Fh 01h (MONITOR, SWAPGS ...: with F3h in front; without it the
        // integer table reads them as SGDT..INVLPG with a register), GETSEC.
        "SYSCALL", "SYSENTER", "SYSEXIT", "SYSRET", "GETSEC", "CLAC", "STAC", "MONITOR",
        "MWAIT", "SWAPGS", "ENCLS", "ENCLU", "CLGI", "STGI", "SKINIT", "INVLPGA", "INVEPT",
        "INVPCID", "INVVPID", "VMCALL", "VMCLEAR", "VMFUNC", "VMLAUNCH", "VMLOAD", "VMMCALL",
        "VMPTRLD", "VMPTRST", "VMREAD", "VMRESUME", "VMRUN", "VMSAVE", "VMWRITE", "VMXOFF",
        "VMXON",
        // Undefined opcodes that capstone names.
        "UD0", "UD2B",
        // The NOP hints 0Fh 18h /4../7 and 0Fh 19h..1Eh; only 0Fh 1Fh /0 is taken.
        "NOP"};
    // SETcc with a reg field other than 0, which the integer table takes with 0 only.
    for (const auto& setcc : names::kSetccMnemonics) m.insert(setcc.data());
    return m;
  }();
  return kLeftOut;
}

TEST_F(CapstoneDiff, SimdMapsWithEachMandatoryPrefix) {
  const auto opcodes = simd_opcodes();
  for (const std::vector<std::uint8_t>& prefix :
       {std::vector<std::uint8_t>{}, {0x66}, {0xF3}, {0xF2}}) {
    for (const auto& opcode : opcodes) {
      for (int modrm = 0; modrm < 256; ++modrm) {
        for (std::uint8_t sib : kSibs) {
          std::uint8_t bytes[16];
          compose(bytes, prefix, opcode, modrm, sib);
          compare_simd(bytes, prefix.size());
        }
      }
    }
  }
  report();
  std::set<std::string> left_out;
  for (const auto& [mnemonic, example] : left_out_) {
    left_out.insert(mnemonic);
    if (left_out_on_purpose().count(mnemonic) == 0) {
      std::string hex;
      for (std::uint8_t b : example) {
        char h[4];
        std::snprintf(h, sizeof h, "%02X ", b);
        hex += h;
      }
      ADD_FAILURE() << "capstone decodes " << mnemonic << " (" << hex
                    << ") that nothing here takes";
    }
  }
  for (const std::string& mnemonic : left_out_on_purpose()) {
    EXPECT_EQ(left_out.count(mnemonic), 1u) << mnemonic << " is left out no more";
  }
  EXPECT_GT(compared_, 300'000u);
}

// Segment overrides beside a mandatory prefix, and 66h beside F2h/F3h, in either order.
TEST_F(CapstoneDiff, SimdMapsWithPrefixCombinations) {
  const auto opcodes = simd_opcodes();
  const std::vector<std::vector<std::uint8_t>> combinations = {
      {0x2E}, {0x64, 0x66}, {0x66, 0x3E}, {0x26, 0xF3}, {0xF2, 0x65}, {0x36, 0x66, 0xF2},
      {0x66, 0xF2}, {0x66, 0xF3}, {0xF2, 0x66}, {0xF3, 0x66}};
  for (const auto& prefix : combinations) {
    for (const auto& opcode : opcodes) {
      for (int modrm = 0; modrm < 256; modrm += 3) {
        for (std::uint8_t sib : {kSibs[0], kSibs[2]}) {
          std::uint8_t bytes[16];
          compose(bytes, prefix, opcode, modrm, sib);
          compare_simd(bytes, prefix.size());
        }
      }
    }
  }
  report();
  EXPECT_GT(compared_, 50'000u);
}

}  // namespace
}  // namespace zentrik

// Differential test against capstone (x86, 32-bit mode): for systematically generated
// instructions that the decoder accepts, the length must equal capstone's and the mnemonic must
// agree after normalisation (condition-name synonyms, RETN/RET, the compare predicates and the
// like); for the SIMD table the registers named and the immediate must agree too. The places
// where this decoder deliberately differs from real x86 (or from capstone) are listed in
// deliberate_difference() and simd_difference() and are the only ones excluded.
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
    std::uint64_t address = 0x1000;
    std::string theirs = "(rejected)";
    std::size_t their_length = 0;
    if (cs_disasm_iter(handle_, &code, &size, &address, insn_)) {
      theirs = normalise(insn_->mnemonic);
      their_length = insn_->size;
    }
    const bool agree = theirs == ours && their_length == length;
    if (const char* why = deliberate_difference(bytes); why != nullptr) {
      // An exclusion must hide a real difference, never an agreement.
      ++excluded_;
      if (agree) mismatches_.push_back({{bytes, bytes + length}, ours + " excluded as " + why,
                                        length, theirs, their_length});
      return true;
    }
    ++compared_;
    if (!agree) {
      mismatches_.push_back({{bytes, bytes + length + 2}, ours, length, theirs, their_length});
    }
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
    std::uint64_t address = 0x1000;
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
    const bool agree = theirs == ours && their_length == length &&
                       their_registers == our_registers && same_number;
    if (const char* why = simd_difference(bytes, prefixes); why != nullptr) {
      ++excluded_;
      if (agree) mismatches_.push_back({{bytes, bytes + length}, ours + " excluded as " + why,
                                        length, theirs, their_length});
      return;
    }
    ++compared_;
    if (!agree) {
      std::string their_text = theirs;
      if (decoded) their_text += std::string(" ") + insn_->op_str;
      mismatches_.push_back({{bytes, bytes + length + 2}, ours + " " + our_operands(text), length,
                             their_text, their_length});
    }
  }

  // The mnemonic the tracer's decoding gives the bytes at the start of `image`.
  std::string our_mnemonic_of_step(const std::uint8_t* image) {
    DecoderState state;
    char text[kLineTextSize];
    decode_step(state, sink_, {image, 16}, 0, text);
    return our_mnemonic(text);
  }

  void report() {
    for (std::size_t i = 0; i < mismatches_.size() && i < 40; ++i) {
      const Mismatch& m = mismatches_[i];
      std::string hex;
      for (std::uint8_t b : m.bytes) {
        char h[4];
        std::snprintf(h, sizeof h, "%02X ", b);
        hex += h;
      }
      ADD_FAILURE() << hex << ": ours " << m.ours << " (" << m.our_length << "), capstone "
                    << m.theirs << " (" << m.their_length << ")";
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

// Differential test against capstone (x86, 32-bit mode): for systematically generated unprefixed
// instructions that the decoder accepts, the length must equal capstone's and the mnemonic must
// agree after normalisation (condition-name synonyms, RETN/RET and the like). The places where
// this decoder deliberately differs from real x86 are listed in deliberate_difference() and are
// the only ones excluded.
#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "decoder/decode_step.h"
#include "decoder/decoder.h"

namespace zentrik {
namespace {

// Where the decoder's instruction set knowingly departs from the processor; returns why, or
// null. Each entry names bytes the decoder accepts and prints while real x86 (and capstone)
// rejects them or reads them as something else.
//
// Not listed because they never reach the comparison (the decoder shows a "DB" line instead,
// and only accepted instructions are compared): SETcc with a reg field other than 0; AAD/AAM
// with a base other than 0Ah; D6h (SALC) and F1h (INT1); the shift groups' /6; F6h/F7h /1;
// 0Fh second bytes outside the table (SSE, MMX, NOP hints, SYSENTER ...); F2h/F3h before
// non-string instructions; every prefix after the first one. And not part of an unprefixed
// comparison: the 67h prefix, recorded but ignored (memory operands stay 32-bit), and the
// forced 16-bit forms' texts.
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
    case 0xC4:  // VEX prefixes
    case 0xC5:
      if (mod == 3) return "LES/LDS with a register operand";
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
        case 0x01:  // mod 3 holds VMCALL, MONITOR, XGETBV, SWAPGS, RDTSCP ...
          if (mod2 == 3 && reg2 != 4 && reg2 != 6) {
            return "SGDT/SIDT/LGDT/LIDT/INVLPG with a register operand";
          }
          break;
        case 0xB2:
        case 0xB4:
        case 0xB5:
          if (mod2 == 3) return "LSS/LFS/LGS with a register operand";
          break;
        case 0xC7:
          if (mod2 == 3) return "CMPXCHG8B with a register operand";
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
    std::int32_t displacement = 0;
    const std::uint32_t length = decode_step(state, sink_, {image, 16}, 0, text, displacement);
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

TEST_F(CapstoneDiff, RepeatedStringInstructions) {
  for (int first : {0xF2, 0xF3}) {
    for (int second = 0; second < 256; ++second) {
      std::uint8_t bytes[16] = {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second)};
      compare(bytes);
    }
  }
  report();
  EXPECT_EQ(compared_, 18u);
}

}  // namespace
}  // namespace zentrik

// Exhaustive sweeps over first bytes, ModR/M, SIB and displacement values, with and without each
// prefix byte: every decode returns 1 to 12 bytes, a well-formed line and a record that agrees
// with the bytes, the line and the flow bits, and never reads a byte outside its buffer. The
// bytes under decode sit right in front of an inaccessible page, so a read past them faults
// instead of passing unnoticed.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/decode_step.h"
#include "decoder/decoder.h"

namespace zentrik {
namespace {

// Two pages, the second one inaccessible. `window(n)` gives the last n bytes of the first page.
class GuardedBuffer {
public:
  GuardedBuffer() {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<std::uint8_t*>(p);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
      munmap(base_, 2 * page_);
      base_ = nullptr;
    }
  }
  ~GuardedBuffer() {
    if (base_ != nullptr) munmap(base_, 2 * page_);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  bool ok() const { return base_ != nullptr; }
  /// The first byte of the last `n` accessible bytes.
  std::uint8_t* window(std::size_t n) { return base_ + page_ - n; }

private:
  std::size_t page_ = 0;
  std::uint8_t* base_ = nullptr;
};

struct QuietSink final : BranchSink {
  std::uint32_t position_to_va(Position position) override { return position; }
  void add_label_ref(Position, Position, LabelRefKind) override {}
};

// Checks one decode of the 12 bytes at `bytes`, which end right at the guard page. The image is
// exactly those 12 bytes, so the decoder may read all of them and nothing else.
class Sweeper {
public:
  explicit Sweeper(GuardedBuffer& buffer) : bytes_(buffer.window(kMaxInstructionLength)) {}

  std::uint8_t* bytes() { return bytes_; }

  void check() {
    ++count_;
    // Only the reader's nine prefixes make the 12th byte possible.
    static constexpr std::uint8_t kReaderPrefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64,
                                                       0x65, 0x66, 0x67, 0xF0};
    const bool prefixed = std::memchr(kReaderPrefixes, bytes_[0], sizeof kReaderPrefixes) != nullptr;
    const CodeBytes code{bytes_, kMaxInstructionLength};
    std::memset(text_, 0x7F, sizeof text_);
    const std::uint32_t length = decode_step(state_, sink_, code, 0, text_);
    const std::int32_t displacement = state_.instruction.branch_displacement;
    const std::size_t chars = strnlen(text_, sizeof text_);
    const bool ok = length >= 1 && length <= (prefixed ? 12u : 11u) && chars >= 2 &&
                    chars <= kLineTextSize - 1 && text_[0] == '\t' && text_[chars - 1] == '\n' &&
                    printable(chars);
    const char* record_fault = ok ? check_record(length, displacement, prefixed, chars) : nullptr;
    if ((!ok || record_fault != nullptr) && failures_++ < 20) {
      char hex[64];
      for (unsigned i = 0; i < kMaxInstructionLength; ++i) {
        std::snprintf(hex + 3 * i, 4, "%02X ", bytes_[i]);
      }
      ADD_FAILURE() << "bytes " << hex << "length " << length << " text '"
                    << std::string(text_, chars) << "'"
                    << (record_fault != nullptr ? " record: " : "")
                    << (record_fault != nullptr ? record_fault : "");
    }
    if (chars > longest_) longest_ = chars;
  }

  std::size_t count() const { return count_; }
  std::size_t longest() const { return longest_; }
  std::size_t failures() const { return failures_; }

private:
  // The record of the decode just made against its bytes, its line and the flow bits; the fault
  // found, or null.
  /// Bytes the SIMD table reads as prefixes: the segment overrides, 66h, F2h and F3h.
  static constexpr std::uint8_t kSimdPrefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64,
                                                   0x65, 0x66, 0xF2, 0xF3};

  const char* check_record(std::uint32_t length, std::int32_t displacement, bool prefixed,
                           std::size_t chars) const {
    const DecodedInstruction& r = state_.instruction;
    const std::string_view line(text_, chars);
    if (r.position != 0 || r.length != length) return "position or length";
    if (r.mnemonic == nullptr) return "no mnemonic";
    const std::string_view head = (r.prefixes & DF_LOCK) != 0 ? "\tLOCK " : "\t";
    if (!line.starts_with(head) || !line.substr(head.size()).starts_with(r.mnemonic)) {
      return "mnemonic is not the line's";
    }
    if (r.mandatory_prefix == 0 && r.prefix_length <= 1) {
      if (r.prefix_length != (prefixed ? 1 : 0)) return "prefix length";
      if (prefixed != (r.prefixes != 0) || (state_.DecodeFlags & r.prefixes) != r.prefixes) {
        return "prefix bits";
      }
    } else {
      // A SIMD form: every prefix byte in front of its opcode is read, the one that selects the
      // instruction among them, and only the others' bits are prefix bits.
      std::uint32_t leading = 0;
      while (leading < 4 && std::memchr(kSimdPrefixes, bytes_[leading], sizeof kSimdPrefixes)) {
        ++leading;
      }
      if (r.prefix_length != leading) return "prefix length";
      if (r.mandatory_prefix != 0 &&
          std::memchr(bytes_, r.mandatory_prefix, r.prefix_length) == nullptr) {
        return "mandatory prefix";
      }
      if ((state_.DecodeFlags & r.prefixes) != r.prefixes) return "prefix bits";
      if (r.mandatory_prefix == 0x66 && (r.prefixes & DF_OPSIZE16) != 0) return "prefix bits";
    }

    const std::uint32_t flow_bits = state_.DecodeFlags & (DF_CONDITIONAL | DF_FLOW_END);
    const bool ends = r.flow == FlowKind::IndirectOrFarJump ||
                      r.flow == FlowKind::IndirectOrFarCall || r.flow == FlowKind::Return;
    if (flow_bits != (r.flow == FlowKind::ConditionalJump ? DF_CONDITIONAL : 0) +
                         (ends ? DF_FLOW_END : 0)) {
      return "flow kind disagrees with the flow bits";
    }
    const bool direct = r.flow == FlowKind::DirectJump || r.flow == FlowKind::ConditionalJump ||
                        r.flow == FlowKind::DirectCall || r.flow == FlowKind::Loop;
    if (direct ? r.target != length + static_cast<std::uint32_t>(displacement) : r.target != 0) {
      return "branch target";
    }
    if (r.has_selector != (r.is_far && (bytes_[0] == 0xEA || bytes_[0] == 0x9A))) return "selector";
    if (r.has_selector && r.selector != (bytes_[5] | (bytes_[6] << 8))) return "selector value";
    if ((r.flow == FlowKind::Undecodable) != (line.substr(head.size(), 2) == "DB")) {
      return "undecodable is not the DB line";
    }
    if (r.flow == FlowKind::Undecodable &&
        (length != 1 || r.has_memory || r.immediate_count != 0)) {
      return "undecodable byte with operands";
    }

    // Operands: inside the instruction, holding the bytes found there, never overlapping.
    std::uint32_t used = 0;  // bit i: byte i is a displacement or immediate byte
    const auto claim = [&](std::uint32_t offset, std::uint32_t size) {
      if (size == 0 || offset + size > length) return false;
      const std::uint32_t bits = ((1u << size) - 1u) << offset;
      if ((used & bits) != 0) return false;
      used |= bits;
      return true;
    };
    const auto value_at = [&](std::uint32_t offset, std::uint32_t size) {
      std::uint32_t v = 0;
      for (std::uint32_t i = 0; i < size; ++i) {
        v |= static_cast<std::uint32_t>(bytes_[offset + i]) << (8 * i);
      }
      return v;
    };
    if (r.has_memory != (line.find('[') != std::string_view::npos)) {
      return "memory operand presence";
    }
    if (r.memory_operand != 0 && !r.has_memory) return "memory operand slot without one";
    if (r.has_memory) {
      const MemoryOperand& m = r.memory;
      if (m.modrm_offset >= length || (m.modrm_offset == 0 && m.displacement_size != 4)) {
        return "ModR/M offset";
      }
      if (m.base != kNoRegister && m.base > 7) return "base register";
      if (m.index == kNoRegister ? m.scale != 1 : (m.index > 7 || m.index == 4)) {
        return "index register";
      }
      if (m.scale != 1 && m.scale != 2 && m.scale != 4 && m.scale != 8) return "scale";
      if (m.displacement_size != 0) {
        if (m.displacement_size != 1 && m.displacement_size != 4) return "displacement size";
        if (!claim(m.displacement_offset, m.displacement_size)) return "displacement bytes";
        const std::uint32_t raw = value_at(m.displacement_offset, m.displacement_size);
        const std::uint32_t expected = m.displacement_size == 1
                                           ? static_cast<std::uint32_t>(static_cast<std::int8_t>(raw))
                                           : raw;
        if (m.displacement != expected) return "displacement value";
      } else if (m.displacement != 0 || m.displacement_offset != 0) {
        return "displacement without its size";
      }
      if (m.base == kNoRegister && m.displacement_size != 4) return "absolute address size";
    }
    if (r.immediate_count > 2) return "immediate count";
    for (std::uint32_t i = 0; i < r.immediate_count; ++i) {
      const Immediate& imm = r.immediates[i];
      if (imm.size != 1 && imm.size != 2 && imm.size != 4) return "immediate size";
      if (!claim(imm.offset, imm.size)) return "immediate bytes";
      const std::uint32_t raw = value_at(imm.offset, imm.size);
      const std::uint32_t expected =
          imm.is_signed ? static_cast<std::uint32_t>(static_cast<std::int8_t>(raw)) : raw;
      if (imm.value != expected || (imm.is_signed && imm.size != 1)) return "immediate value";
    }
    return nullptr;
  }

  // Between the tab and the line feed: printable ASCII only.
  bool printable(std::size_t chars) const {
    for (std::size_t i = 1; i + 1 < chars; ++i) {
      if (text_[i] < 0x20 || text_[i] > 0x7E) return false;
    }
    return true;
  }

  std::uint8_t* bytes_;
  DecoderState state_;
  QuietSink sink_;
  char text_[kLineTextSize];
  std::size_t count_ = 0;
  std::size_t longest_ = 0;
  std::size_t failures_ = 0;
};

constexpr std::uint8_t kPrefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65,
                                      0x66, 0x67, 0xF0, 0xF2, 0xF3};
// SIB bytes: no index with base 5 (absolute), scaled index with base 5, index 4, ESP base, and
// the highest scale; followed by displacement/immediate fill bytes.
constexpr std::uint8_t kSibs[] = {0x25, 0x8D, 0x24, 0xE4, 0xFF};
constexpr std::uint8_t kFills[] = {0x00, 0x80, 0xFF};

void fill(std::uint8_t* bytes, std::size_t from, std::uint8_t value) {
  for (std::size_t i = from; i < kMaxInstructionLength; ++i) bytes[i] = value;
}

TEST(DecoderSweep, EveryOpcodeModrmAndPrefix) {
  GuardedBuffer buffer;
  ASSERT_TRUE(buffer.ok());
  Sweeper sweep(buffer);
  std::uint8_t* b = sweep.bytes();
  for (int p = -1; p < static_cast<int>(std::size(kPrefixes)); ++p) {
    const std::size_t at = p < 0 ? 0 : 1;
    if (p >= 0) b[0] = kPrefixes[p];
    for (int opcode = 0; opcode < 256; ++opcode) {
      b[at] = static_cast<std::uint8_t>(opcode);
      for (int modrm = 0; modrm < 256; ++modrm) {
        b[at + 1] = static_cast<std::uint8_t>(modrm);
        for (std::uint8_t sib : kSibs) {
          b[at + 2] = sib;
          for (std::uint8_t value : kFills) {
            fill(b, at + 3, value);
            sweep.check();
          }
        }
      }
    }
  }
  EXPECT_EQ(sweep.failures(), 0u);
  EXPECT_LE(sweep.longest(), 71u);  // the longest line the tables can make (IMUL, see tests)
  EXPECT_GT(sweep.count(), 10'000'000u);
}

// The two-byte map gets its own sweep so that its ModR/M byte takes every value.
TEST(DecoderSweep, EveryTwoByteOpcodeAndModrm) {
  GuardedBuffer buffer;
  ASSERT_TRUE(buffer.ok());
  Sweeper sweep(buffer);
  std::uint8_t* b = sweep.bytes();
  for (int p : {-1, 0x66, 0xF0, 0x2E}) {
    const std::size_t at = p < 0 ? 0 : 1;
    if (p >= 0) b[0] = static_cast<std::uint8_t>(p);
    b[at] = 0x0F;
    for (int second = 0; second < 256; ++second) {
      b[at + 1] = static_cast<std::uint8_t>(second);
      for (int modrm = 0; modrm < 256; ++modrm) {
        b[at + 2] = static_cast<std::uint8_t>(modrm);
        for (std::uint8_t sib : kSibs) {
          b[at + 3] = sib;
          for (std::uint8_t value : kFills) {
            fill(b, at + 4, value);
            sweep.check();
          }
        }
      }
    }
  }
  EXPECT_EQ(sweep.failures(), 0u);
}

// The SIMD maps behind the prefix sequences their table reads (up to three prefix bytes), so
// that the longest forms end right at the guard page.
TEST(DecoderSweep, EverySimdOpcodeBehindPrefixSequences) {
  GuardedBuffer buffer;
  ASSERT_TRUE(buffer.ok());
  Sweeper sweep(buffer);
  std::uint8_t* b = sweep.bytes();
  const std::vector<std::vector<std::uint8_t>> sequences = {
      {0x66}, {0xF2}, {0xF3}, {0x2E, 0x66}, {0x64, 0xF3}, {0x66, 0xF2}, {0x36, 0x66, 0xF2},
      {0xF3, 0x66, 0x3E}};
  for (const auto& prefixes : sequences) {
    for (int map = 0; map < 3; ++map) {
      for (int opcode = 0; opcode < 256; ++opcode) {
        std::size_t at = 0;
        for (std::uint8_t p : prefixes) b[at++] = p;
        b[at++] = 0x0F;
        if (map > 0) b[at++] = map == 1 ? 0x38 : 0x3A;
        b[at++] = static_cast<std::uint8_t>(opcode);
        for (int modrm = 0; modrm < 256; ++modrm) {
          b[at] = static_cast<std::uint8_t>(modrm);
          for (std::uint8_t sib : kSibs) {
            b[at + 1] = sib;
            for (std::uint8_t value : {0x00, 0xFF}) {
              fill(b, at + 2, value);
              sweep.check();
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(sweep.failures(), 0u);
  EXPECT_GT(sweep.count(), 15'000'000u);
}

// Decodes at each of the last bytes of a small image followed by exactly the decoder's padding,
// and at positions past its end: nothing outside the padded buffer is read.
TEST(DecoderSweep, LastBytesOfAnImageWithExactPadding) {
  GuardedBuffer buffer;
  ASSERT_TRUE(buffer.ok());
  constexpr std::uint32_t kSize = 8;
  std::uint8_t* image = buffer.window(kSize + kDecodePadding);
  std::memset(image + kSize, 0, kDecodePadding);
  const CodeBytes code{image, kSize};
  DecoderState state;
  QuietSink sink;
  char text[kLineTextSize];
  for (int first = 0; first < 256; ++first) {
    for (std::uint8_t rest : {0x05, 0x0F, 0x66, 0xFF, 0x84}) {
      std::memset(image, rest, kSize);
      image[kSize - 1] = static_cast<std::uint8_t>(first);
      image[kSize - 2] = static_cast<std::uint8_t>(first);
      for (Position position = 0; position < kSize + 4; ++position) {
        const std::uint32_t n = decode_step(state, sink, code, position, text);
        ASSERT_GE(n, 1u);
        ASSERT_LE(n, kMaxInstructionLength);
        ASSERT_EQ(decode_instruction(state, code, position, text) != 0, true);
        ASSERT_EQ(decode_data_byte(state, code, position, text), 1u);
      }
    }
  }
}

}  // namespace
}  // namespace zentrik

/*
 * Turns a few instruction bytes into one decoder run and gathers everything that run produces into
 * a Decoded. The bytes go into a zero-filled image at kBase, and the hook and the branch sink
 * write into that same Decoded, with positions made relative to the instruction's start. decode
 * and decode_traced share this setup and differ in the callable they pass. check_case compares the
 * result with a table row.
 */
#include "decoder/decoder_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <ostream>
#include <stdexcept>

#include "decoder/decode_step.h"

namespace zentrik::testing {

std::vector<std::uint8_t> hex_bytes(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // -1 means no digit is waiting. For "8B" the 8 is held, then 8 * 16 + 11 gives 8Bh.
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      throw std::invalid_argument("bad hex in test case");
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex digit count in test case");
  return out;
}

std::string expected_line(std::string_view mnemonic, std::string_view operands) {
  std::string line = "\t";
  line += mnemonic;
  // The tab counts as one character, so "\tPUSH" has 5 and gets 15 spaces. A field of 20 or more
  // gets none.
  if (line.size() < 20) line.append(20 - line.size(), ' ');
  line += operands;
  line += '\n';
  return line;
}

namespace {

struct Recorder final : BranchSink {
  Decoded* out;
  explicit Recorder(Decoded* d) : out(d) {}
  std::uint32_t position_to_va(Position position) override {
    return position - kBase + kBaseAddress;
  }
  void add_label_ref(Position target, Position referrer, LabelRefKind kind) override {
    // The unsigned difference wraps for a target before the instruction, and the cast makes it
    // negative: FEh - 100h becomes -2.
    out->labels.push_back({static_cast<std::int32_t>(target - kBase), referrer - kBase, kind});
  }
};

void record_hook(void* context, std::uint32_t value, Position site, Position) {
  static_cast<Decoded*>(context)->hooks.push_back({value, site - kBase});
}

template <typename Run>
Decoded run_on_image(const std::vector<std::uint8_t>& bytes, Run run) {
  std::vector<std::uint8_t> image(kBase + bytes.size() + kDecodePadding, 0);
  std::copy(bytes.begin(), bytes.end(), image.begin() + kBase);
  // The size ends at the last test byte, so the padding lies behind the image's end.
  const CodeBytes code{image.data(), static_cast<std::uint32_t>(kBase + bytes.size())};
  Decoded d;
  DecoderState state;
  state.data_ref_hook = {record_hook, &d};
  char text[kLineTextSize];
  // The filler makes a missing terminator visible as '#' in the text, and strnlen below keeps the
  // read inside the buffer.
  std::memset(text, '#', sizeof text);
  d.length = run(state, code, text, d);
  d.text.assign(text, strnlen(text, sizeof text));
  d.flags = state.DecodeFlags;
  d.record = state.instruction;
  return d;
}

}  // namespace

Decoded decode(const std::vector<std::uint8_t>& bytes) {
  return run_on_image(bytes, [](DecoderState& state, CodeBytes code, char* text, Decoded&) {
    return decode_instruction(state, code, kBase, text);
  });
}

Decoded decode_traced(const std::vector<std::uint8_t>& bytes) {
  return run_on_image(bytes, [](DecoderState& state, CodeBytes code, char* text, Decoded& d) {
    Recorder sink(&d);
    const std::uint32_t length = decode_step(state, sink, code, kBase, text);
    // Filled in here only; after decode the field keeps its default 0.
    d.displacement = state.instruction.branch_displacement;
    return length;
  });
}

void PrintTo(const HookCall& h, std::ostream* os) {
  *os << "{value " << std::hex << h.value << "h, site +" << h.site << std::dec << "}";
}

void PrintTo(const LabelCall& l, std::ostream* os) {
  *os << "{target " << l.target << ", referrer " << l.referrer << ", kind " << int{l.kind} << "}";
}

std::string describe(const Case& c) {
  return std::string("bytes ") + c.bytes + " -> " + c.mnemonic + " " + c.operands;
}

void check_case(const Case& c) {
  SCOPED_TRACE(describe(c));
  const Decoded d = decode(hex_bytes(c.bytes));
  EXPECT_EQ(d.text, expected_line(c.mnemonic, c.operands));
  EXPECT_EQ(d.length, c.length);
  EXPECT_EQ(d.flags, c.flags);
  EXPECT_EQ(d.hooks, c.hooks);
}

}  // namespace zentrik::testing

namespace zentrik {

void PrintTo(FlowKind kind, std::ostream* os) {
  // Entries follow the numeric order of FlowKind, so a new enumerator needs its name at the same
  // index.
  static constexpr const char* kNames[] = {
      "Next", "DirectJump", "ConditionalJump", "DirectCall", "Loop", "IndirectOrFarJump",
      "IndirectOrFarCall", "Return", "Undecodable"};
  const auto index = static_cast<std::size_t>(kind);
  *os << (index < std::size(kNames) ? kNames[index] : "FlowKind?");
}

}  // namespace zentrik

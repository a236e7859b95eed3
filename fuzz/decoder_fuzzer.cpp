// The decoder on 1 to 12 arbitrary bytes. Every decode, through the tracer's entry point and the
// general one, must give a length of 1 to 12 and one well-formed line, report its data-reference
// sites and branch targets inside the instruction, keep a record that agrees with the length, the
// flow bits and the target, and read nothing outside what it is promised:
//
//  - the input sits at the end of a heap block followed by exactly kDecodePadding zero bytes, the
//    padding every loaded image carries, and is decoded from each of its positions;
//  - the input, zero-filled to 12 bytes, is a heap block of exactly 12 bytes decoded from its
//    first byte, so a decode that looks at a 13th byte is caught by AddressSanitizer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/le.h"
#include "decoder/decode_step.h"
#include "decoder/decoder.h"
#include "fuzz_support.h"

namespace zentrik::fuzz {
namespace {

struct RecordingSink final : BranchSink {
  std::uint32_t position_to_va(Position position) override { return position + 0x00400000u; }
  void add_label_ref(Position target, Position referrer, LabelRefKind kind) override {
    targets.push_back({target, referrer, kind});
  }
  struct Ref {
    Position target;
    Position referrer;
    LabelRefKind kind;
  };
  std::vector<Ref> targets;
};

struct SiteLog {
  struct Site {
    std::uint32_t value;
    Position site;
    Position value_at;
  };
  std::vector<Site> sites;
  static void record(void* context, std::uint32_t value, Position site, Position value_at) {
    static_cast<SiteLog*>(context)->sites.push_back({value, site, value_at});
  }
};

/// A line: a tab, at most 79 characters, printable ASCII, one line feed at its end.
void check_line(const char* text, std::uint32_t length, std::string_view where) {
  const void* nul = std::memchr(text, 0, kLineTextSize);
  check(nul != nullptr, "line text without its NUL", where);
  const std::string line(text, static_cast<const char*>(nul));
  check(length >= 1 && length <= kMaxInstructionLength, "length outside 1..12", where);
  check(!line.empty() && line.size() <= 79, "line longer than 79 characters", line);
  check(line.front() == '\t', "line does not start with a tab", line);
  check(line.back() == '\n', "line does not end with a line feed", line);
  for (std::size_t i = 1; i + 1 < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    check(c >= 0x20 && c < 0x7F, "control or 8-bit character inside a line", line);
  }
}

/// Decodes at `position` both ways and checks what came out.
void decode_at(CodeBytes code, Position position) {
  const std::string where = "decode at position " + std::to_string(position);

  SiteLog sites;
  DecoderState state;
  state.data_ref_hook = {&SiteLog::record, &sites};
  RecordingSink sink;
  char text[kLineTextSize];
  std::memset(text, 0x7F, sizeof text);
  const std::uint32_t length = decode_step(state, sink, code, position, text);
  const std::int32_t displacement = state.instruction.branch_displacement;
  check_line(text, length, where);
  for (const SiteLog::Site& s : sites.sites) {
    check(s.site >= position && s.site < position + length,
          "data-reference site outside the instruction", where);
    check(s.value_at >= s.site && s.value_at + 4 <= position + length,
          "data-reference value outside the instruction", where);
    check(load32(code.data + s.value_at) == s.value, "data-reference value not at its place",
          where);
  }
  for (const RecordingSink::Ref& ref : sink.targets) {
    check(ref.referrer == position, "label reference from another instruction", where);
    check(ref.target == position + length + static_cast<std::uint32_t>(displacement),
          "label reference target is not the end of the instruction plus its displacement", where);
  }
  check(sink.targets.size() <= 1, "more than one label reference from one instruction", where);
  const std::uint32_t flow = state.DecodeFlags & (DF_CONDITIONAL | DF_FLOW_END);
  check(flow != (DF_CONDITIONAL | DF_FLOW_END), "a conditional flow end", where);

  // The record of the same decode.
  const DecodedInstruction& record = state.instruction;
  check(record.position == position && record.length == length, "record of another decode", where);
  check((record.flow == FlowKind::ConditionalJump) == (flow == DF_CONDITIONAL),
        "flow kind and the conditional bit disagree", where);
  const bool ends = record.flow == FlowKind::IndirectOrFarJump ||
                    record.flow == FlowKind::IndirectOrFarCall || record.flow == FlowKind::Return;
  check(ends == (flow == DF_FLOW_END), "flow kind and the flow-end bit disagree", where);
  for (const RecordingSink::Ref& ref : sink.targets) {
    check(ref.target == record.target, "label reference to another target than the record's",
          where);
  }
  if (record.has_memory && record.memory.displacement_size != 0) {
    check(record.memory.displacement_offset + record.memory.displacement_size <= length,
          "displacement outside the instruction", where);
  }
  for (std::uint32_t i = 0; i < record.immediate_count && i < 2; ++i) {
    check(record.immediates[i].offset + record.immediates[i].size <= length,
          "immediate outside the instruction", where);
  }

  // The general entry point alone, as for a byte that no control transfer takes.
  DecoderState plain;
  char plain_text[kLineTextSize];
  const std::uint32_t plain_length = decode_instruction(plain, code, position, plain_text);
  check_line(plain_text, plain_length, where);

  // Decoding is a pure function of the bytes.
  DecoderState again;
  char again_text[kLineTextSize];
  const std::uint32_t again_length = decode_instruction(again, code, position, again_text);
  check(again_length == plain_length && std::strcmp(again_text, plain_text) == 0 &&
            again.DecodeFlags == plain.DecodeFlags,
        "two decodes of the same bytes differ", where);
}

}  // namespace
}  // namespace zentrik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zentrik;
  if (size == 0) return 0;
  if (size > kMaxInstructionLength) size = kMaxInstructionLength;
  const auto n = static_cast<std::uint32_t>(size);

  // The image as the loader keeps it: n bytes, then exactly the promised padding.
  auto padded = std::make_unique<std::uint8_t[]>(n + kDecodePadding);
  std::memcpy(padded.get(), data, n);
  std::memset(padded.get() + n, 0, kDecodePadding);
  for (Position p = 0; p < n; ++p) fuzz::decode_at({padded.get(), n}, p);

  // Exactly the 12 bytes a decode may look at, and nothing after them.
  auto window = std::make_unique<std::uint8_t[]>(kMaxInstructionLength);
  std::memset(window.get(), 0, kMaxInstructionLength);
  std::memcpy(window.get(), data, n);
  fuzz::decode_at({window.get(), kMaxInstructionLength}, 0);
  return 0;
}

// Jumps, calls and loops: decoded apart because they name their target with a label, record a
// label reference on it and tell the tracer how the flow goes on.
#pragma once

#include <cstdint>

#include "decoder/decoder.h"

namespace zentrik {

/// What made a label reference.
enum LabelRefKind : std::uint8_t {
  RefCall = 1,      ///< direct near CALL
  RefCondJump = 2,  ///< conditional jump, short or near, or JECXZ
  RefJump = 4,      ///< direct JMP, short or near
  RefDataCode = 8,  ///< a data reference traced as code
  RefLoop = 16,     ///< LOOP, LOOPZ, LOOPNZ
};

/// Where the control-transfer decoders send what they learn besides the text: the address a
/// target position shows as, and the label reference from the instruction to its target.
class BranchSink {
public:
  virtual ~BranchSink() = default;
  virtual std::uint32_t position_to_va(Position position) = 0;
  virtual void add_label_ref(Position target, Position referrer, LabelRefKind kind) = 0;
};

/// For decodes that want the line or the decoded facts alone: a target shows as its position
/// (a file offset of raw bytes) and no reference is recorded.
class DiscardingBranchSink final : public BranchSink {
public:
  std::uint32_t position_to_va(Position position) override { return position; }
  void add_label_ref(Position, Position, LabelRefKind) override {}
};

/// Each entry point either recognises the unprefixed instruction at `position`, writes its line,
/// stores the signed displacement of a direct form (0 for indirect and far forms) and returns its
/// length, or returns 0 and changes nothing. Target positions wrap modulo 2^32.
std::uint32_t decode_jump(DecoderState& state, BranchSink& sink, CodeBytes code, Position position,
                          char* text, std::int32_t& displacement);
std::uint32_t decode_call(DecoderState& state, BranchSink& sink, CodeBytes code, Position position,
                          char* text, std::int32_t& displacement);
std::uint32_t decode_loop(DecoderState& state, BranchSink& sink, CodeBytes code, Position position,
                          char* text, std::int32_t& displacement);

}  // namespace zentrik

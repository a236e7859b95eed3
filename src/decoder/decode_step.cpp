#include "decoder/decode_step.h"

namespace zentrik {

std::uint32_t decode_step(DecoderState& state, BranchSink& sink, CodeBytes code, Position position,
                          char* text, std::int32_t& displacement, bool& branches) {
  state.DecodeFlags = 0;
  displacement = 0;
  branches = false;
  if (const std::uint32_t n = decode_jump(state, sink, code, position, text, displacement)) {
    branches = (state.DecodeFlags & DF_CONDITIONAL) != 0;
    return n;
  }
  if (const std::uint32_t n = decode_call(state, sink, code, position, text, displacement)) {
    branches = true;
    return n;
  }
  if (const std::uint32_t n = decode_loop(state, sink, code, position, text, displacement)) {
    branches = true;
    return n;
  }
  return decode_instruction(state, code, position, text);
}

std::uint32_t decode_step(DecoderState& state, BranchSink& sink, CodeBytes code, Position position,
                          char* text, std::int32_t& displacement) {
  bool branches;
  return decode_step(state, sink, code, position, text, displacement, branches);
}

}  // namespace zentrik

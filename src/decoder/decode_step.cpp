/*
 * Tries the decoders in turn on one position: 0 passes it on, and decode_instruction, which falls
 * back to a one-byte "DB" line, ends the chain.
 */
#include "decoder/decode_step.h"

namespace zentrik {

std::uint32_t decode_step(DecoderState& state, BranchSink& sink, CodeBytes code, Position position,
                          char* text) {
  // Flags left from the previous step would otherwise still stand during the first three calls;
  // decode_instruction resets them itself through read_prefix.
  state.DecodeFlags = 0;
  std::int32_t displacement = 0;
  if (const std::uint32_t n = decode_jump(state, sink, code, position, text, displacement))
    return n;
  if (const std::uint32_t n = decode_call(state, sink, code, position, text, displacement))
    return n;
  if (const std::uint32_t n = decode_loop(state, sink, code, position, text, displacement))
    return n;
  return decode_instruction(state, code, position, text);
}

}  // namespace zentrik

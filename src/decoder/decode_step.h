// One step of decoding as the tracer takes it: the control-transfer decoders first, then the
// general entry point.
#pragma once

#include <cstdint>

#include "decoder/control_transfer.h"

namespace zentrik {

/// Clears DecodeFlags, offers `position` to decode_jump, decode_call and decode_loop in that order
/// and, when none takes it, to decode_instruction. Returns the length (1 to 12); state.instruction
/// is then the record of the instruction (started by the entry point that took it): its flow, and
/// for a direct transfer its displacement and target.
std::uint32_t decode_step(DecoderState& state, BranchSink& sink, CodeBytes code, Position position,
                          char* text);

}  // namespace zentrik

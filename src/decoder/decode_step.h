// One step of decoding as the tracer takes it: the control-transfer decoders first, then the
// general entry point.
#pragma once

#include <cstdint>

#include "decoder/control_transfer.h"

namespace zentrik {

/// Clears DecodeFlags, offers `position` to decode_jump, decode_call and decode_loop in that order
/// and, when none takes it, to decode_instruction. Returns the length (1 to 12) and stores the
/// displacement of a direct transfer (0 otherwise); DecodeFlags then holds the flow bits, and
/// state.instruction the record of the instruction (started by the entry point that took it).
std::uint32_t decode_step(DecoderState& state, BranchSink& sink, CodeBytes code, Position position,
                          char* text, std::int32_t& displacement);

/// As above; `branches` tells whether the instruction is a conditional jump, a call or a loop,
/// whose target the tracer follows first before it goes on after the instruction. For every
/// other instruction the flow goes on at position + length + displacement (the target of a
/// direct JMP; the next instruction otherwise).
std::uint32_t decode_step(DecoderState& state, BranchSink& sink, CodeBytes code, Position position,
                          char* text, std::int32_t& displacement, bool& branches);

}  // namespace zentrik

// Where the traced code branches to code that was never traced: an endpoint, a target outside
// the image, or a flow the trace stopped before.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "database/workspace.h"

namespace zentrik {

/// The addresses of the direct jump, call and loop targets of the traced lines that no line
/// covers, and of the places where a line's flow runs on into code no line covers (the trace
/// stopped there: at a byte no instruction begins with, at an endpoint, at the image's end),
/// ascending and each once. Read from the decoder's facts about each line's bytes.
/// `table_jumps`, when given, receives every JMP DWORD PTR [idx*4+table] (the form of a switch's
/// jump) for which no switch table was recorded: its address and displacement.
std::vector<std::uint32_t> untraced_branch_targets(
    const Workspace& ws,
    std::vector<std::pair<std::uint32_t, std::uint32_t>>* table_jumps = nullptr);

/// Whether the flow runs on into the next instruction after this one (all but jumps, returns,
/// HLT and an undecodable byte).
bool runs_on(const DecodedInstruction& decoded);

}  // namespace zentrik

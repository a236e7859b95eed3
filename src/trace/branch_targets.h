// Where the traced code branches to code that was never traced: an endpoint, a target outside
// the image, or a flow the trace stopped before.
#pragma once

#include <cstdint>
#include <vector>

#include "trace/workspace.h"

namespace zentrik {

/// The addresses of the direct jump, call and loop targets of the traced lines that no line
/// covers, ascending and each once. Read from the decoder's facts about each line's bytes.
std::vector<std::uint32_t> untraced_branch_targets(const Workspace& ws);

}  // namespace zentrik

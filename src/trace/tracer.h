// The tracer: follows the code from a start position the way it would run.
#pragma once

#include "base/log_sink.h"
#include "database/workspace.h"

namespace zentrik {

/// Decodes from `start` into the disassembly list: into the targets of conditional jumps, calls
/// and loops (each target's whole flow first), across direct jumps, stopping at returns, indirect
/// and far jumps, code already traced and endpoints. A flow that leaves the image stops there with
/// one log line. Stops at the addresses in the workspace's endpoint list. A switch table found on
/// the way whose bytes were traced as code before is taken back out of the listing at the end
/// (see untrace_tables).
void trace(Workspace& ws, LogSink& log, Position start);

/// True when the address of `position` is one of the endpoints.
bool is_endpoint(const Workspace& ws, Position position);

}  // namespace zentrik

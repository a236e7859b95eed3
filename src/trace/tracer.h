// The tracer: follows the code from a start position the way it would run.
#pragma once

#include "trace/workspace.h"
#include "ui/control_port.h"

namespace zentrik {

/// Decodes from `start` into the disassembly list: into the targets of conditional jumps, calls
/// and loops (each target's whole flow first), across direct jumps, stopping at returns, indirect
/// and far jumps, code already traced and endpoints. A flow that leaves the image stops there with
/// one log line.
void trace(Workspace& ws, ControlPort& port, Position start);

/// Rebuilds the endpoint list from the Endpoints list box, in its order.
void load_endpoints(Workspace& ws, ControlPort& port);

/// True when the address of `position` is one of the endpoints.
bool is_endpoint(const Workspace& ws, Position position);

}  // namespace zentrik

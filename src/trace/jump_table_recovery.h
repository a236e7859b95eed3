// Recovering a switch's table while code is traced.
#pragma once

#include <span>

#include "base/log_sink.h"
#include "database/workspace.h"

namespace zentrik {

/// Called by the tracer for an indirect JMP. `flow` is the instructions that ran straight to it,
/// oldest first, the jump last. When the jump goes through a switch table of the image (see
/// match_jump_site): sizes the table by its range check, or else by how far its entries look
/// like code addresses (and says so; in the two-level form the index bytes are then those that
/// number one of those entries); records it; makes its data references processed dword and
/// byte arrays whose referring lines name their labels; gives every entry's target a label
/// reference from the table; logs one line per table. Returns the recorded table, or nullptr.
const JumpTable* recover_jump_table(Workspace& ws, LogSink& log,
                                    std::span<const DecodedInstruction> flow);

/// Widens the one-level switch table of the jump at `site` to `entries` entries, as a run showed it
/// reach: the entries are read from the image (each must be a code address), their targets get a
/// label reference from the table, and the table's data reference becomes that many dwords. The
/// bound is no longer a guess. False, changing nothing, when the table cannot hold them.
bool extend_jump_table(Workspace& ws, LogSink& log, Position site, std::uint32_t entries);

/// Reads back a table whose place and sizes are known (a project being reopened): the entries
/// from the image. False when they do not lie in the image.
bool read_jump_table(const Workspace& ws, JumpTable& table, std::uint32_t entry_count,
                     std::uint32_t index_count);

}  // namespace zentrik

// Taking back the lines that a trace made over a switch table before the jump through it was
// found.
#pragma once

#include <cstddef>

#include "base/log_sink.h"
#include "database/workspace.h"

namespace zentrik {

/// For the tables ws.jump_tables.tables()[first_table...]: an earlier trace, or a code reference
/// that processing traced, may have run into a table's bytes before the switch was found, and
/// decoded them as instructions. Those lines are taken out of the listing with what they made:
/// the label references they hold are placed again (on a line that still holds their target, or
/// pending), the ones they made as branches are dropped, and so are the data-reference sites
/// inside them (a reference named only there is set to Ignore, and stays in its place in the
/// list). The table's own references to its
/// cases stay. The lines that flows from those instructions reached elsewhere are code of their
/// own and stay. One log line per table that had such lines. Does nothing (and costs a bit test
/// per table byte) when no table byte is traced.
void untrace_tables(Workspace& ws, LogSink& log, std::size_t first_table);

}  // namespace zentrik

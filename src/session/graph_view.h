// A routine's graph as the front ends show it: drawn for the dialog's graph window and SVG files
// (a graph too big to lay out is refused, the same way for both), or written as Graphviz DOT.
#pragma once

#include <string>
#include <string_view>

#include "base/text_sink.h"
#include "output/graph_drawing.h"
#include "output/graph_writer.h"
#include "session/session.h"

namespace zentrik {

/// Lays out `graph`, a graph of the session's listing, with its boxes' text sized by `metrics`
/// and `identifier` above the start line. A graph of more than kMaxDrawnBlocks blocks is not
/// drawn: false, with `refusal` the message that says so.
bool draw_routine_graph(const Session& session, const FlowGraph& graph, std::string_view identifier,
                        GraphDrawing& drawing, std::string& refusal,
                        const TextMetrics& metrics = {});

/// Writes `graph` in DOT (see write_graph_dot); any size is written.
void write_routine_dot(const Session& session, const FlowGraph& graph, std::string_view identifier,
                       TextSink& out);

}  // namespace zentrik

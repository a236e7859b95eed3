// A routine's graph as a file: Graphviz DOT (boxes, texts and coloured edges, for dot to lay out)
// or SVG drawn from our own layout, with the boxes, texts and colours of the dialog's view.
#pragma once

#include <string_view>

#include "base/text_sink.h"
#include "output/graph_drawing.h"

namespace zentrik {

/// The colour of an edge kind as "#RRGGBB": taken green, not taken red, unconditional blue,
/// fall-through grey, case orange.
const char* edge_colour(EdgeKind kind);

/// Writes the graph in DOT. Blocks are nodes "bN" labelled with their rows, left-justified; an
/// edge to code outside the graph goes to a plain node named by the target's address.
void write_graph_dot(const Workspace& ws, const FlowGraph& graph, std::string_view identifier,
                     TextSink& out);

/// Writes the drawing as a standalone SVG document; `metrics` must be the ones it was drawn with.
void write_graph_svg(const GraphDrawing& drawing, TextSink& out, const TextMetrics& metrics = {});

}  // namespace zentrik

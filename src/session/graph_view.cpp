/*
 * Hands a routine's flow graph to the layout or to the DOT writer, and holds back from the layout
 * a graph of too many blocks.
 */
#include "session/graph_view.h"

#include "base/hex.h"
#include "base/messages.h"

namespace zentrik {

bool draw_routine_graph(const Session& session, const FlowGraph& graph, std::string_view identifier,
                        GraphDrawing& drawing, std::string& refusal, const TextMetrics& metrics) {
  // Both outputs are cleared before the size test, so a refused graph leaves no old drawing
  // behind.
  drawing = {};
  refusal.clear();
  if (graph.blocks.size() > kMaxDrawnBlocks) {
    refusal = string_format(msg::kGraphTooBig, static_cast<unsigned>(graph.blocks.size()),
                            static_cast<unsigned>(kMaxDrawnBlocks));
    return false;
  }
  drawing = draw_flow_graph(session.workspace(), graph, identifier, metrics);
  return true;
}

void write_routine_dot(const Session& session, const FlowGraph& graph, std::string_view identifier,
                       TextSink& out) {
  write_graph_dot(session.workspace(), graph, identifier, out);
}

}  // namespace zentrik

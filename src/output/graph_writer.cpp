/*
 * Builds a complete DOT or SVG document in one string and hands it to the sink in a single write
 * at the end. The DOT writer walks the blocks and edges of the flow graph and leaves all placement
 * to Graphviz. The SVG writer computes no layout: it prints the boxes and arrow points of a
 * finished drawing, in painting order. Both take their edge colours from the same function, and
 * each has its own escaping for text that comes from the listing.
 */
#include "output/graph_writer.h"

#include <set>
#include <string>

#include "base/hex.h"

namespace zentrik {

const char* edge_colour(EdgeKind kind) {
  switch (kind) {
    case EdgeKind::Taken: return "#1E9E3A";
    case EdgeKind::NotTaken: return "#D23232";
    case EdgeKind::Unconditional: return "#2A5FD0";
    case EdgeKind::FallThrough: return "#808080";
    case EdgeKind::Case: return "#C87800";
  }
  // Reached only by a value that is none of the enumerators above.
  return "#808080";
}

namespace {

// One arrow marker is defined per entry, so a kind left out here would have polylines that refer
// to a marker the SVG does not define.
constexpr EdgeKind kAllKinds[] = {EdgeKind::Taken, EdgeKind::NotTaken, EdgeKind::Unconditional,
                                  EdgeKind::FallThrough, EdgeKind::Case};

/// Text inside a DOT string: quotes and backslashes escaped.
void append_dot_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    // The row ends "\l" must be added after this call, or their backslash would be doubled.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
}

/// Text inside XML: markup characters as entities, bytes above 7Fh as the Latin-1 characters
/// they are.
void append_xml_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    // Where plain char is signed, bytes from 80h up are negative and would pass the test for
    // control characters below.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // XML 1.0 does not allow most control characters, not even as character references, so a
        // blank takes their place.
        if (byte < 0x20) {
          out += ' ';
        } else if (byte >= 0x80) {
          // The document is declared UTF-8, where such a byte alone would be malformed; E9h is
          // written "&#xE9;".
          out += string_format("&#x%X;", byte);
        } else {
          out += c;
        }
    }
  }
}

std::string number(double value) { return string_format("%.1f", value); }

}  // namespace

void write_graph_dot(const Workspace& ws, const FlowGraph& graph, std::string_view identifier,
                     TextSink& out) {
  std::string s;
  s += "digraph \"LOC_";
  append_hex8(s, ws.position_to_va(graph.entry));
  s += "\" {\n";
  s += "  node [shape=box, fontname=\"Courier\", fontsize=10];\n";
  s += "  edge [penwidth=1.5];\n";
  for (std::uint32_t b = 0; b < graph.blocks.size(); ++b) {
    s += string_format("  b%u [label=\"", b);
    for (const std::string& row : block_rows(ws, graph.blocks[b], identifier)) {
      append_dot_escaped(s, row);
      // Graphviz reads "\l" as the end of a left-justified line.
      s += "\\l";
    }
    s += "\"];\n";
  }
  std::string outside;  // a node for each target outside the graph, written after the edges
  std::set<std::uint32_t> outside_named;
  for (const FlowEdge& e : graph.edges) {
    s += string_format("  b%u -> ", e.from);
    if (e.to == kNoBlock) {
      const std::uint32_t va = ws.position_to_va(e.target);
      // Several edges may lead to the same outside address; the set lets only the first of them
      // define the node.
      if (outside_named.insert(va).second) {
        outside += string_format("  x%08X [shape=plaintext, label=\"%08X\"];\n", va, va);
      }
      s += string_format("x%08X", va);
    } else {
      s += string_format("b%u", e.to);
    }
    s += string_format(" [color=\"%s\"", edge_colour(e.kind));
    if (e.kind == EdgeKind::Case) {
      s += ", label=\"";
      append_dot_escaped(s, case_label(e));
      s += "\", fontcolor=\"";
      s += edge_colour(e.kind);
      s += '"';
    }
    s += "];\n";
  }
  s += outside;
  s += "}\n";
  out.write(s);
}

void write_graph_svg(const GraphDrawing& drawing, TextSink& out, const TextMetrics& metrics) {
  std::string s;
  const std::string w = number(drawing.width);
  const std::string h = number(drawing.height);
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
       "\" viewBox=\"0 0 " + w + " " + h + "\">\n";
  s += "<defs>\n";
  for (EdgeKind kind : kAllKinds) {
    s += string_format(
        "<marker id=\"arrow-%s\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"7\" "
        "markerHeight=\"7\" orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" "
        "fill=\"%s\"/></marker>\n",
        edge_kind_name(kind), edge_colour(kind));
  }
  s += "</defs>\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
  // The font is a little smaller than the row: a line height of 16 gives 13.6.
  const std::string font_size = number(metrics.line_height * 0.85);
  for (const GraphBox& box : drawing.boxes) {
    s += string_format("<g id=\"block-%u\">\n", box.block);
    s += "<rect x=\"" + number(box.x) + "\" y=\"" + number(box.y) + "\" width=\"" +
         number(box.width) + "\" height=\"" + number(box.height) +
         "\" fill=\"#FFFDF0\" stroke=\"#404040\"/>\n";
    // Without xml:space="preserve", runs of blanks would collapse and the columns of a row would
    // shift.
    s += "<text font-family=\"DejaVu Sans Mono, Courier New, monospace\" font-size=\"" + font_size +
         "\" xml:space=\"preserve\" fill=\"#000000\">\n";
    for (std::size_t i = 0; i < box.rows.size(); ++i) {
      // The y of SVG text is its baseline, not its top, hence 0.8 of a row down. With box.y 100,
      // padding 6 and line height 16, row 0 stands at 118.8 and row 1 at 134.8.
      const double baseline =
          box.y + metrics.padding + metrics.line_height * (static_cast<double>(i) + 0.8);
      s += "<tspan x=\"" + number(box.x + metrics.padding) + "\" y=\"" + number(baseline) + "\">";
      append_xml_escaped(s, box.rows[i]);
      s += "</tspan>\n";
    }
    s += "</text>\n</g>\n";
  }
  // SVG paints in document order, so arrows written after the boxes lie on top of them.
  for (const GraphArrow& arrow : drawing.arrows) {
    s += string_format(
        "<polyline class=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" "
        "marker-end=\"url(#arrow-%s)\" points=\"",
        edge_kind_name(arrow.kind), edge_colour(arrow.kind), edge_kind_name(arrow.kind));
    for (std::size_t i = 0; i < arrow.points.size(); ++i) {
      if (i != 0) s += ' ';
      s += number(arrow.points[i].x) + "," + number(arrow.points[i].y);
    }
    s += "\"/>\n";
    // The label sits just right of and above the arrow's last point, since y grows downwards.
    if (!arrow.label.empty() && arrow.points.size() >= 2) {
      const LayoutPoint& end = arrow.points.back();
      s += "<text font-family=\"DejaVu Sans, sans-serif\" font-size=\"" + font_size + "\" fill=\"" +
           edge_colour(arrow.kind) + "\" x=\"" + number(end.x + 3) + "\" y=\"" + number(end.y - 4) +
           "\">";
      append_xml_escaped(s, arrow.label);
      s += "</text>\n";
    }
  }
  s += "</svg>\n";
  out.write(s);
}

}  // namespace zentrik

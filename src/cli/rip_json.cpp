/*
 * Turns the state of a shaped session into one JSON text. rip_json reads the facts from a const
 * Session section by section, and helpers build the nested objects for choices, the graph and the
 * summary. The JSON type keeps keys in insertion order, so the order of the assignments is the
 * order of the output. Addresses go out as hex strings, and a Position is first turned into an
 * address by the session.
 */
#include "cli/rip_json.h"

#include <nlohmann/json.hpp>

#include <set>

#include "cli/cli_support.h"
#include "base/hex.h"

namespace zentrik::cli {

namespace {

using Json = nlohmann::ordered_json;

/// A data choice in the words of --choose: the kind, and the element count of an array.
Json choice_json(std::uint32_t flags) {
  Json j;
  static const std::pair<std::uint32_t, const char*> kinds[] = {
      {DataRefIgnore, "ignore"}, {DataRefCode, "code"}, {DataRefString, "string"},
      {DataRefByte, "byte"},     {DataRefWord, "word"}, {DataRefDword, "dword"}};
  // Set first so that the key exists, and leads the object, even when no kind bit is set.
  j["kind"] = nullptr;
  for (const auto& [bit, name] : kinds) {
    // The first match in table order wins: with both the ignore and the code bit set, the kind is
    // "ignore".
    if ((flags & bit) != 0) {
      j["kind"] = name;
      break;
    }
  }
  // Comes after the loop in order to override it: flags with both DataRefDword and DataRefImport
  // give "import", not "dword".
  if ((flags & DataRefImport) != 0) j["kind"] = "import";
  // Without the array bit the key is absent, so a single dword is {"kind": "dword"} and an array
  // of 8 adds "count": 8.
  if ((flags & DataRefArray) != 0) j["count"] = data_ref_count(flags);
  return j;
}

/// A routine's graph: its start, its blocks (start, end, line addresses, calls) and its edges
/// (block indices, target address, kind, case numbers).
Json graph_json(const Session& s, const FlowGraph& graph) {
  const auto va = [&s](Position p) { return hex8(s.position_address(p)); };
  Json g;
  g["routine"] = va(graph.entry);
  Json blocks = Json::array();
  // The blocks must be written in the graph's own order without skipping one, because the edges
  // refer to them by index.
  for (const FlowBlock& b : graph.blocks) {
    Json block;
    block["start"] = va(b.start);
    block["end"] = va(b.end);
    Json lines = Json::array();
    for (LineId id : b.lines) lines.push_back(hex8(s.line_address(id)));
    block["lines"] = std::move(lines);
    Json calls = Json::array();
    for (const BlockCall& c : b.calls) {
      calls.push_back({{"site", va(c.site)}, {"target", va(c.target)}});
    }
    block["calls"] = std::move(calls);
    blocks.push_back(std::move(block));
  }
  g["blocks"] = std::move(blocks);
  Json edges = Json::array();
  for (const FlowEdge& e : graph.edges) {
    Json edge;
    edge["from"] = e.from;
    // An edge that leads to no block of this graph has null here; its "target" still tells the
    // address it goes to.
    edge["to"] = e.to == kNoBlock ? Json(nullptr) : Json(e.to);
    edge["target"] = va(e.target);
    edge["kind"] = edge_kind_name(e.kind);
    // Other kinds of edge have no "cases" key at all, rather than an empty list.
    if (e.kind == EdgeKind::Case) edge["cases"] = e.cases;
    edges.push_back(std::move(edge));
  }
  g["edges"] = std::move(edges);
  return g;
}

}  // namespace

std::string rip_json(const Session& session, const std::string& file,
                     std::optional<std::uint32_t> start, const std::string& log,
                     std::optional<std::uint32_t> routine) {
  const auto va = [&session](Position p) { return hex8(session.position_address(p)); };
  const Session::ImageFacts image = session.image_facts();
  Json j;
  // This reference may be used only until the next key is added to j: ordered_json stores its
  // members in a vector, and growing it can move them.
  Json& input = j["input"];
  input["file"] = file;
  input["format"] = image.pe ? "pe" : "raw";
  input["size"] = image.size;
  // For raw input these keys are left out, not set to null. "sections" and "imports" are counts.
  if (image.pe) {
    input["image_base"] = hex8(image.image_base);
    input["entry_point"] = hex8(image.entry_point);
    input["sections"] = image.sections.size();
    input["imports"] = image.imports.size();
  }
  j["start"] = start ? Json(hex8(*start)) : Json(nullptr);
  j["identifier"] = session.identifier();

  Json lines = Json::array();
  for (const Session::LineFacts& l : session.line_facts()) {
    Json line;
    line["address"] = hex8(l.address);
    std::string bytes;
    // Two digits for each byte keep the string divisible into pairs: 55 8B 0C becomes "558B0C",
    // where a plain %X would lose the zero.
    for (std::uint8_t byte : l.bytes) bytes += string_format("%02X", byte);
    line["bytes"] = bytes;
    line["text"] = l.text;
    line["start"] = l.start;
    line["label"] = l.labelled ? Json("LOC_" + hex8(l.address)) : Json(nullptr);
    Json referrers = Json::array();
    for (std::uint32_t referrer : l.referrers) referrers.push_back(hex8(referrer));
    line["referrers"] = referrers;
    lines.push_back(std::move(line));
  }
  j["lines"] = std::move(lines);

  Json refs = Json::array();
  // Gathered while the references are written, then used below to pick out the imports the code
  // refers to.
  std::set<std::uint32_t> import_slots;
  for (const DataRef& ref : session.data_refs()) {
    Json r;
    r["address"] = hex8(ref.va);
    // `guess` and `flags` are separate sets of the same bits, so a reader can compare the first
    // guess with the choice now in force.
    r["guess"] = choice_json(ref.guess);
    r["reason"] = guess_reason_name(ref.reason);
    r["choice"] = choice_json(ref.flags);
    r["processed"] = (ref.flags & DataRefDone) != 0;
    Json sites = Json::array();
    for (const DataRefSite& site : ref.sites) sites.push_back(va(site.position));
    r["sites"] = std::move(sites);
    refs.push_back(std::move(r));
    if ((ref.flags & DataRefImport) != 0) import_slots.insert(ref.va);
  }
  j["data_references"] = std::move(refs);

  Json imports = Json::array();
  for (const ImportEntry& entry : image.imports) {
    // The loop walks the image's import list, so the result follows that order and not the order
    // of use in the code.
    if (!import_slots.contains(entry.iat_va)) continue;
    imports.push_back({{"slot", hex8(entry.iat_va)}, {"name", entry.name}});
  }
  j["imports_used"] = std::move(imports);

  // Switch tables: each entry's target in table order, and in the two-level form the entry
  // number of each case.
  Json tables = Json::array();
  for (const JumpTable& table : session.switch_tables()) {
    Json t;
    t["site"] = va(table.site);
    t["table"] = va(table.table);
    Json entries = Json::array();
    for (Position target : table.targets) entries.push_back(va(target));
    t["entries"] = std::move(entries);
    // With an index table, index [0, 1, 0] sends cases 0 and 2 to entries[0] and case 1 to
    // entries[1]. Without one, "index_table" is null and "index" is absent.
    if (table.index_table) {
      t["index_table"] = va(*table.index_table);
      t["index"] = table.index;
    } else {
      t["index_table"] = nullptr;
    }
    t["bound_guessed"] = table.bound_guessed;
    tables.push_back(std::move(t));
  }
  j["jump_tables"] = std::move(tables);

  const Session::Summary summary = session.summary();
  Json untraced = Json::array();
  for (std::uint32_t va : summary.untraced_targets) untraced.push_back(hex8(va));
  j["untraced_targets"] = std::move(untraced);
  j["summary"] = summary_json(summary);

  Json routines = Json::array();
  for (std::uint32_t va : session.routines()) routines.push_back(hex8(va));
  j["routines"] = std::move(routines);
  FlowGraph graph;
  // The && keeps an empty `routine` from being dereferenced, and routine_graph fills `graph`
  // before graph_json reads it. An address where no graph can be made gives null, not an error.
  j["graph"] = routine && session.routine_graph(*routine, graph) ? graph_json(session, graph)
                                                                 : Json(nullptr);
  j["log"] = log;
  return j.dump(2) + "\n";
}

// Gives other source files access to choice_json, which is local to this one.
nlohmann::ordered_json data_choice_json(std::uint32_t flags) { return choice_json(flags); }

nlohmann::ordered_json summary_json(const Session::Summary& summary) {
  Json left;
  // Only the number goes here, as rip_json writes the addresses themselves under its own
  // "untraced_targets" key.
  left["untraced_targets"] = summary.untraced_targets.size();
  left["unprocessed_references"] = summary.unprocessed_refs.size();
  left["guessed_table_bounds"] = summary.guessed_tables;
  left["instructions_as_bytes"] = summary.instructions_as_bytes;
  const auto addresses = [](const std::vector<std::uint32_t>& list) {
    // Starting from an explicit array makes an empty list come out as [] instead of null.
    Json a = Json::array();
    for (std::uint32_t va : list) a.push_back(hex8(va));
    return a;
  };
  left["unread_jump_tables"] = addresses(summary.unresolved.unread_tables);
  left["relocated_outside_sections"] = addresses(summary.unresolved.relocated_outside);
  left["unplaced_references"] = addresses(summary.unresolved.unplaced_refs);
  left["items_cut_short"] = addresses(summary.unresolved.cut_items);
  return left;
}

}  // namespace zentrik::cli

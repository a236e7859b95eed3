#include "trace/table_untrace.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/messages.h"

namespace zentrik {

namespace {

/// A line that stays, as the listing holds it.
struct KeptLine {
  Position address = 0;
  std::uint8_t length = 0;
  std::string text;
  std::vector<LabelRef> refs;
  bool start = false;  ///< the routine's start line
};

}  // namespace

void untrace_tables(Workspace& ws, LogSink& log, std::size_t first_table) {
  const std::vector<JumpTable>& tables = ws.jump_tables.tables();
  // The bytes of each table: the dword table, and the byte index table.
  struct Span {
    Position from = 0;
    Position to = 0;
    std::size_t table = 0;
  };
  std::vector<Span> spans;
  bool traced = false;
  for (std::size_t i = first_table; i < tables.size(); ++i) {
    const JumpTable& t = tables[i];
    spans.push_back({t.table, static_cast<Position>(t.table + 4 * t.targets.size()), i});
    if (t.index_table) {
      spans.push_back({*t.index_table, static_cast<Position>(*t.index_table + t.index.size()), i});
    }
  }
  for (const Span& span : spans) {
    for (Position p = span.from; p < span.to && !traced; ++p) traced = ws.disasm.is_traced(p);
  }
  if (!traced) return;

  DisasmList& list = ws.disasm;
  std::vector<KeptLine> kept;
  std::vector<LabelRef> loose;                       // references to place again
  std::map<Position, Position> dropped;              // line address -> end
  std::map<std::size_t, unsigned> dropped_of_table;  // table index -> lines over it
  list.for_each_line([&](LineId id) {
    const DisasmLine& line = list.line(id);
    const Position end = line.address + line.length;
    bool over = false;
    for (const Span& span : spans) {
      if (line.address < span.to && span.from < end) {
        ++dropped_of_table[span.table];
        over = true;
        break;
      }
    }
    if (over) {
      Position& to = dropped[line.address];
      to = std::max(to, end);
      list.for_each_ref(id, [&](const LabelRef& ref) { loose.push_back(ref); });
      return;
    }
    KeptLine k;
    k.address = line.address;
    k.length = line.length;
    const LineText text = list.text(id);
    k.text = std::string(text.view());
    list.for_each_ref(id, [&](const LabelRef& ref) { k.refs.push_back(ref); });
    k.start = id == list.trace_start_line;
    kept.push_back(std::move(k));
  });
  list.for_each_pending_ref([&](const LabelRef& ref) { loose.push_back(ref); });

  // A reference made by a dropped instruction: its referrer is the line's first byte. A table's
  // references to its cases start at the table too, and stay.
  const auto made_by_dropped = [&](const LabelRef& ref) {
    if (!dropped.contains(ref.referrer)) return false;
    return !(ref.kind == RefDataCode && ws.jump_tables.table_starting_at(ref.referrer) != nullptr);
  };
  const auto inside_dropped = [&](Position p) {
    auto it = dropped.upper_bound(p);
    if (it == dropped.begin()) return false;
    --it;
    return p < it->second;
  };

  list.reset(ws.input.image_size);
  for (const KeptLine& k : kept) {
    const LineId id = list.append_line(k.address);
    list.set_decoded(id, k.length, k.text);
    for (const LabelRef& ref : k.refs) {
      if (!made_by_dropped(ref)) list.append_ref_to_line(id, ref.target, ref.referrer, ref.kind);
    }
    if (k.start) list.trace_start_line = id;
  }
  for (const LabelRef& ref : loose) {
    if (!made_by_dropped(ref)) list.add_label_ref(ref.target, ref.referrer, ref.kind);
  }

  // The sites inside the dropped lines were never in the code. A reference named only there
  // keeps its sites (a reference always has one) but is set to Ignore, so that it is neither
  // written nor processed; the list keeps its order, which processing walks by index.
  for (DataRef& ref : ws.data_refs.refs()) {
    const std::size_t inside = static_cast<std::size_t>(
        std::count_if(ref.sites.begin(), ref.sites.end(),
                      [&](const DataRefSite& site) { return inside_dropped(site.position); }));
    if (inside == 0) continue;
    if (inside == ref.sites.size()) {
      ref.flags = DataRefIgnore | DataRefDone;
      continue;
    }
    std::erase_if(ref.sites,
                  [&](const DataRefSite& site) { return inside_dropped(site.position); });
    if (ref.cursor >= ref.sites.size()) ref.cursor = 0;
  }

  for (const auto& [table, lines] : dropped_of_table) {
    log_format(log, msg::kJumpTableWasTraced, ws.position_to_va(tables[table].table), lines);
  }
}

}  // namespace zentrik

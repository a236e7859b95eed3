#include "check/carried_spans.h"

#include <algorithm>

#include "trace/data_extents.h"
#include "trace/data_layout.h"

namespace zentrik {

std::uint32_t item_size(const Workspace& ws, Position position, std::uint32_t flags) {
  const std::optional<ItemExtent> extent = item_extent_at(ws, position, flags);
  return extent ? extent->size : 0;
}

std::vector<CarriedSpan> carried_spans(const Workspace& ws) {
  std::vector<CarriedSpan> spans;
  if (!ws.loaded()) return spans;
  const auto add = [&](Position start, std::uint64_t size, std::optional<std::uint32_t> reference) {
    if (size == 0 || start >= ws.input.image_size) return;
    const std::uint64_t end =
        std::min<std::uint64_t>(std::uint64_t{start} + size, ws.input.image_size);
    spans.push_back({start, static_cast<Position>(end), reference});
  };

  ws.disasm.for_each_line([&](LineId id) {
    const DisasmLine& line = ws.disasm.line(id);
    add(line.address, line.length, std::nullopt);
  });
  // The items of the processed references chosen as data, as the writers lay them out. The bytes
  // a module carries between items close to each other are left out: they keep a module running
  // where a choice is short, and a read there is still one past its item.
  for (const DataRef& ref : ws.data_refs.refs()) {
    const std::optional<Position> at = ws.va_to_position(ref.va);
    if (!at) continue;
    if ((ref.flags & DataRefImport) != 0) {
      add(*at, 4, ref.va);
    } else if ((ref.flags & DataRefDone) != 0 && has_dump_choice(ref)) {
      add(*at, lay_out_item(ws, ref).size, ref.va);
    }
  }
  for (const JumpTable& table : ws.jump_tables.tables()) {
    add(table.table, std::uint64_t{4} * table.targets.size(), ws.position_to_va(table.table));
    if (table.index_table) {
      add(*table.index_table, table.index.size(), ws.position_to_va(*table.index_table));
    }
  }
  std::stable_sort(spans.begin(), spans.end(),
                   [](const CarriedSpan& a, const CarriedSpan& b) { return a.start < b.start; });
  return spans;
}

}  // namespace zentrik

#include "check/carried_spans.h"

#include <algorithm>

namespace zentrik {

std::uint32_t item_size(const Workspace& ws, Position position, std::uint32_t flags) {
  if ((flags & (DataRefIgnore | DataRefCode | DataRefImport)) != 0) return 0;
  if (position >= ws.input.image_size) return 0;
  const std::uint32_t left = ws.input.image_size - position;
  if ((flags & DataRefString) != 0) {
    const std::uint8_t* bytes = ws.input.image.data() + position;
    const std::uint8_t* nul = std::find(bytes, bytes + left, std::uint8_t{0});
    return static_cast<std::uint32_t>(nul - bytes) + (nul != bytes + left ? 1u : 0u);
  }
  std::uint64_t element = 0;
  if ((flags & DataRefByte) != 0) element = 1;
  if ((flags & DataRefWord) != 0) element = 2;
  if ((flags & DataRefDword) != 0) element = 4;
  const std::uint64_t size = element * data_ref_count(flags);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, left));
}

std::vector<CarriedSpan> carried_spans(const Workspace& ws) {
  std::vector<CarriedSpan> spans;
  if (!ws.loaded()) return spans;
  const auto add = [&](Position start, std::uint64_t size, std::optional<std::uint32_t> reference) {
    if (size == 0 || start >= ws.input.image_size) return;
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{start} + size, ws.input.image_size);
    spans.push_back({start, static_cast<Position>(end), reference});
  };

  ws.disasm.for_each_line([&](LineId id) {
    const DisasmLine& line = ws.disasm.line(id);
    add(line.address, line.length, std::nullopt);
  });
  for (const DataRef& ref : ws.data_refs.refs()) {
    if ((ref.flags & DataRefDone) == 0 && (ref.flags & DataRefImport) == 0) continue;
    const std::optional<Position> at = ws.va_to_position(ref.va);
    if (!at) continue;
    if ((ref.flags & DataRefImport) != 0) {
      add(*at, 4, ref.va);
    } else {
      add(*at, item_size(ws, *at, ref.flags), ref.va);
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

#include "trace/unresolved.h"

#include <algorithm>

#include "base/le.h"
#include "trace/data_layout.h"
#include "trace/data_ref_processing.h"

namespace zentrik {

namespace {

void sort_unique(std::vector<std::uint32_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

Unresolved find_unresolved(const Workspace& ws,
                           std::span<const std::pair<std::uint32_t, std::uint32_t>> table_jumps) {
  Unresolved u;
  if (!ws.loaded() || !ws.is_pe()) return u;
  const auto outside = [&](std::uint32_t value) { return !ws.addresses.section_of(value); };
  // A relocated dword holds its address itself: where one lies in a traced line and its address
  // is in no section, the line keeps a number of the original.
  const std::vector<Position>& relocations = ws.input.relocations;
  for (const Position r : relocations) {
    if (!ws.disasm.is_traced(r) || std::uint64_t{r} + 4 > ws.input.image_size) continue;
    if (!outside(load32(ws.input.image.data() + r))) continue;
    const LineId line = ws.disasm.find_line_containing(r);
    if (line != kNoLine) {
      u.relocated_outside.push_back(ws.position_to_va(ws.disasm.line(line).address));
    }
  }
  // A table processed as data is carried (its entries as labels, where they are lines).
  for (const auto& [site, displacement] : table_jumps) {
    if (!label_defined(ws, displacement)) u.unread_tables.push_back(site);
  }
  for (const DataRef& ref : ws.data_refs.refs()) {
    if ((ref.flags & DataRefDone) == 0 || !has_dump_choice(ref)) continue;
    const LaidOutItem item = lay_out_item(ws, ref);
    if (item.cut) u.cut_items.push_back(ref.va);
    const std::optional<Position> p = ws.va_to_position(ref.va);
    if (!p) continue;
    for (const Position r : ws.input.relocations_within(*p, item.size)) {
      if (outside(load32(ws.input.image.data() + r))) {
        u.relocated_outside.push_back(ws.position_to_va(r));
      }
    }
  }
  u.unplaced_refs.assign(ws.unplaced_refs.begin(), ws.unplaced_refs.end());
  sort_unique(u.unread_tables);
  sort_unique(u.relocated_outside);
  sort_unique(u.cut_items);
  return u;
}

}  // namespace zentrik

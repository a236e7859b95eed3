#include "trace/unresolved.h"

#include <algorithm>

#include "base/le.h"
#include "decoder/decode_step.h"
#include "trace/data_layout.h"
#include "trace/data_ref_processing.h"

namespace zentrik {

namespace {

void sort_unique(std::vector<std::uint32_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

/// JMP DWORD PTR [idx*4+table]: the form of a switch's jump through its table.
bool jumps_through_table(const DecodedInstruction& d) {
  return d.flow == FlowKind::IndirectOrFarJump && !d.is_far && d.has_memory &&
         d.memory.base == kNoRegister && d.memory.index != kNoRegister && d.memory.scale == 4 &&
         d.memory.displacement_size == 4;
}

}  // namespace

Unresolved find_unresolved(const Workspace& ws) {
  Unresolved u;
  if (!ws.loaded() || !ws.is_pe()) return u;
  const CodeBytes code = ws.input.code();
  const auto outside = [&](std::uint32_t value) { return !ws.addresses.section_of(value); };
  ws.disasm.for_each_line([&](LineId id) {
    const DisasmLine& line = ws.disasm.line(id);
    DecoderState state;
    DiscardingBranchSink sink;
    char text[kLineTextSize];
    std::int32_t displacement = 0;
    decode_step(state, sink, code, line.address, text, displacement);
    const DecodedInstruction& d = state.instruction;
    const std::uint32_t va = ws.position_to_va(line.address);
    // A table processed as data is carried (its entries as labels, where they are lines).
    if (jumps_through_table(d) && ws.jump_table_at_site(line.address) == nullptr &&
        !label_defined(ws, d.memory.displacement)) {
      u.unread_tables.push_back(va);
    }
    const auto field = [&](std::uint8_t offset, std::uint8_t size, std::uint32_t value) {
      if (size == 4 && ws.input.is_relocated(line.address + offset) && outside(value)) {
        u.relocated_outside.push_back(va);
      }
    };
    if (d.has_memory) {
      field(d.memory.displacement_offset, d.memory.displacement_size, d.memory.displacement);
    }
    for (std::uint8_t i = 0; i < d.immediate_count; ++i) {
      field(d.immediates[i].offset, d.immediates[i].size, d.immediates[i].value);
    }
  });
  const std::vector<Position>& relocations = ws.input.relocations;
  for (const DataRef& ref : ws.data_refs.refs()) {
    if ((ref.flags & DataRefDone) == 0 || !has_dump_choice(ref)) continue;
    const LaidOutItem item = lay_out_item(ws, ref);
    if (item.cut) u.cut_items.push_back(ref.va);
    const std::optional<Position> p = ws.va_to_position(ref.va);
    if (!p) continue;
    for (auto it = std::lower_bound(relocations.begin(), relocations.end(), *p);
         it != relocations.end() && std::uint64_t{*it} + 4 <= std::uint64_t{*p} + item.size; ++it) {
      if (outside(load32(ws.input.image.data() + *it))) {
        u.relocated_outside.push_back(ws.position_to_va(*it));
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

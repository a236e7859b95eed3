/*
 * Merges the evidence of all reports into one plan, in two passes. The first gathers the entry
 * addresses and, for each reference, the furthest byte reached from it; the second turns each
 * reach into a longer switch table or a new data choice, or drops it. The workspace is read but
 * not changed. Ordered containers keep the results ascending by address and free of duplicates,
 * whatever the order of the reports.
 */
#include "check/adoption.h"

#include <algorithm>
#include <map>
#include <set>

#include "check/carried_spans.h"

namespace zentrik {

AdoptionPlan plan_adoption(const Workspace& ws, const std::vector<CheckReport>& reports) {
  AdoptionPlan plan;
  std::set<std::uint32_t> targets;
  std::map<std::uint32_t, std::uint64_t> reached;  // reference -> bytes from it to the end reached
  for (const CheckReport& report : reports) {
    for (const UntracedEntry& entry : report.untraced) {
      const std::optional<Position> at = ws.va_to_position(entry.address);
      if (at && *at < ws.input.image_size && !ws.disasm.is_traced(*at))
        targets.insert(entry.address);
    }
    for (const auto* list : {&report.outside_reads, &report.outside_writes}) {
      for (const OutsideAccess& access : *list) {
        // An access that ends below its reference would wrap the unsigned difference to a huge
        // reach.
        if (!access.reference || access.address < *access.reference) continue;
        const std::uint64_t end = std::uint64_t{access.address} + access.size - *access.reference;
        std::uint64_t& bytes = reached[*access.reference];
        bytes = std::max(bytes, end);
      }
    }
  }
  plan.trace_from.assign(targets.begin(), targets.end());

  for (const auto& [va, bytes] : reached) {
    const DataRef* ref = ws.data_refs.find(va);
    const std::optional<Position> at = ws.va_to_position(va);
    if (ref == nullptr || !at) continue;
    if ((ref->flags & (DataRefImport | DataRefCode)) != 0) continue;
    if (const JumpTable* table = ws.jump_tables.table_starting_at(*at)) {
      // Rounded up to whole dwords: a reach of 18 bytes gives 5 entries.
      const std::uint64_t entries = (bytes + 3) / 4;
      if (!table->index_table && entries > table->targets.size() &&
          entries <= kMaxJumpTableEntries) {
        plan.tables.push_back(
            {ws.position_to_va(table->site), static_cast<std::uint32_t>(entries)});
      }
      continue;
    }
    if (ws.jump_tables.index_table_starting_at(*at) != nullptr) continue;
    // An unprocessed reference carries nothing, so whatever was reached from it counts as past its
    // end.
    const std::uint32_t carried =
        (ref->flags & DataRefDone) != 0 ? item_size(ws, *at, ref->flags) : 0;
    if (bytes <= carried) continue;
    std::uint32_t kind = 0;
    std::uint32_t element = 1;
    if ((ref->flags & DataRefDword) != 0) {
      kind = DataRefDword, element = 4;
    } else if ((ref->flags & DataRefWord) != 0) {
      kind = DataRefWord, element = 2;
    } else if ((ref->flags & (DataRefByte | DataRefString)) != 0) {
      kind = DataRefByte;
    } else if (va % 4 == 0 && bytes % 4 == 0) {
      kind = DataRefDword, element = 4;
    } else {
      kind = DataRefByte;
    }
    // Rounded up so that a partly read last element is covered: 10 bytes of dwords make 3.
    std::uint64_t count = (bytes + element - 1) / element;
    AdoptionPlan::Extent extent;
    extent.reference = va;
    // The count goes into the upper 16 bits of the flags, so a larger one would overflow them.
    if (count > 0xFFFF) {
      count = 0xFFFF;
      extent.cut = true;
    }
    extent.flags =
        count == 1 ? kind : kind | DataRefArray | static_cast<std::uint32_t>(count) << 16;
    extent.bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
    plan.choices.push_back(extent);
  }
  return plan;
}

}  // namespace zentrik

#include "trace/data_layout.h"

#include <algorithm>
#include <numeric>

#include "trace/data_extents.h"

namespace zentrik {

bool has_dump_choice(const DataRef& ref) {
  return (ref.flags & (DataRefString | DataRefByte | DataRefWord | DataRefDword)) != 0 &&
         (ref.flags & (DataRefIgnore | DataRefCode | DataRefImport)) == 0;
}

LaidOutItem lay_out_item(const Workspace& ws, const DataRef& ref) {
  LaidOutItem item{&ref, 0, false};
  const std::optional<ItemExtent> extent = item_extent(ws, ref.va, ref.flags);
  if (!extent) return item;
  item.size = extent->size;
  item.cut = extent->cut;
  if (const auto section = ws.addresses.section_of(ref.va)) {
    const SectionInfo& s = ws.input.sections[*section];
    const std::uint64_t end = std::uint64_t{ws.input.image_base} + s.VirtualAddress + s.VirtualSize;
    if (ref.va + std::uint64_t{item.size} > end) {
      item.size = static_cast<std::uint32_t>(end - ref.va);
      const std::uint32_t element = DataChoice::from_flags(ref.flags).element_size();
      if (element > 1) item.size -= item.size % element;
      item.cut = true;
    }
  }
  return item;
}

namespace {

PieceKind kind_of(const DataRef& ref) {
  switch (DataChoice::from_flags(ref.flags).kind()) {
    case DataKind::String: return PieceKind::Text;
    case DataKind::Byte: return PieceKind::Bytes;
    case DataKind::Word: return PieceKind::Words;
    default: return PieceKind::Dwords;
  }
}

std::uint32_t element_of(PieceKind kind) {
  return kind == PieceKind::Words ? 2 : kind == PieceKind::Dwords ? 4 : 1;
}

/// The pieces of [a, b), all of `owner`'s item (or carried bytes when it is null): whole elements
/// where they line up with the item's first, bytes before and after them.
void add_pieces(std::vector<DataPiece>& pieces, std::uint32_t a, std::uint32_t b,
                const LaidOutItem* owner, const std::vector<std::uint32_t>& labels) {
  const auto push = [&](std::uint32_t va, std::uint32_t size, PieceKind kind, bool string_end) {
    if (size == 0) return;
    const DataRef* item = owner != nullptr ? owner->ref : nullptr;
    // One piece goes on where nothing starts between: another item's end is no label.
    if (!pieces.empty() && kind != PieceKind::Text) {
      DataPiece& last = pieces.back();
      if (last.item == item && last.kind == kind && last.va + last.size == va &&
          !std::binary_search(labels.begin(), labels.end(), va)) {
        last.size += size;
        return;
      }
    }
    pieces.push_back({va, size, kind, item, string_end});
  };
  if (owner == nullptr) {
    push(a, b - a, PieceKind::Bytes, false);
    return;
  }
  const PieceKind kind = kind_of(*owner->ref);
  if (kind == PieceKind::Text) {
    // The piece that ends the item ends the string; one cut short gets its terminator all the
    // same, so that what reads it stops.
    push(a, b - a, kind, b == owner->ref->va + owner->size);
    return;
  }
  const std::uint32_t element = element_of(kind);
  const std::uint32_t head = (element - (a - owner->ref->va) % element) % element;
  const std::uint32_t first = std::min(b - a, head);
  push(a, first, PieceKind::Bytes, false);
  const std::uint32_t body = (b - a - first) / element * element;
  push(a + first, body, kind, false);
  push(a + first + body, b - a - first - body, PieceKind::Bytes, false);
}

}  // namespace

std::vector<DataGroup> lay_out_data(const Workspace& ws, std::span<const DataRef* const> items,
                                    const DataLayoutOptions& options,
                                    std::vector<std::uint32_t>* cut_short) {
  std::vector<LaidOutItem> laid;
  laid.reserve(items.size());
  for (const DataRef* ref : items) {
    laid.push_back(lay_out_item(ws, *ref));
    if (laid.back().cut && cut_short != nullptr) cut_short->push_back(ref->va);
  }
  std::vector<std::size_t> order(laid.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return laid[a].ref->va < laid[b].ref->va; });

  struct Building {
    DataGroup group;
    std::vector<std::size_t> members;
  };
  std::vector<Building> built;
  for (std::size_t i : order) {
    const LaidOutItem& item = laid[i];
    const std::uint32_t va = item.ref->va;
    const std::size_t section = ws.addresses.section_of(va).value_or(ws.input.sections.size());
    const std::uint64_t end = std::uint64_t{va} + item.size;
    Building* current = built.empty() ? nullptr : &built.back();
    // An item joins the group it overlaps; with a bridge, also one close enough after it whose
    // bytes in between hold no relocated dword (an address that nothing carries along).
    const auto bridged = [&] {
      if (options.bridge == 0 || item.size == 0 ||
          std::uint64_t{va} > std::uint64_t{current->group.end} + options.bridge) {
        return false;
      }
      const auto from = ws.va_to_position(current->group.end);
      return from && !ws.input.relocation_overlaps(*from, *from + (va - current->group.end));
    };
    const bool joins = current != nullptr && current->group.section == section &&
                       current->group.end != current->group.start &&
                       (va < current->group.end || bridged());
    if (!joins) {
      Building b;
      b.group.start = va;
      b.group.end = va + item.size;
      b.group.section = section;
      b.group.first_item = i;
      built.push_back(std::move(b));
      current = &built.back();
    } else {
      current->group.end =
          static_cast<std::uint32_t>(std::max<std::uint64_t>(current->group.end, end));
      current->group.first_item = std::min(current->group.first_item, i);
    }
    current->members.push_back(i);
    if (current->group.labels.empty() || current->group.labels.back() != va) {
      current->group.labels.push_back(va);
    }
  }

  std::vector<DataGroup> groups;
  groups.reserve(built.size());
  std::uint32_t previous_end = 0;
  std::size_t previous_section = ws.input.sections.size() + 1;
  for (Building& b : built) {
    DataGroup& g = b.group;
    if (options.align16 && g.end != g.start && g.section < ws.input.sections.size()) {
      const SectionInfo& s = ws.input.sections[g.section];
      const std::uint32_t section_start = ws.input.image_base + s.VirtualAddress;
      std::uint32_t start = g.start & ~0xFu;
      if (start < section_start) start = section_start;
      if (previous_section == g.section && start < previous_end) start = previous_end;
      // The bytes in front are carried only after the last relocated dword among them.
      if (const auto first = ws.va_to_position(g.start)) {
        while (start < g.start &&
               ws.input.relocation_overlaps(*first - (g.start - start), *first)) {
          ++start;
        }
      }
      g.start = std::min(start, g.start);
    }
    // Every boundary of an item splits the bytes; each stretch belongs to the item that starts
    // last before it (the innermost label), or to none.
    std::vector<std::uint32_t> cuts = {g.start, g.end};
    for (std::size_t i : b.members) {
      cuts.push_back(laid[i].ref->va);
      cuts.push_back(laid[i].ref->va + laid[i].size);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
      const std::uint32_t a = cuts[k];
      const std::uint32_t z = cuts[k + 1];
      if (a < g.start || z > g.end) continue;
      const LaidOutItem* owner = nullptr;
      for (std::size_t i : b.members) {
        const LaidOutItem& item = laid[i];
        if (item.ref->va <= a && item.ref->va + std::uint64_t{item.size} >= z &&
            (owner == nullptr || item.ref->va > owner->ref->va)) {
          owner = &item;
        }
      }
      add_pieces(g.pieces, a, z, owner, g.labels);
    }
    previous_end = g.end;
    previous_section = g.section;
    groups.push_back(std::move(g));
  }
  return groups;
}

}  // namespace zentrik

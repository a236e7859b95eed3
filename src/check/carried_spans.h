// Which bytes of the image the rip carries, and which reference each belongs to. A check compares
// every byte a run of the original reads or writes with these spans; adopting its evidence widens
// the items they come from.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "database/workspace.h"

namespace zentrik {

/// A run of image bytes [start, end) that the rip carries.
struct CarriedSpan {
  Position start = 0;
  Position end = 0;
  /// The data reference whose item the bytes are (its address); none for the bytes of a traced
  /// line.
  std::optional<std::uint32_t> reference;
};

/// Every span the rip carries, sorted by start: the bytes of each traced line; the item of every
/// processed data reference chosen as data as the writers lay it out (lay_out_item: a string up
/// to and including its NUL, else whole elements, cut at its section's end), but not the bytes a
/// module carries between items; the dword of every import slot the code names; and every switch
/// table the traces found (its dwords, and the bytes of a two-level switch's index table). Spans
/// are cut at the end of the image; they may overlap.
std::vector<CarriedSpan> carried_spans(const Workspace& ws);

/// The bytes an item of a processed reference holds from `position` (item_extent): its string up
/// to and including the NUL (or to the image's end), else count times element size; 0 for a
/// choice that dumps nothing (ignore, code, an import).
std::uint32_t item_size(const Workspace& ws, Position position, std::uint32_t flags);

}  // namespace zentrik

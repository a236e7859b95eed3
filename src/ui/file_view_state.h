// The file view's row map: which listing rows each line's text block occupies.
#pragma once

#include <cstdint>
#include <vector>

#include "trace/disasm_list.h"

namespace zentrik {

/// The rows of one line's block: [first_row, end_row).
struct RowMapEntry {
  LineId line = kNoLine;
  std::uint32_t first_row = 0;
  std::uint32_t end_row = 0;
};

inline constexpr std::uint32_t kNoRowEntry = 0xFFFFFFFFu;

/// The listing pane's state. The pane shows 17 rows from view_top_row; the row map lets any row
/// be found and its text rebuilt without keeping the listing's text.
struct FileViewState {
  /// One entry per line in list order, without gaps between entries.
  std::vector<RowMapEntry> row_map;
  /// For each LineId, the index of its row-map entry, or kNoRowEntry.
  std::vector<std::uint32_t> entry_of_line;
  /// Rows in the listing: the end_row of the last entry built.
  std::int32_t row_count = 0;
  /// The row shown at the top; while the map is built, the running row counter.
  std::uint32_t view_top_row = 0;

  /// The entry of a line, or nullptr when the map has none for it.
  const RowMapEntry* entry_for(LineId line) const {
    if (line >= entry_of_line.size() || entry_of_line[line] == kNoRowEntry) return nullptr;
    return &row_map[entry_of_line[line]];
  }
};

}  // namespace zentrik

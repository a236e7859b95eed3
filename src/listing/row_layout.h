// How the listing lays out each line: an optional identifier row above the start line, label
// rows naming the line's referrers four to a row, and the instruction row. The pane, the listing
// and source writers, the binding of data-reference sites to rows and the project file all count
// and write rows by these functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/workspace.h"

namespace zentrik {

/// Referring addresses on one label row.
inline constexpr std::uint32_t kReferrersPerRow = 4;

/// Rows of a line's block: the instruction row, the label rows for `ref_count` referrers, and the
/// identifier row when it is shown.
constexpr std::uint32_t line_block_rows(std::uint32_t ref_count, bool identifier_row) {
  return 1 + (ref_count != 0 ? 1 + (ref_count - 1) / kReferrersPerRow : 0) +
         (identifier_row ? 1 : 0);
}

/// Appends the label rows of `line` (nothing when no reference points at it), each ending in
/// `eol`: "LOC_<address>: ;Ref: <referrer>, ..." and continuation rows "              ; ...".
void append_label_rows(std::string& out, const Workspace& ws, LineId line, std::string_view eol);

/// Appends the instruction row: the line's text without its closing line feed, then `eol`.
void append_instruction_row(std::string& out, std::string_view text, std::string_view eol);

/// The identifier as the listing and the source show it: at most 79 characters, cut at the first
/// line break.
std::string identifier_row_text(std::string_view identifier);

/// The rows of one line's block: [first_row, end_row).
struct RowMapEntry {
  LineId line = kNoLine;
  std::uint32_t first_row = 0;
  std::uint32_t end_row = 0;
};

inline constexpr std::uint32_t kNoRowEntry = 0xFFFFFFFFu;

/// Which listing rows every line's block occupies, in list order, without gaps.
struct RowMap {
  std::vector<RowMapEntry> entries;
  /// For each LineId, the index of its entry, or kNoRowEntry.
  std::vector<std::uint32_t> entry_of_line;
  /// Rows in the listing: the end_row of the last entry.
  std::int32_t row_count = 0;

  /// The entry of a line, or nullptr when the map has none for it.
  const RowMapEntry* entry_for(LineId line) const {
    if (line >= entry_of_line.size() || entry_of_line[line] == kNoRowEntry) return nullptr;
    return &entries[entry_of_line[line]];
  }
};

/// The row map of the whole listing; the start line has an identifier row when `identifier_shown`.
RowMap build_row_map(const Workspace& ws, bool identifier_shown);

}  // namespace zentrik

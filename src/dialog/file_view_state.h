// The listing pane's place in the listing.
#pragma once

#include <cstdint>
#include <vector>

namespace zentrik {

/// Rows the pane shows at once in the dialog's own size.
inline constexpr std::uint32_t kViewRows = 17;

/// No row is marked.
inline constexpr std::uint32_t kNoMarkedRow = 0xFFFFFFFFu;

/// The pane shows view_rows rows from view_top_row of the session's row map.
struct FileViewState {
  /// The row shown at the top.
  std::uint32_t view_top_row = 0;
  /// Rows the pane shows at once: kViewRows, more in a window made larger.
  std::uint32_t view_rows = kViewRows;
  /// The row the user went to (a found text, an address, a reference's referring line), shown
  /// highlighted while it is in view; kNoMarkedRow for none.
  std::uint32_t marked_row = kNoMarkedRow;
  /// Instruction rows start with the instruction's address and bytes.
  bool show_addresses = false;
  /// Rows the view went away from, the latest last; and the rows Back left, for Forward.
  std::vector<std::uint32_t> back_rows;
  std::vector<std::uint32_t> forward_rows;
  /// The widest label or instruction row of the listing in columns (tabs every eight), as last
  /// measured, and the listing generation and address column it was measured for.
  std::uint32_t line_columns = 0;
  std::uint64_t line_columns_generation = ~std::uint64_t{0};
  bool line_columns_addresses = false;
};

}  // namespace zentrik

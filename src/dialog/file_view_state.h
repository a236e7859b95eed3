// The listing pane's place in the listing.
#pragma once

#include <cstdint>

namespace zentrik {

/// Rows the pane shows at once in the dialog's own size.
inline constexpr std::uint32_t kViewRows = 17;

/// The pane shows view_rows rows from view_top_row of the session's row map.
struct FileViewState {
  /// The row shown at the top.
  std::uint32_t view_top_row = 0;
  /// Rows the pane shows at once: kViewRows, more in a window made larger.
  std::uint32_t view_rows = kViewRows;
};

}  // namespace zentrik

// The listing pane's place in the listing.
#pragma once

#include <cstdint>

namespace zentrik {

/// The pane shows 17 rows from view_top_row of the session's row map.
struct FileViewState {
  /// The row shown at the top.
  std::uint32_t view_top_row = 0;
};

}  // namespace zentrik

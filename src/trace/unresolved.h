// What a rip still lacks besides untraced code and unprocessed references: the places where the
// written source keeps an address of the original, and the data it carries only in part.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "database/workspace.h"

namespace zentrik {

/// Each list ascending, each address once.
struct Unresolved {
  /// Indirect jumps through a table of addresses (JMP DWORD PTR [idx*4+table]) whose table no
  /// trace could read and no processed data item carries: the jump goes on through the
  /// original's table.
  std::vector<std::uint32_t> unread_tables;
  /// Dwords a base relocation names whose address lies in no section (the image base, the
  /// header, just past a section): the addresses of the traced lines and of the dwords of
  /// processed items that hold one.
  std::vector<std::uint32_t> relocated_outside;
  /// Processed references whose address a line still gives as a number: a site in no line, or
  /// a line too long to take the label.
  std::vector<std::uint32_t> unplaced_refs;
  /// Processed data items that reach past their section's or the image's end and are cut there.
  std::vector<std::uint32_t> cut_items;
};

/// `table_jumps` are the switch jumps without a recorded table (untraced_branch_targets gives
/// them): those whose table no processed item carries are unread.
Unresolved find_unresolved(const Workspace& ws,
                           std::span<const std::pair<std::uint32_t, std::uint32_t>> table_jumps);

}  // namespace zentrik

#include "dialog/graph_link.h"

#include <algorithm>

#include "dialog/file_view.h"

namespace zentrik {

LineId line_at_top(const AppState& app) {
  const auto& map = app.session.rows().entries;
  const std::uint32_t row = app.view.view_top_row;
  // Entries are contiguous and ascending.
  auto it = std::upper_bound(map.begin(), map.end(), row,
                             [](std::uint32_t r, const RowMapEntry& e) { return r < e.first_row; });
  if (it == map.begin() || row >= std::prev(it)->end_row) return kNoLine;
  return std::prev(it)->line;
}

std::optional<std::uint32_t> routine_at_top(const AppState& app) {
  const LineId line = line_at_top(app);
  if (line == kNoLine) return std::nullopt;
  const Workspace& ws = app.session.workspace();
  return app.session.routine_holding(ws.position_to_va(ws.disasm.line(line).address));
}

bool show_line_in_listing(AppState& app, std::uint32_t va) {
  const Workspace& ws = app.session.workspace();
  const std::optional<Position> at = ws.va_to_position(va);
  if (!at) return false;
  const LineId line = ws.disasm.line_starting_at(*at);
  if (line == kNoLine) return false;
  const RowMapEntry* entry = app.session.rows().entry_for(line);
  if (entry == nullptr) return false;
  scroll_file_view(app, SB_THUMBPOSITION, entry->first_row);
  return true;
}

}  // namespace zentrik

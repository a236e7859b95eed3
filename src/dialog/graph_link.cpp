#include "dialog/graph_link.h"

#include <algorithm>

#include "dialog/file_view.h"

namespace zentrik {

namespace {

/// The line whose rows hold listing row `row`, or kNoLine past the listing.
LineId line_at_row(const AppState& app, std::uint32_t row) {
  const auto& map = app.session.rows().entries;
  // Entries are contiguous and ascending.
  auto it = std::upper_bound(map.begin(), map.end(), row,
                             [](std::uint32_t r, const RowMapEntry& e) { return r < e.first_row; });
  if (it == map.begin() || row >= std::prev(it)->end_row) return kNoLine;
  return std::prev(it)->line;
}

}  // namespace

LineId line_at_top(const AppState& app) { return line_at_row(app, app.view.view_top_row); }

LineId line_in_focus(const AppState& app) {
  const FileViewState& view = app.view;
  const std::uint32_t marked = view.marked_row;
  // Go-to leaves rows of the line before in view above the target: the marked row, not the top
  // row, is where the user is.
  if (marked != kNoMarkedRow && marked >= view.view_top_row &&
      marked - view.view_top_row < view.view_rows) {
    const LineId line = line_at_row(app, marked);
    if (line != kNoLine) return line;
  }
  return line_at_top(app);
}

std::optional<std::uint32_t> routine_in_focus(const AppState& app) {
  const LineId line = line_in_focus(app);
  if (line == kNoLine) return std::nullopt;
  return app.session.routine_holding(app.session.line_address(line));
}

bool show_line_in_listing(AppState& app, std::uint32_t va) {
  const LineId line = app.session.line_starting_at(va);
  if (line == kNoLine) return false;
  const RowMapEntry* entry = app.session.rows().entry_for(line);
  if (entry == nullptr) return false;
  app.view.marked_row = entry->end_row - 1;
  scroll_file_view(app, SB_THUMBPOSITION, entry->first_row);
  return true;
}

}  // namespace zentrik

#include "dialog/file_view.h"

#include <algorithm>
#include <cstdio>

#include "dialog/control_ids.h"

namespace zentrik {

std::string identifier_text(ControlPort& port) {
  return identifier_row_text(port.get_text(IDC_IDENTIFIER));
}

std::string line_block_text(AppState& app, LineId line) {
  const std::string identifier =
      line == app.session.start_line() ? identifier_text(app.port) : std::string();
  return app.session.line_block(line, identifier, app.view.show_addresses, "\r\n");
}

std::uint32_t listing_columns(AppState& app) {
  FileViewState& view = app.view;
  const std::uint64_t generation = app.session.listing_generation();
  if (view.line_columns_generation != generation ||
      view.line_columns_addresses != view.show_addresses) {
    view.line_columns = app.session.listing_width(view.show_addresses);
    view.line_columns_generation = generation;
    view.line_columns_addresses = view.show_addresses;
  }
  // The identifier row is read from the field, which the user may change at any time.
  const std::string identifier = identifier_text(app.port);
  const std::uint32_t identifier_columns = identifier.empty() ? 0 : text_columns(identifier) + 1;
  return std::max(view.line_columns, identifier_columns);
}

void show_from_row(AppState& app, std::uint32_t row) {
  FileViewState& view = app.view;
  const RowMap& rows = app.session.rows();
  const auto& map = rows.entries;
  // Entries are contiguous and ascending, so the one holding the row is found by binary search.
  auto it = std::upper_bound(map.begin(), map.end(), row,
                             [](std::uint32_t r, const RowMapEntry& e) { return r < e.first_row; });
  if (it == map.begin() || row >= std::prev(it)->end_row) {
    view.view_top_row = row;
    return;
  }
  --it;
  // The listing's width first: a horizontal bar it brings takes the room of a row.
  app.port.set_view_width(listing_columns(app));

  std::string pane;
  std::uint32_t skip = row - it->first_row;
  std::uint32_t shown = 0;
  const std::uint32_t view_rows = view.view_rows;
  for (; it != map.end() && shown < view_rows; ++it) {
    const std::string block = line_block_text(app, it->line);
    std::size_t begin = 0;
    while (begin < block.size() && shown < view_rows) {
      std::size_t end = block.find('\n', begin);
      end = end == std::string::npos ? block.size() : end + 1;
      if (skip != 0) {
        --skip;
      } else {
        ++shown;
        // The last row goes in without its line break, so the pane holds no empty last row.
        const std::size_t cut = (shown == view_rows && end - begin >= 2) ? end - 2 : end;
        pane.append(block, begin, cut - begin);
      }
      begin = end;
    }
  }
  app.port.set_text(IDC_FILE_VIEW, pane);
  const std::uint32_t marked = view.marked_row;
  app.port.mark_view_row(marked != kNoMarkedRow && marked >= row && marked - row < shown
                             ? static_cast<int>(marked - row)
                             : -1);
  app.port.set_view_scroll(rows.row_count, row);
  app.port.repaint(IDC_FILE_VIEW);
  view.view_top_row = row;
}

void clear_file_view(AppState& app) {
  app.port.set_text(IDC_FILE_VIEW, "");
  app.port.mark_view_row(-1);
  // An empty pane has no rows to scroll: no thumb of the listing it showed stays behind.
  app.port.set_view_scroll(0, 0);
  app.port.set_view_width(0);
  app.view.view_top_row = 0;
}

void scroll_file_view(AppState& app, int code, std::uint32_t thumb_position) {
  const FileViewState& view = app.view;
  const std::int32_t row_count = app.session.rows().row_count;
  // Signed arithmetic: a top row recorded as -1 (the largest unsigned row) moves down to 0.
  const std::int64_t top = static_cast<std::int32_t>(view.view_top_row);
  const std::int64_t view_rows = view.view_rows;
  std::int64_t wanted;
  switch (code) {
    case SB_LINEUP: wanted = top - 1; break;
    case SB_LINEDOWN: wanted = top + 1; break;
    case SB_PAGEUP: wanted = top - view_rows; break;
    case SB_PAGEDOWN: wanted = top + view_rows; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: wanted = thumb_position; break;
    case SB_TOP: wanted = 0; break;
    case SB_BOTTOM: wanted = row_count; break;
    default: return;
  }
  if (wanted + view_rows > row_count) wanted = std::int64_t{row_count} - (view_rows - 1);
  if (wanted < 0) wanted = 0;
  show_from_row(app, static_cast<std::uint32_t>(wanted));
}

}  // namespace zentrik

/*
 * Renders the listing pane in windows of kViewRows rows without keeping the listing's text. A walk
 * over the lines runs file_view_visitor, which records the rows each line's block takes;
 * show_from_row later finds the block holding a requested row and builds text from there until the
 * pane is full. line_block_rows supplies the map and line_block_text the pane, so a change to the
 * layout of one has to be made in the other. view_top_row is the running counter during the walk
 * and the first displayed row afterwards, which is why it must be zeroed before a rebuild.
 */
#include "ui/file_view.h"

#include <algorithm>
#include <cstdio>

#include "ui/control_ids.h"

namespace zentrik {

// Cuts at the first CR or LF and then to 79 characters, so the identifier takes one row at most; a
// text that starts with a line break comes back empty and adds no row.
std::string identifier_text(ControlPort& port) {
  std::string text = port.get_text(IDC_IDENTIFIER);
  const std::size_t cut = text.find_first_of("\r\n");
  if (cut != std::string::npos) text.resize(cut);
  if (text.size() > 79) text.resize(79);
  return text;
}

namespace {

void append_hex8(std::string& out, std::uint32_t value) {
  // Eight digits and the terminating NUL, which is not appended.
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", value);
  out.append(buf, 8);
}

bool shows_identifier(AppState& app, LineId line) {
  return line == app.ws.disasm.trace_start_line && !identifier_text(app.port).empty();
}

}  // namespace

std::string line_block_text(AppState& app, LineId line) {
  const DisasmList& list = app.ws.disasm;
  const DisasmLine& l = list.line(line);
  std::string block;
  if (line == list.trace_start_line) {
    const std::string identifier = identifier_text(app.port);
    if (!identifier.empty()) {
      block += identifier;
      block += ":\r\n";
    }
  }
  if (l.refs_head != kNoRef) {
    block += "LOC_";
    append_hex8(block, app.ws.position_to_va(l.address));
    block += ": ;Ref: ";
    std::uint32_t k = 0;
    list.for_each_ref(line, [&](const LabelRef& ref) {
      // Four references share a row: those with k = 1, 2 and 3 follow a comma, and k = 4 starts a
      // continuation row.
      if (k != 0) block += (k % 4 != 0) ? ", " : "\r\n              ; ";
      append_hex8(block, app.ws.position_to_va(ref.referrer));
      ++k;
    });
    block += "\r\n";
  }
  const LineText line_text = list.text(line);
  std::string_view text = line_text;
  // The check comes first because remove_suffix on an empty view is undefined.
  if (!text.empty()) text.remove_suffix(1);  // the line feed that ends every instruction text
  block += text;
  block += "\r\n";
  return block;
}

std::uint32_t line_block_rows(AppState& app, LineId line) {
  // Line texts hold no line break but their last character and the identifier row is cut at its
  // first one, so the rows can be counted without building the block.
  const DisasmLine& l = app.ws.disasm.line(line);
  std::uint32_t rows = 1;
  // Rounds up to rows of four, matching the separators in line_block_text: 4 references give 1 + 3
  // / 4 = 1 row, 5 give 1 + 4 / 4 = 2.
  if (l.ref_count != 0) rows += 1 + (l.ref_count - 1) / 4;
  if (shows_identifier(app, line)) rows += 1;
  return rows;
}

// Appends one entry that begins where the previous one ended. A block of 3 rows met with the
// counter at 10 gets [10, 13) and leaves 13 for the next line.
void file_view_visitor(AppState& app, LineId line) {
  FileViewState& view = app.ws.view;
  RowMapEntry entry;
  entry.line = line;
  entry.first_row = view.view_top_row;
  view.view_top_row += line_block_rows(app, line);
  entry.end_row = view.view_top_row;
  view.row_count = static_cast<std::int32_t>(view.view_top_row);
  // A line id beyond the table grows it, and the ids skipped over stay marked as having no entry.
  if (line >= view.entry_of_line.size()) view.entry_of_line.resize(std::size_t{line} + 1, kNoRowEntry);
  // Taken before the push_back, when the size is still the index the new entry will get.
  view.entry_of_line[line] = static_cast<std::uint32_t>(view.row_map.size());
  view.row_map.push_back(entry);
}

void show_from_row(AppState& app, std::uint32_t row) {
  FileViewState& view = app.ws.view;
  const auto& map = view.row_map;
  // Entries are contiguous and ascending, so the one holding the row is found by binary search.
  auto it = std::upper_bound(map.begin(), map.end(), row,
                             [](std::uint32_t r, const RowMapEntry& e) { return r < e.first_row; });
  // The row lies outside the map, or the map is empty: only the row is recorded and the pane keeps
  // its text. The begin test must come first, since begin has no predecessor.
  if (it == map.begin() || row >= std::prev(it)->end_row) {
    view.view_top_row = row;
    return;
  }
  --it;

  std::string pane;
  // Rows of the first block that lie above the requested one: for a block at [10, 13) and row 12,
  // two rows are passed over.
  std::uint32_t skip = row - it->first_row;
  std::uint32_t shown = 0;
  for (; it != map.end() && shown < kViewRows; ++it) {
    const std::string block = line_block_text(app, it->line);
    std::size_t begin = 0;
    while (begin < block.size() && shown < kViewRows) {
      std::size_t end = block.find('\n', begin);
      end = end == std::string::npos ? block.size() : end + 1;
      if (skip != 0) {
        --skip;
      } else {
        ++shown;
        // The 17th row goes in without its line break, so the pane holds no empty last row.
        const std::size_t cut = (shown == kViewRows && end - begin >= 2) ? end - 2 : end;
        pane.append(block, begin, cut - begin);
      }
      begin = end;
    }
  }
  app.port.set_text(IDC_FILE_VIEW, pane);
  app.port.set_view_scroll(view.row_count, row);
  app.port.repaint(IDC_FILE_VIEW);
  view.view_top_row = row;
}

void clear_file_view(AppState& app) {
  app.port.set_text(IDC_FILE_VIEW, "");
  app.ws.view.view_top_row = 0;
}

void discard_row_map(AppState& app) {
  app.ws.view.row_map = {};
  app.ws.view.entry_of_line = {};
}

void rebuild_file_view(AppState& app) {
  clear_file_view(app);
  discard_row_map(app);
  // Lines the walk does not reach keep this marker, so entry_for gives nullptr for them.
  app.ws.view.entry_of_line.assign(app.ws.disasm.line_count(), kNoRowEntry);
  app.ws.view.row_map.reserve(app.ws.disasm.line_count());
  app.ws.line_visitor = [&app](LineId line) { file_view_visitor(app, line); };
  visit_lines(app.ws);
}

void scroll_file_view(AppState& app, int code, std::uint32_t thumb_position) {
  const FileViewState& view = app.ws.view;
  // Signed arithmetic: a top row recorded as -1 (the largest unsigned row) moves down to 0.
  const std::int64_t top = static_cast<std::int32_t>(view.view_top_row);
  std::int64_t wanted;
  switch (code) {
    case SB_LINEUP: wanted = top - 1; break;
    case SB_LINEDOWN: wanted = top + 1; break;
    case SB_PAGEUP: wanted = top - kViewRows; break;
    case SB_PAGEDOWN: wanted = top + kViewRows; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: wanted = thumb_position; break;
    case SB_TOP: wanted = 0; break;
    case SB_BOTTOM: wanted = view.row_count; break;
    default: return;
  }
  // A window that would run past the end is pulled back: with 100 rows, SB_BOTTOM asks for 100 and
  // gets 84.
  if (wanted + kViewRows > view.row_count) wanted = std::int64_t{view.row_count} - 16;
  // Has to follow the upper limit, which goes negative for short listings: 5 rows give 5 - 16 =
  // -11, and so row 0.
  if (wanted < 0) wanted = 0;
  show_from_row(app, static_cast<std::uint32_t>(wanted));
}

}  // namespace zentrik

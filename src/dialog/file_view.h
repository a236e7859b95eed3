// The file view: the listing shown 17 rows at a time, rebuilt row by row from the row map.
#pragma once

#include <cstdint>
#include <string>

#include "dialog/app_state.h"
#include "dialog/control_port.h"

namespace zentrik {

/// Scroll codes of the pane's vertical scroll bar.
enum ScrollCode : int {
  SB_LINEUP = 0,
  SB_LINEDOWN = 1,
  SB_PAGEUP = 2,
  SB_PAGEDOWN = 3,
  SB_THUMBPOSITION = 4,
  SB_THUMBTRACK = 5,
  SB_TOP = 6,
  SB_BOTTOM = 7,
};

/// The rows the listing shows for one line, each ending in CR LF: the identifier row for the start
/// line (while the Identifier field holds text), the label rows with the referring addresses four
/// to a row, and the instruction row.
std::string line_block_text(AppState& app, LineId line);

/// Shows the listing from row `row`: the pane gets exactly the rows from there (at most the
/// view's rows, 17 unless the window grew; the last without its CR LF) and the scroll bar is set. A
/// row beyond the listing only becomes the top row.
void show_from_row(AppState& app, std::uint32_t row);

/// The widest row of the listing in columns, tabs stopping every eight columns: the identifier
/// row, label rows and instruction rows (with the address column when it is shown). Measured
/// once per listing and address column.
std::uint32_t listing_columns(AppState& app);

/// Empties the pane, sets its scroll bar to an empty range and the top row to 0; the row map
/// stays.
void clear_file_view(AppState& app);

/// The pane's vertical scroll bar: moves the top row by the scroll code (thumb codes take
/// `thumb_position`), clamps it so that the last rows stay in view, and shows from there.
void scroll_file_view(AppState& app, int code, std::uint32_t thumb_position);

/// The text of the Identifier field as the listing and the source show it: at most 79 characters,
/// cut at the first line break.
std::string identifier_text(ControlPort& port);

}  // namespace zentrik

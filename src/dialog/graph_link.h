// What ties the graph view to the listing pane: the line the listing stands on and its routine,
// and scrolling the pane to a line the graph points at.
#pragma once

#include <cstdint>
#include <optional>

#include "dialog/app_state.h"

namespace zentrik {

/// The line whose rows hold the pane's top row, or kNoLine when the pane shows none.
LineId line_at_top(const AppState& app);

/// The line the listing stands on: the one of the marked row (a row gone to, clicked, or the
/// referring row of the selected data reference) while that row is in view, else the one at the
/// pane's top. kNoLine when the pane shows none.
LineId line_in_focus(const AppState& app);

/// The start address of the routine that holds the line in focus.
std::optional<std::uint32_t> routine_in_focus(const AppState& app);

/// Scrolls the pane so that the rows of the line starting at `va` come first (or as near the top
/// as the listing's end allows) and marks its instruction row. False when no line of the listing
/// starts there.
bool show_line_in_listing(AppState& app, std::uint32_t va);

}  // namespace zentrik

// The data-reference panel: the unprocessed references, their choice controls and a byte dump.
#pragma once

#include <cstdint>
#include <string>

#include "dialog/app_state.h"
#include "session/data_dump.h"

namespace zentrik {

/// Lists every unprocessed reference's address as "%08X" in list box 1001.
void fill_data_ref_list(AppState& app);

/// Shows the selected reference: its choice in the buttons, its count (1 when it is no array) in
/// the count field, its bytes in the dump, the listing at the site its cursor names; enables the
/// controls that apply. With nothing selected the dump is emptied and the controls disabled.
void refresh_data_ref_panel(AppState& app);

/// Moves the selected reference's cursor to its next site (the refresh that follows wraps it).
void next_data_ref_site(AppState& app);

/// Stores the choice the buttons show into the selected reference, replacing its whole flags.
/// An array whose count field holds no count of 1 to FFFF is refused with one log line and
/// nothing is stored: false then.
bool store_data_ref_choice(AppState& app);

/// Refreshes the panel after store_data_ref_choice; after a refusal the count field keeps the
/// text the user typed.
void refresh_after_choice(AppState& app, bool stored);

/// What the data-reference list shows beside `item` (an address as the list holds it): the
/// reference's current choice in the words of the panel's buttons, "Ignore", "Code", "String",
/// "Byte", "Word" or "Dword", an array with its count in hex ("Dword[100]"). Empty when the item
/// names no reference.
std::string data_ref_choice_text(AppState& app, const std::string& item);

/// Logs the selected reference's first guess and why it was made ("First guess for 004040C0:
/// Dword[100] (byte index).").
void log_data_ref_guess(AppState& app);

/// Puts nine rows of 16 bytes from `va` into the dump (control 1020).
void show_data_bytes(AppState& app, std::uint32_t va);

}  // namespace zentrik

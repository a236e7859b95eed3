// Finding one's way in the listing: searching its rows, going to an address or to what a row
// names, back and forward through the rows gone to, the address column, and the whole listing
// as text for the clipboard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dialog/app_state.h"

namespace zentrik {

/// The text of listing row `row` as the pane shows it, without its line end; nothing past the
/// listing's end.
std::optional<std::string> listing_row_text(AppState& app, std::uint32_t row);

/// The row that holds `text` (letters compared without case) nearest after `from` (before it
/// when `forward` is false), wrapping around the listing's end; `from` itself is checked last.
/// Builds one line's rows at a time.
std::optional<std::uint32_t> find_row(AppState& app, std::string_view text, std::uint32_t from,
                                      bool forward);

/// Find next / Find previous: searches from the marked row (from the top row without one), goes
/// to the row found, and says in the log when the search wrapped or found nothing. True when a
/// row was found.
bool find_in_listing(AppState& app, std::string_view text, bool forward);

/// Marks `row` and shows it, scrolling only when it is out of view; the row left is remembered
/// for Back and Forward is forgotten.
void go_to_row(AppState& app, std::uint32_t row);

/// The instruction row of the line that holds virtual address `va`, if some line does.
std::optional<std::uint32_t> row_of_address(AppState& app, std::uint32_t va);

/// Go to address: the text is a hex address (a trailing 'h' and a "LOC_" in front allowed); an
/// invalid text or an address on no line is reported in the log. True when the view went there.
bool go_to_address(AppState& app, std::string_view text);

/// The address the word at `column` of listing row `row` names: a "LOC_" label, a referrer of a
/// ";Ref:" row, an address operand (8 hex digits, or hex digits with an 'h' after them).
std::optional<std::uint32_t> address_at(AppState& app, std::uint32_t row, std::size_t column);

/// The address row `row` leads to as a whole: an instruction row's branch or call target, else
/// the first address among its operands; a label row's first referrer. Nothing for an identifier
/// row or an instruction that names no address.
std::optional<std::uint32_t> row_target(AppState& app, std::uint32_t row);

/// Follows the address under `column` of row `row` to its line, or the row's own target (see
/// row_target) where no word there names an address. Nothing happens without an address of the
/// image; an address of the image on no line is reported. True when the view went there.
bool follow_address_at(AppState& app, std::uint32_t row, std::size_t column);

/// Marks `row` (a row the user clicked) without scrolling and without a place for Back.
void mark_row(AppState& app, std::uint32_t row);

/// Back and Forward through the rows gone to; false when there is none to go to.
bool go_back(AppState& app);
bool go_forward(AppState& app);

/// Shows or hides each instruction's address and bytes in front of its row; the view keeps its
/// place.
void set_show_addresses(AppState& app, bool shown);

/// Rows above which copying the whole listing asks first.
inline constexpr std::uint32_t kCopyQuestionRows = 200000;

/// The whole listing as the pane shows it (addresses when shown), LF line ends, for Copy after
/// Select All. Above `question_rows` rows the user is asked first; nothing when No.
std::optional<std::string> whole_listing_text(AppState& app,
                                              std::uint32_t question_rows = kCopyQuestionRows);

}  // namespace zentrik

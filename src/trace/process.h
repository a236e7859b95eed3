// Carrying out the user's choices for the unprocessed data references.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/app_state.h"

namespace zentrik {

/// The Process datarefs command: traces the references chosen as code, turns every mention of a
/// processed address into its LOC_ label, names import calls and rebuilds the listing.
void process_data_refs(AppState& app);

/// The text of `text` with every printed mention of `va` replaced by its label: "OFFSET LOC_..."
/// where the address is a value, "LOC_..." where it alone fills a memory operand's brackets.
std::string rewrite_line_operands(std::string_view text, std::uint32_t va);

/// Rewrites the line's text in place; a result that would not fit a line (79 characters, after
/// shortening the mnemonic's padding) leaves the line as it was and says so in the log.
void rewrite_line(AppState& app, LineId line, std::uint32_t va);

bool is_hex_digit(char ch);

}  // namespace zentrik

// `rip --json`: the whole outcome of a run as one JSON document.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "session/session.h"

namespace zentrik::cli {

/// The document: the input's facts, the start, every traced line (address, bytes, text, label,
/// referrers), the data references (address, guess, choice, processed, sites), the imports the
/// code names, the switch tables (site, table, entries, byte index), the branch targets that were
/// not traced, the routines of the listing, the blocks and edges of `routine`'s graph (null when
/// no routine starts there), and the log of the run.
std::string rip_json(const Session& session, const std::string& file,
                     std::optional<std::uint32_t> start, const std::string& log,
                     std::optional<std::uint32_t> routine = std::nullopt);

/// A data choice in the words of --choose: {"kind": "dword", "count": 8}, the count only for an
/// array; "import" for an import slot.
nlohmann::ordered_json data_choice_json(std::uint32_t flags);

/// What the source still lacks (Session::summary): untraced_targets,
/// unprocessed_references, guessed_table_bounds, instructions_as_bytes (counts),
/// unread_jump_tables, relocated_outside_sections, unplaced_references, items_cut_short (lists of
/// addresses).
nlohmann::ordered_json summary_json(const Session::Summary& summary);

}  // namespace zentrik::cli

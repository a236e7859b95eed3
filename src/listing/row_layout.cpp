/*
 * Turns lines of the disassembly into listing rows and numbers those rows over the whole listing.
 * The append functions write the text, while build_row_map writes none and only sums
 * line_block_rows. The row breaks made here must therefore agree with that formula, or row numbers
 * drift away from the text.
 */
#include "listing/row_layout.h"

#include "base/hex.h"

namespace zentrik {

void append_label_rows(std::string& out, const Workspace& ws, LineId line, std::string_view eol) {
  const DisasmList& list = ws.disasm;
  const DisasmLine& l = list.line(line);
  if (l.refs_head == kNoRef) return;
  out += "LOC_";
  append_hex8(out, ws.position_to_va(l.address));
  out += ": ;Ref: ";
  std::uint32_t k = 0;
  list.for_each_ref(line, [&](const LabelRef& ref) {
    if (k != 0) {
      // The separator precedes a referrer, so no row ends in a comma. With five referrers, k = 4
      // opens the second row, matching 1 + (5 - 1) / 4 = 2.
      if (k % kReferrersPerRow != 0) {
        out += ", ";
      } else {
        out += eol;
        out += "              ; ";
      }
    }
    append_hex8(out, ws.position_to_va(ref.referrer));
    ++k;
  });
  out += eol;
}

void append_instruction_row(std::string& out, std::string_view text, std::string_view eol) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  out += text;
  out += eol;
}

std::string identifier_row_text(std::string_view identifier) {
  const std::size_t cut = identifier.find_first_of("\r\n");
  if (cut != std::string_view::npos) identifier = identifier.substr(0, cut);
  if (identifier.size() > 79) identifier = identifier.substr(0, 79);
  return std::string(identifier);
}

RowMap build_row_map(const Workspace& ws, bool identifier_shown) {
  RowMap map;
  const DisasmList& list = ws.disasm;
  // Lines the walk below does not reach keep kNoRowEntry, for which entry_for gives nullptr.
  map.entry_of_line.assign(list.line_count(), kNoRowEntry);
  map.entries.reserve(list.line_count());
  std::uint32_t row = 0;
  list.for_each_line([&](LineId line) {
    RowMapEntry entry;
    entry.line = line;
    entry.first_row = row;
    row += line_block_rows(list.line(line).ref_count,
                           identifier_shown && line == list.trace_start_line);
    entry.end_row = row;
    map.entry_of_line[line] = static_cast<std::uint32_t>(map.entries.size());
    map.entries.push_back(entry);
  });
  map.row_count = static_cast<std::int32_t>(row);
  return map;
}

}  // namespace zentrik

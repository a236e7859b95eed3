/*
 * Spells an address as a label and finds such labels again in finished text, so both functions
 * must agree on the form.
 */
#include "output/label_scan.h"

#include <algorithm>
#include <cstdio>

#include "base/hex.h"
#include "output/assembler_names.h"

namespace zentrik {

std::string label_text(std::uint32_t va) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "LOC_%08X", va);
  return buf;
}

void collect_labels(std::string_view rows, std::set<std::uint32_t>& used) {
  for (std::size_t at = rows.find("LOC_"); at != std::string_view::npos;
       at = rows.find("LOC_", at + 4)) {
    // A label is 12 characters, 4 of prefix and 8 digits; the length test comes first so that the
    // substr below gets all 8.
    if (at + 12 > rows.size() || (at > 0 && is_name_char(rows[at - 1]))) continue;
    if (at + 12 < rows.size() && is_name_char(rows[at + 12])) continue;
    // Labels are written with upper-case digits only.
    const std::string_view digits = rows.substr(at + 4, 8);
    const bool upper = std::none_of(digits.begin(), digits.end(), [](char c) { return c >= 'a'; });
    if (const HexValue value = parse_hex(digits); value.valid && upper) used.insert(value.number);
  }
}

}  // namespace zentrik

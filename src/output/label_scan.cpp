#include "output/label_scan.h"

#include <cstdio>

#include "output/assembler_names.h"

namespace zentrik {

std::string label_text(std::uint32_t va) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "LOC_%08X", va);
  return buf;
}

void collect_labels(std::string_view rows, std::set<std::uint32_t>& used) {
  for (std::size_t at = rows.find("LOC_"); at != std::string_view::npos; at = rows.find("LOC_", at + 4)) {
    if (at + 12 > rows.size() || (at > 0 && is_name_char(rows[at - 1]))) continue;
    if (at + 12 < rows.size() && is_name_char(rows[at + 12])) continue;
    std::uint32_t value = 0;
    bool ok = true;
    for (const char c : rows.substr(at + 4, 8)) {
      if (c >= '0' && c <= '9') {
        value = value * 16 + static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'A' && c <= 'F') {
        value = value * 16 + static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        ok = false;
      }
    }
    if (ok) used.insert(value);
  }
}

}  // namespace zentrik

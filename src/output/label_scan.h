// LOC_ labels in written rows: how a label is spelled and which labels a text names.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace zentrik {

/// The label of the address `va`: "LOC_" and 8 upper-case hexadecimal digits.
std::string label_text(std::uint32_t va);

/// Adds to `used` the address of every label that `rows` names as a whole token (not inside a
/// longer name, such as EXT_ or SHORT_ names or an import named LOC_...X).
void collect_labels(std::string_view rows, std::set<std::uint32_t>& used);

}  // namespace zentrik

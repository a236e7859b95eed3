// The data part of a module: groups of data items written as rows that carry the original's
// bytes, each item's address a label, every relocated dword as the label of what it points at.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "trace/data_layout.h"

namespace zentrik {

/// A place the module names: the label of the address `label`, `distance` bytes on from it.
struct LabelPlace {
  std::uint32_t label = 0;
  std::int64_t distance = 0;
};

/// How the module names the address a relocated dword holds: a label, or a label and a distance;
/// nothing when the module holds no such place.
using AddressNamer = std::function<std::optional<LabelPlace>(std::uint32_t address)>;

/// What writing the data part left as it was.
struct ModuleDataStats {
  /// Relocated dwords written as numbers: the module names no place at the address they hold
  /// (ascending addresses of the dwords).
  std::vector<std::uint32_t> unnamed_addresses;
};

/// The rows of `groups` (laid out with their 16-byte alignment), in address order: "ALIGN 16"
/// in front of each, a label row head for every item's address but those in `unnamed_labels`
/// (the code defines those), text as quoted runs of at most 62 characters in rows of at most 64,
/// bytes, words and dwords as values (16, 8 and 4 a row), runs of zeros as "n DUP (0)", and every
/// dword a base relocation names as a DD of what `name` calls its address.
std::string module_data_rows(const Workspace& ws, const std::vector<DataGroup>& groups,
                             const std::set<std::uint32_t>& unnamed_labels,
                             const AddressNamer& name, ModuleDataStats& stats);

/// The image's bytes [position, position + size) as one item labelled `label` (bytes, 16 a row,
/// runs of zeros as "n DUP (0)"): what the module carries of the image's headers.
std::string module_image_bytes(const Workspace& ws, std::uint32_t label, Position position,
                               std::uint32_t size);

/// "LOC_xxxxxxxx" plus or minus a distance in hexadecimal ("LOC_00404000+010h"), or the bare
/// label for a distance of 0.
std::string label_plus(std::uint32_t label, std::int64_t distance);
inline std::string label_plus(const LabelPlace& place) {
  return label_plus(place.label, place.distance);
}

}  // namespace zentrik

// Where processed data items lie and how their bytes are written: items that overlap are one
// group in which every item's address is a label and every byte is written once, by the item
// that starts last before it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "database/workspace.h"

namespace zentrik {

/// How a stretch of bytes is written.
enum class PieceKind : std::uint8_t {
  Text,  ///< a string's characters (quoted runs and numbers)
  Bytes,
  Words,
  Dwords,
};

/// A stretch of a group's bytes written one way.
struct DataPiece {
  std::uint32_t va = 0;
  std::uint32_t size = 0;
  PieceKind kind = PieceKind::Bytes;
  /// The reference whose item the bytes belong to; null for bytes carried between items.
  const DataRef* item = nullptr;
  /// Text: the piece ends the string: its NUL (or, cut short, none) is written as the closing 0.
  bool string_end = false;
};

/// Items of one section whose bytes are written together, in address order.
struct DataGroup {
  std::uint32_t start = 0;  ///< first address written
  std::uint32_t end = 0;    ///< one past the last
  std::size_t section = 0;
  /// The items' addresses, ascending: each is a label, and a piece starts at each.
  std::vector<std::uint32_t> labels;
  /// The bytes from start to end, ascending and contiguous.
  std::vector<DataPiece> pieces;
  /// The position in `items` (as given) of the group's first item: the group stands where that
  /// item would.
  std::size_t first_item = 0;
};

struct DataLayoutOptions {
  /// Groups of one section no further apart than this many bytes are joined, the bytes between
  /// them carried along; 0 joins only items that overlap or touch.
  std::uint32_t bridge = 0;
  /// Every group starts on the 16-byte boundary at or before its first item (carrying the bytes
  /// in front, within the section), so that every item keeps its address modulo 16.
  bool align16 = false;
};

/// How a module lays out its data: items of one section no more than 32 bytes apart are one
/// stretch of the original's bytes, the bytes between them included (a read a little past an
/// item's end still finds what the original holds there, and the module stays a list of items,
/// not a dump of sections), each from the 16-byte boundary before its first item.
inline constexpr DataLayoutOptions kModuleDataLayout{32, true};

/// The bytes a data item covers, from item_extent, cut at the end of its section: how an item
/// reaches, and whether it was cut short (by the image's or its section's end).
struct LaidOutItem {
  const DataRef* ref = nullptr;
  std::uint32_t size = 0;
  bool cut = false;
};

/// Lays out `items` (references with a dump choice: string, bytes, words or dwords). An item
/// outside the image, or of no bytes, is a group of its label alone. `cut_short`, when given,
/// receives the addresses of the items cut short.
std::vector<DataGroup> lay_out_data(const Workspace& ws, std::span<const DataRef* const> items,
                                    const DataLayoutOptions& options = {},
                                    std::vector<std::uint32_t>* cut_short = nullptr);

/// The item of `ref` (with a dump choice) as it reaches, cut at its section's end.
LaidOutItem lay_out_item(const Workspace& ws, const DataRef& ref);

/// True when the reference's choice dumps data: a string, bytes, words or dwords, and neither
/// Ignore, Code nor an import.
bool has_dump_choice(const DataRef& ref);

}  // namespace zentrik

// How far data items reach: the bytes a data choice covers, and first guesses sized from the way
// the traced code reads each referenced address.
#pragma once

#include <cstdint>
#include <optional>

#include "base/log_sink.h"
#include "decoder/instruction.h"
#include "database/workspace.h"

namespace zentrik {

/// The most bytes an item is guessed to reach where nothing in the code bounds it: it ends at
/// the next referenced address, relocation target, traced line or end of its section's data
/// before that.
inline constexpr std::uint32_t kMaxUnboundedExtent = 0x1000;

/// The bytes a data choice covers from its address.
struct ItemExtent {
  std::uint32_t size = 0;
  /// The choice reaches past the end of the image; `size` stops there.
  bool cut = false;
};

/// What the choice in `flags` (a string, bytes, words or dwords) covers at `va`: a string up to
/// and including its NUL, an array its elements. Bytes past the image's end are not counted and
/// make the extent cut. Nothing for Ignore, Code or an address outside the image.
std::optional<ItemExtent> item_extent(const Workspace& ws, std::uint32_t va, std::uint32_t flags);
/// The same at a position of the image.
std::optional<ItemExtent> item_extent_at(const Workspace& ws, Position position,
                                         std::uint32_t flags);

/// What the instruction `decoded` does with the address `va` that one of its operands names;
/// `bytes` are the instruction's.
SiteFacts site_facts(const DecodedInstruction& decoded, std::uint32_t va,
                     const std::uint8_t* bytes);

/// Records the facts of the sites the decode of `decoded` (the tracer's) just added, and forgets
/// the list of fresh sites.
void record_site_facts(Workspace& ws, const DecodedInstruction& decoded);

/// Sizes the first guesses from the code, for every unprocessed reference whose choice is still
/// its first guess:
/// - an address read through an index or base register is a table, never code: it reaches as far
///   as the range of those registers (register_range) takes the read, in elements of the size
///   read, whole strides of a structure array included; where nothing bounds them, up to the
///   next referenced address, relocation target or traced line, or the end of its section's
///   initialised data (of the section, in uninitialised data), at most kMaxUnboundedExtent bytes;
/// - an address only passed on as a value (PUSH OFFSET, MOV reg,OFFSET) that is guessed dwords
///   reaches up to the next of those marks: what it points at is read elsewhere;
/// - an address read whole without registers covers what the widest such read takes.
/// A string guess stays unless a bounded table read reaches past its NUL. Logs how many
/// references were sized up to the next mark for want of a bound.
void size_first_guesses(Workspace& ws, LogSink& log);

}  // namespace zentrik

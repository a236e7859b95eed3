// What the traced code says about the values a register holds at an instruction: the range of a
// table index, read from the decoded records of the lines around it.
#pragma once

#include <cstdint>
#include <optional>

#include "database/workspace.h"

namespace zentrik {

/// How the range of a value was learnt.
enum class RangeSource : std::uint8_t {
  RangeCheck,  ///< a comparison and a conditional jump on the way to the instruction
  ByteValue,   ///< zero- or sign-extended from a byte
  WordValue,   ///< zero- or sign-extended from a word
  Mask,        ///< an AND with a constant, or a shift to the right
  LoopBound,   ///< the loop around the instruction runs while it is below a constant
  Constant,    ///< a constant moved in: MOV, PUSH and POP, or a register cleared with itself
};

/// The values a register takes, as signed numbers: an index below 0 reads before the table.
struct ValueRange {
  std::int64_t low = 0;
  std::int64_t high = 0;
  RangeSource source = RangeSource::RangeCheck;
};

/// The range of the 32-bit general register `reg` (EAX 0 ... EDI 7) when the instruction of
/// `line` starts, or nothing when the code around it does not bound it from above.
///
/// The lines are walked back from `line` through the ways into each: the line before it when it
/// runs into it, and the jumps that name it. Where several ways meet (at most eight, all of them
/// jumps or the line before), each is walked on its own and the range is the union of theirs,
/// bounded only where each of them is; a line reached by a call, a switch or a data reference
/// ends the walk. On the way the value is followed through copies, loads, additions of constants,
/// NEG and SHL, and bounded by what the instructions that produce it say (a constant, MOVZX, AND,
/// SHR) and by every CMP with a constant, or with a register holding one, that a conditional jump
/// right after it decides on (taken or not, as the way went). A value the walk cannot bound from
/// above is looked for in the loop around the line: a backward conditional jump (or LOOP) after
/// it whose comparison keeps the register below a constant while it is only counted up or down.
/// An upper bound without a lower one gives a range from 0. At most a few dozen lines are
/// decoded; nothing is changed.
std::optional<ValueRange> register_range(const Workspace& ws, LineId line, std::uint8_t reg);

/// The limit of a loop that walks a pointer: after `line` (which loads the 32-bit register `reg`
/// with an address), the constant that a CMP of `reg` compares it with while the lines that run on
/// (and the direct jumps they take) only count `reg` up or down. Nothing when no such comparison
/// follows within a few dozen lines.
std::optional<std::uint32_t> pointer_loop_limit(const Workspace& ws, LineId line, std::uint8_t reg);

/// The constant the 32-bit register `reg` holds when the instruction of `line` starts, if the
/// lines in front of it set one (MOV, PUSH and POP, XOR with itself) and nothing changed it since.
/// The walk goes back into a loop's head past the jumps back to it that lie at or before
/// `through` (by default the line itself): the register does not change on those.
std::optional<std::uint32_t> register_constant(const Workspace& ws, LineId line, std::uint8_t reg,
                                               std::optional<Position> through = std::nullopt);

}  // namespace zentrik

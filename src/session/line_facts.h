// The decoder's record of a traced line, for commands that act on what a line does (where it
// branches, which address it names): the database keeps each line's text, not its record.
#pragma once

#include <optional>

#include "decoder/instruction.h"
#include "database/workspace.h"

namespace zentrik {

/// Decodes the bytes of `line` again; nothing when they no longer decode to the line's length.
std::optional<DecodedInstruction> decode_line(const Workspace& ws, LineId line);

/// The address `line` names: its branch or call target, else the first 32-bit displacement or
/// immediate among its operands that maps into the image. Nothing when it names none.
std::optional<std::uint32_t> line_target_address(const Workspace& ws, LineId line);

/// The import slot an indirect CALL or JMP through memory at `line` goes through, if any.
const ImportEntry* line_import(const Workspace& ws, LineId line);

}  // namespace zentrik

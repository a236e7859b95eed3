// Carrying out the user's choices for the unprocessed data references.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/log_sink.h"
#include "database/workspace.h"

namespace zentrik {

/// Carries out the choices of the references present now: traces the references chosen as code,
/// turns every mention of a processed address into its LOC_ label and marks them processed.
/// References that these traces find stay unprocessed. False, after its log line, when there is
/// no reference at all.
bool process_data_refs(Workspace& ws, LogSink& log);

/// True when the dword `value` stored at `element` (a position in the image) is an address the
/// data holds: it lies in a section, and a base relocation names the element or, in an image
/// without relocations, a traced line starts at `value` or a data reference has it.
bool element_holds_address(const Workspace& ws, Position element, std::uint32_t value);

/// True when the source defines the label of `va`: a traced line that starts there has label
/// references, or a processed data reference dumps the data there.
bool label_defined(const Workspace& ws, std::uint32_t va);

/// The text of `text` with every printed mention of `va` replaced by its label: "OFFSET LOC_..."
/// where the address is a value, "LOC_..." where it alone fills a memory operand's brackets.
std::string rewrite_line_operands(std::string_view text, std::uint32_t va);

/// Rewrites the line's text in place; a result that would not fit a line (79 characters, after
/// shortening the mnemonic's padding) leaves the line as it was and says so in the log.
void rewrite_line(Workspace& ws, LogSink& log, LineId line, std::uint32_t va);

}  // namespace zentrik

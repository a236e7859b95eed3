// The listing as the file view shows it, as plain text with LF line ends.
#pragma once

#include <string>
#include <string_view>

#include "base/text_sink.h"
#include "trace/workspace.h"

namespace zentrik {

/// Appends `line`'s block of rows as every view of the listing shows it: `identifier` (already cut
/// to its row text) above the trace's start line, the label rows, with `addresses` the
/// instruction's address and bytes, then the instruction row; each row ends with `eol`.
void append_line_block(std::string& out, const Workspace& ws, LineId line,
                       std::string_view identifier, bool addresses, std::string_view eol);

/// Writes every line's block in list order; `identifier` (already cut to its row text) stands
/// above the start line. With `addresses`, every instruction row starts with the instruction's
/// address and bytes.
void write_listing(const Workspace& ws, TextSink& sink, std::string_view identifier, bool addresses);

}  // namespace zentrik

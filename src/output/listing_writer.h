// The listing as the file view shows it, as plain text with LF line ends.
#pragma once

#include <string_view>

#include "base/text_sink.h"
#include "trace/workspace.h"

namespace zentrik {

/// Writes every line's block in list order; `identifier` (already cut to its row text) stands
/// above the start line. With `addresses`, every instruction row starts with the instruction's
/// address and bytes.
void write_listing(const Workspace& ws, TextSink& sink, std::string_view identifier, bool addresses);

}  // namespace zentrik

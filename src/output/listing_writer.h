// The listing as the file view shows it, as plain text with LF line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text_sink.h"
#include "database/workspace.h"

namespace zentrik {

/// Where the parts of a line's block stand in the text append_line_block added to: offsets into
/// that string, each part running up to the next one.
struct LineBlockRows {
  std::size_t begin = 0;        ///< the identifier row, when there is one
  std::size_t labels = 0;       ///< the first label row (== instruction when the line has none)
  std::size_t instruction = 0;  ///< the instruction row, its address and bytes included
  std::size_t end = 0;          ///< past the instruction row's `eol`
  std::uint32_t rows = 0;       ///< rows in the block, as line_block_rows counts them

  bool has_identifier() const { return labels != begin; }
  bool has_labels() const { return instruction != labels; }
};

/// Appends `line`'s block of rows as every view of the listing shows it: `identifier` (already cut
/// to its row text) above the trace's start line, the label rows, with `addresses` the
/// instruction's address and bytes, then the instruction row; each row ends with `eol`. Returns
/// where the parts of the block went.
LineBlockRows append_line_block(std::string& out, const Workspace& ws, LineId line,
                                std::string_view identifier, bool addresses, std::string_view eol);

/// Writes every line's block in list order; `identifier` (already cut to its row text) stands
/// above the start line. With `addresses`, every instruction row starts with the instruction's
/// address and bytes.
void write_listing(const Workspace& ws, TextSink& sink, std::string_view identifier,
                   bool addresses);

}  // namespace zentrik

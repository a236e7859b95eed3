/*
 * Turns disassembled lines into text, one block of rows per line. The whole listing is written by
 * running the block function over each line into a buffered sink, which may flush between blocks
 * but not inside one.
 */
#include "output/listing_writer.h"

#include "output/listing_prefix.h"
#include "listing/row_layout.h"

namespace zentrik {

LineBlockRows append_line_block(std::string& out, const Workspace& ws, LineId line,
                                std::string_view identifier, bool addresses, std::string_view eol) {
  const DisasmList& list = ws.disasm;
  const DisasmLine& l = list.line(line);
  LineBlockRows rows;
  // Offsets count from the start of `out`, which may already hold earlier blocks.
  rows.begin = out.size();
  const bool identifier_row = line == list.trace_start_line && !identifier.empty();
  if (identifier_row) {
    out += identifier;
    out += ':';
    out += eol;
  }
  rows.labels = out.size();
  append_label_rows(out, ws, line, eol);
  rows.instruction = out.size();
  rows.rows = line_block_rows(l.ref_count, identifier_row);
  if (addresses) {
    // The prefix has no closing NUL, so it is appended by its returned count. The line's address
    // is an image position, used directly for the bytes and converted for display.
    char prefix[kListingPrefixSize];
    out.append(prefix, write_address_prefix(prefix, ws.position_to_va(l.address),
                                            ws.input.image.data() + l.address, l.length));
  }
  const LineText text = list.text(line);
  append_instruction_row(out, text, eol);
  rows.end = out.size();
  return rows;
}

void write_listing(const Workspace& ws, TextSink& sink, std::string_view identifier,
                   bool addresses) {
  BufferedSink out(sink);
  ws.disasm.for_each_line([&](LineId line) {
    append_line_block(out.buffer(), ws, line, identifier, addresses, "\n");
    out.flush_if_full();
  });
}

}  // namespace zentrik

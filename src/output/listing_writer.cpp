#include "output/listing_writer.h"

#include "output/listing_prefix.h"
#include "trace/row_layout.h"

namespace zentrik {

void write_listing(const Workspace& ws, TextSink& sink, std::string_view identifier, bool addresses) {
  const DisasmList& list = ws.disasm;
  BufferedSink out(sink);
  std::string& buf = out.buffer();
  list.for_each_line([&](LineId line) {
    const DisasmLine& l = list.line(line);
    if (line == list.trace_start_line && !identifier.empty()) {
      buf += identifier;
      buf += ":\n";
    }
    append_label_rows(buf, ws, line, "\n");
    if (addresses) {
      char prefix[kListingPrefixSize];
      buf.append(prefix, write_address_prefix(prefix, ws.position_to_va(l.address),
                                              ws.input.image.data() + l.address, l.length));
    }
    const LineText text = list.text(line);
    append_instruction_row(buf, text, "\n");
    out.flush_if_full();
  });
}

}  // namespace zentrik

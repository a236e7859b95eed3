#include "output/listing_writer.h"

#include "output/listing_prefix.h"
#include "ui/file_view.h"

namespace zentrik {

namespace {

void append_hex8(std::string& out, std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char digits[8];
  for (int i = 7; i >= 0; --i, value >>= 4) digits[i] = kDigits[value & 15];
  out.append(digits, 8);
}

}  // namespace

void write_listing(AppState& app, TextSink& sink, bool addresses) {
  const Workspace& ws = app.ws;
  const DisasmList& list = ws.disasm;
  const std::string identifier = identifier_text(app.port);
  BufferedSink out(sink);
  std::string& buf = out.buffer();
  list.for_each_line([&](LineId line) {
    // The rows of line_block_text with LF line ends, written straight into the output.
    const DisasmLine& l = list.line(line);
    if (line == list.trace_start_line && !identifier.empty()) {
      buf += identifier;
      buf += ":\n";
    }
    if (l.refs_head != kNoRef) {
      buf += "LOC_";
      append_hex8(buf, ws.position_to_va(l.address));
      buf += ": ;Ref: ";
      std::uint32_t k = 0;
      list.for_each_ref(line, [&](const LabelRef& ref) {
        if (k != 0) buf += (k % 4 != 0) ? ", " : "\n              ; ";
        append_hex8(buf, ws.position_to_va(ref.referrer));
        ++k;
      });
      buf += '\n';
    }
    if (addresses) {
      char prefix[kListingPrefixSize];
      buf.append(prefix, write_address_prefix(prefix, ws.position_to_va(l.address),
                                              ws.input.image.data() + l.address, l.length));
    }
    const LineText text = list.text(line);
    buf += text.view();
    out.flush_if_full();
  });
}

}  // namespace zentrik

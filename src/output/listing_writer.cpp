#include "output/listing_writer.h"

#include "output/listing_prefix.h"
#include "ui/file_view.h"

namespace zentrik {

void write_listing(AppState& app, TextSink& sink, bool addresses) {
  std::string out;
  app.ws.disasm.for_each_line([&](LineId line) {
    const std::string block = line_block_text(app, line);
    // The instruction row is the block's last row.
    const std::size_t last_row = block.rfind('\n', block.size() - 2);
    const std::size_t instruction = last_row == std::string::npos ? 0 : last_row + 1;
    for (std::size_t i = 0; i < block.size(); ++i) {
      if (i == instruction && addresses) {
        const DisasmLine& l = app.ws.disasm.line(line);
        char prefix[kListingPrefixSize];
        const std::size_t n = write_address_prefix(prefix, app.ws.position_to_va(l.address),
                                                   app.ws.input.image.data() + l.address, l.length);
        out.append(prefix, n);
      }
      if (block[i] != '\r') out += block[i];
    }
    if (out.size() > (1u << 16)) {
      sink.write(out);
      out.clear();
    }
  });
  sink.write(out);
}

}  // namespace zentrik

/*
 * Pairs each address-conversion mode with its data-reference hook, and walks the lines through
 * line_visitor.
 */
#include "trace/workspace.h"

#include "trace/data_ref_ops.h"

namespace zentrik {

void Workspace::install_pe_mode() {
  addresses.set_pe(input);
  decoder.data_ref_hook.fn = [](void* context, std::uint32_t value, Position site) {
    classify_data_reference(*static_cast<Workspace*>(context), value, site);
  };
  // The captureless lambda reaches the workspace only through this pointer, so the workspace must
  // not move.
  decoder.data_ref_hook.context = this;
}

void Workspace::install_raw_mode() {
  addresses.set_raw();
  decoder.data_ref_hook = {};  // ignore_data_reference
}

void visit_lines(Workspace& ws) {
  ws.disasm.for_each_line([&ws](LineId line) { ws.line_visitor(line); });
}

}  // namespace zentrik

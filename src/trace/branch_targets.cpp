#include "trace/branch_targets.h"

#include <algorithm>

#include "decoder/decode_step.h"

namespace zentrik {

std::vector<std::uint32_t> untraced_branch_targets(const Workspace& ws) {
  std::vector<std::uint32_t> out;
  const CodeBytes code = ws.input.code();
  DecoderState state;  // no data-reference hook: nothing is collected again
  DiscardingBranchSink sink;
  char text[kLineTextSize];
  ws.disasm.for_each_line([&](LineId id) {
    const DisasmLine& line = ws.disasm.line(id);
    std::int32_t displacement = 0;
    const std::uint32_t length = decode_step(state, sink, code, line.address, text, displacement);
    // Only direct transfers have a displacement; one of 0 goes on with the next instruction,
    // which the trace decoded.
    if (displacement == 0) return;
    const Position target = line.address + length + static_cast<std::uint32_t>(displacement);
    if (!ws.disasm.is_traced(target)) out.push_back(ws.position_to_va(target));
  });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace zentrik

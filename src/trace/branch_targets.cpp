#include "trace/branch_targets.h"

#include <algorithm>
#include <cstring>

#include "decoder/decode_step.h"

namespace zentrik {

bool runs_on(const DecodedInstruction& decoded) {
  switch (decoded.flow) {
    case FlowKind::Next:
      return decoded.mnemonic == nullptr || std::strcmp(decoded.mnemonic, "HLT") != 0;
    case FlowKind::ConditionalJump:
    case FlowKind::DirectCall:
    case FlowKind::IndirectOrFarCall:
    case FlowKind::Loop:
      return true;
    default:
      return false;
  }
}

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
    const Position next = line.address + length;
    // Where the flow runs on into code that no line holds, the trace stopped there: at a byte no
    // instruction begins with, at an endpoint, at the image's end.
    if (runs_on(state.instruction) && !ws.disasm.is_traced(next)) {
      out.push_back(ws.position_to_va(next));
    }
    // Only direct transfers have a displacement; one of 0 goes on with the next instruction.
    if (displacement == 0) return;
    const Position target = next + static_cast<std::uint32_t>(displacement);
    if (!ws.disasm.is_traced(target)) out.push_back(ws.position_to_va(target));
  });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace zentrik

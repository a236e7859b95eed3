/*
 * Decodes a traced line's bytes again and reads facts from the record: decode_line makes it, and
 * the other two give nothing when it does. No record is kept, so a call costs a fresh decode.
 */
#include "session/line_facts.h"

#include "decoder/decode_step.h"

namespace zentrik {

std::optional<DecodedInstruction> decode_line(const Workspace& ws, LineId line) {
  const DisasmLine& l = ws.disasm.line(line);
  if (l.length == 0) return std::nullopt;
  DecoderState state;  // no data-reference hook: nothing is collected again
  DiscardingBranchSink sink;
  char text[kLineTextSize];
  const std::uint32_t length = decode_step(state, sink, ws.input.code(), l.address, text);
  if (length != l.length) return std::nullopt;
  return state.instruction;
}

std::optional<std::uint32_t> line_target_address(const Workspace& ws, LineId line) {
  const std::optional<DecodedInstruction> d = decode_line(ws, line);
  if (!d) return std::nullopt;
  switch (d->flow) {
    case FlowKind::DirectJump:
    case FlowKind::ConditionalJump:
    case FlowKind::DirectCall:
    case FlowKind::Loop: return ws.position_to_va(d->target);
    default: break;
  }
  // Mapping alone is not enough: the position must also lie inside the image.
  const auto maps = [&ws](std::uint32_t va) {
    const std::optional<Position> p = ws.va_to_position(va);
    return p && *p < ws.input.image_size;
  };
  // The displacement goes first: with [402000h] and an immediate 403000h that both map, the answer
  // is 402000h.
  if (d->has_memory && d->memory.displacement_size == 4 && maps(d->memory.displacement)) {
    return d->memory.displacement;
  }
  for (std::uint8_t i = 0; i < d->immediate_count; ++i) {
    const Immediate& imm = d->immediates[i];
    if (imm.size == 4 && maps(imm.value)) return imm.value;
  }
  return std::nullopt;
}

const ImportEntry* line_import(const Workspace& ws, LineId line) {
  const std::optional<DecodedInstruction> d = decode_line(ws, line);
  // With a base or index register, the displacement alone does not give the slot's address.
  if (!d || !d->has_memory || d->memory.base != kNoRegister || d->memory.index != kNoRegister) {
    return nullptr;
  }
  if (d->flow != FlowKind::IndirectOrFarCall && d->flow != FlowKind::IndirectOrFarJump) {
    return nullptr;
  }
  // The result points into the workspace's import list and lives no longer than that list.
  for (const ImportEntry& entry : ws.input.imports) {
    if (entry.iat_va == d->memory.displacement) return &entry;
  }
  return nullptr;
}

}  // namespace zentrik

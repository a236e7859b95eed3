#include "trace/branch_targets.h"

#include <algorithm>
#include <cstring>

#include "decoder/decode_step.h"

namespace zentrik {

bool runs_on(const DecodedInstruction& decoded) {
  switch (decoded.flow) {
    case FlowKind::Next:
      // HLT is the only instruction after which the flow stops without a jump.
      return decoded.mnemonic == nullptr || std::strcmp(decoded.mnemonic, "HLT") != 0;
    case FlowKind::ConditionalJump:
    case FlowKind::DirectCall:
    case FlowKind::IndirectOrFarCall:
    case FlowKind::Loop: return true;
    default: return false;
  }
}

namespace {

/// Whether a line of `length` bytes at `bytes` may change where the flow goes: after its
/// prefixes, the opcode of a jump, call, loop, return or HLT, or a line of one byte (a byte no
/// instruction begins with is one). Every other instruction runs on into the next with no target
/// of its own, which its bytes tell without a decode.
bool may_change_flow(const std::uint8_t* bytes, std::uint32_t length) {
  if (length <= 1) return true;
  std::uint32_t i = 0;
  while (i + 1 < length && is_prefix_byte(bytes[i])) ++i;
  const std::uint8_t op = bytes[i];
  if (op >= 0x70 && op <= 0x7F) return true;  // Jcc rel8
  if (op >= 0xE0 && op <= 0xEB) return op != 0xE4 && op != 0xE5 && op != 0xE6 && op != 0xE7;
  if (op == 0x0F) return i + 1 < length && bytes[i + 1] >= 0x80 && bytes[i + 1] <= 0x8F;
  switch (op) {
    case 0x9A:  // CALL ptr16:32
    case 0xC2:  // RETN imm16
    case 0xC3:  // RETN
    case 0xCA:  // RETF imm16
    case 0xCB:  // RETF
    case 0xCF:  // IRET
    case 0xF4:  // HLT
    case 0xFF:  // CALL, JMP through a register or memory
      return true;
    default: return false;
  }
}

}  // namespace

std::vector<std::uint32_t> untraced_branch_targets(
    const Workspace& ws, std::vector<std::pair<std::uint32_t, std::uint32_t>>* table_jumps) {
  std::vector<std::uint32_t> out;
  const CodeBytes code = ws.input.code();
  DecoderState state;  // no data-reference hook: nothing is collected again
  DiscardingBranchSink sink;
  char text[kLineTextSize];
  ws.disasm.for_each_line([&](LineId id) {
    const DisasmLine& line = ws.disasm.line(id);
    if (!may_change_flow(code.data + line.address, ws.available(line.address, line.length))) {
      const Position next = line.address + line.length;
      if (!ws.disasm.is_traced(next)) out.push_back(ws.position_to_va(next));
      return;
    }
    const std::uint32_t length = decode_step(state, sink, code, line.address, text);
    const std::int32_t displacement = state.instruction.branch_displacement;
    const Position next = line.address + length;
    const DecodedInstruction& d = state.instruction;
    if (table_jumps != nullptr && d.flow == FlowKind::IndirectOrFarJump && !d.is_far &&
        d.has_memory && d.memory.base == kNoRegister && d.memory.index != kNoRegister &&
        d.memory.scale == 4 && d.memory.displacement_size == 4 &&
        ws.jump_table_at_site(line.address) == nullptr) {
      table_jumps->emplace_back(ws.position_to_va(line.address), d.memory.displacement);
    }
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

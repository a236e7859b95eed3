// Jumps, calls and loops: direct forms name their target by label and record a reference to it;
// indirect and far forms end the straight-line flow.
#include "base/le.h"
#include "decoder/control_transfer.h"

#include <cstring>

#include "decoder/decoder_internal.h"
#include "decoder/name_tables.h"
#include "decoder/text_writer.h"

namespace zentrik {

namespace {

// Label operand text: "LOC_" and 8 upper-case hex digits, 12 characters and the NUL.
constexpr std::size_t kLabelSize = 16;

/// A direct transfer that was recognised: everything needed to finish it.
struct DirectForm {
  const char* mnemonic;
  std::uint32_t length;
  std::int32_t displacement;
  std::uint32_t size;  ///< SIZE_BYTE for rel8 forms, SIZE_DWORD for rel32
  FlowKind flow;
};

std::int32_t rel8(const std::uint8_t* p) { return static_cast<std::int8_t>(p[0]); }
std::int32_t rel32(const std::uint8_t* p) { return static_cast<std::int32_t>(load32(p)); }

/// Target position = position + length + displacement, modulo 2^32.
Position target_of(Position position, const DirectForm& form) {
  return position + form.length + static_cast<std::uint32_t>(form.displacement);
}

void format_label(BranchSink& sink, Position target, char* label) {
  std::memcpy(label, "LOC_", 4);
  *text::put_hex(label + 4, sink.position_to_va(target), 8) = '\0';
}

// Emits a direct form and records its reference; the line is written before the reference.
std::uint32_t finish_direct(DecoderState& state, BranchSink& sink, Position position,
                            const DirectForm& form, LabelRefKind kind, char* text,
                            std::int32_t& displacement) {
  detail::begin_instruction(state, position);
  displacement = form.displacement;
  const Position target = target_of(position, form);
  DecodedInstruction& record = state.instruction;
  record.length = static_cast<std::uint8_t>(form.length);
  record.flow = form.flow;
  record.branch_displacement = form.displacement;
  record.target = target;
  char label[kLabelSize];
  format_label(sink, target, label);
  emit_instruction(state, text, form.mnemonic, label, nullptr, form.size);
  sink.add_label_ref(target, position, kind);
  return form.length;
}

// The indirect forms FFh /2../5: one ModR/M operand formatted as a dword, `prefix` in front of
// it ("FAR " for the far JMP). Ends the straight-line flow.
std::uint32_t finish_indirect(DecoderState& state, const std::uint8_t* bytes, Position position,
                              const char* mnemonic, const char* prefix, std::uint32_t emit_size,
                              FlowKind flow, bool is_far, char* text, std::int32_t& displacement) {
  detail::begin_instruction(state, position);
  char operand[detail::kOperandTextSize + 8];
  const std::size_t prefix_length = std::strlen(prefix);
  std::memcpy(operand, prefix, prefix_length);
  const std::uint32_t length = 1 + format_modrm(state, bytes + 1, position + 1, nullptr,
                                                operand + prefix_length, SIZE_DWORD);
  displacement = 0;
  emit_instruction(state, text, mnemonic, operand, nullptr, emit_size);
  state.DecodeFlags |= DF_FLOW_END;
  DecodedInstruction& record = state.instruction;
  record.length = static_cast<std::uint8_t>(length);
  record.flow = flow;
  record.is_far = is_far;
  return length;
}

// EAh and 9Ah: a ptr16:32 operand "selector:offset". The offset is a dword offered as data; the
// word size is forced before the selector, and stays for the rest of the instruction.
std::uint32_t finish_far_pointer(DecoderState& state, const std::uint8_t* bytes, Position position,
                                 const char* mnemonic, FlowKind flow, char* text,
                                 std::int32_t& displacement) {
  detail::begin_instruction(state, position);
  char offset[detail::kOperandTextSize];
  char operand[detail::kOperandTextSize];
  format_immediate(state, bytes + 1, position + 1, offset, SIZE_DWORD);
  state.DecodeFlags |= DF_OPSIZE16;
  format_immediate(state, bytes + 5, position + 5, operand, SIZE_DWORD);
  std::strcat(operand, ":");
  std::strcat(operand, offset);
  displacement = 0;
  emit_instruction(state, text, mnemonic, operand, nullptr, SIZE_DWORD);
  state.DecodeFlags |= DF_FLOW_END;
  // The offset stays the immediate; the selector, formatted as the second, has a field of its own.
  DecodedInstruction& record = state.instruction;
  record.immediate_count = 1;
  record.selector = static_cast<std::uint16_t>(record.immediates[1].value);
  record.immediates[1] = {};
  record.has_selector = true;
  record.is_far = true;
  record.length = 7;
  record.flow = flow;
  return 7;
}

unsigned reg_field(const std::uint8_t* bytes) { return (bytes[1] >> 3) & 7u; }

}  // namespace

std::uint32_t decode_jump(DecoderState& state, BranchSink& sink, CodeBytes code, Position position,
                          char* text, std::int32_t& displacement) {
  const std::uint8_t* bytes = detail::bytes_at(code, position);
  const std::uint8_t opcode = bytes[0];

  // Conditional forms: short Jcc, JECXZ, near Jcc.
  if ((opcode & 0xF0) == 0x70) {
    const DirectForm form{names::kJccMnemonics[opcode & 0xFu].data(), 2, rel8(bytes + 1), SIZE_BYTE,
                          FlowKind::ConditionalJump};
    const std::uint32_t length =
        finish_direct(state, sink, position, form, RefCondJump, text, displacement);
    state.DecodeFlags |= DF_CONDITIONAL;
    return length;
  }
  if (opcode == 0xE3) {
    const DirectForm form{"JECXZ", 2, rel8(bytes + 1), SIZE_BYTE, FlowKind::ConditionalJump};
    const std::uint32_t length =
        finish_direct(state, sink, position, form, RefCondJump, text, displacement);
    state.DecodeFlags |= DF_CONDITIONAL;
    return length;
  }
  if (opcode == 0x0F && (bytes[1] & 0xF0) == 0x80) {
    const DirectForm form{names::kJccMnemonics[bytes[1] & 0xFu].data(), 6, rel32(bytes + 2),
                          SIZE_DWORD, FlowKind::ConditionalJump};
    const std::uint32_t length =
        finish_direct(state, sink, position, form, RefCondJump, text, displacement);
    state.DecodeFlags |= DF_CONDITIONAL;
    return length;
  }

  // Unconditional forms.
  switch (opcode) {
    case 0xEB:
      return finish_direct(state, sink, position,
                           {"JMP", 2, rel8(bytes + 1), SIZE_BYTE, FlowKind::DirectJump}, RefJump,
                           text, displacement);
    case 0xE9:
      return finish_direct(state, sink, position,
                           {"JMP", 5, rel32(bytes + 1), SIZE_DWORD, FlowKind::DirectJump}, RefJump,
                           text, displacement);
    case 0xFF:
      if (reg_field(bytes) == 4) {
        return finish_indirect(state, bytes, position, "JMP", "", SIZE_DWORD,
                               FlowKind::IndirectOrFarJump, false, text, displacement);
      }
      if (reg_field(bytes) == 5) {
        return finish_indirect(state, bytes, position, "JMP", "FAR ", SIZE_DWORD,
                               FlowKind::IndirectOrFarJump, true, text, displacement);
      }
      return 0;
    case 0xEA:
      return finish_far_pointer(state, bytes, position, "JMP", FlowKind::IndirectOrFarJump, text,
                                displacement);
    default: return 0;
  }
}

std::uint32_t decode_call(DecoderState& state, BranchSink& sink, CodeBytes code, Position position,
                          char* text, std::int32_t& displacement) {
  const std::uint8_t* bytes = detail::bytes_at(code, position);
  switch (bytes[0]) {
    case 0xE8:
      return finish_direct(state, sink, position,
                           {"CALL", 5, rel32(bytes + 1), SIZE_DWORD, FlowKind::DirectCall}, RefCall,
                           text, displacement);
    case 0xFF:
      if (reg_field(bytes) == 2) {
        return finish_indirect(state, bytes, position, "CALL", "", SIZE_DWORD,
                               FlowKind::IndirectOrFarCall, false, text, displacement);
      }
      if (reg_field(bytes) == 3) {
        return finish_indirect(state, bytes, position, "CALL", "", SIZE_FWORD,
                               FlowKind::IndirectOrFarCall, true, text, displacement);
      }
      return 0;
    case 0x9A:
      return finish_far_pointer(state, bytes, position, "CALL", FlowKind::IndirectOrFarCall, text,
                                displacement);
    default: return 0;
  }
}

std::uint32_t decode_loop(DecoderState& state, BranchSink& sink, CodeBytes code, Position position,
                          char* text, std::int32_t& displacement) {
  static constexpr const char* kLoopMnemonics[3] = {"LOOPNZ", "LOOPZ", "LOOP"};
  const std::uint8_t* bytes = detail::bytes_at(code, position);
  if (bytes[0] < 0xE0 || bytes[0] > 0xE2) return 0;
  return finish_direct(
      state, sink, position,
      {kLoopMnemonics[bytes[0] - 0xE0], 2, rel8(bytes + 1), SIZE_BYTE, FlowKind::Loop}, RefLoop,
      text, displacement);
}

}  // namespace zentrik

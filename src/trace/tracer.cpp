#include "trace/tracer.h"

#include <array>
#include <vector>

#include "base/messages.h"
#include "base/log_sink.h"
#include "decoder/decode_step.h"
#include "trace/data_extents.h"
#include "trace/data_ref_ops.h"
#include "trace/jump_table_recovery.h"
#include "trace/table_untrace.h"

namespace zentrik {

namespace {

/// Label references from the decoders go into the workspace's list.
class WorkspaceBranchSink final : public BranchSink {
public:
  explicit WorkspaceBranchSink(Workspace& ws) : ws_(ws) {}
  std::uint32_t position_to_va(Position position) override { return ws_.position_to_va(position); }
  void add_label_ref(Position target, Position referrer, LabelRefKind kind) override {
    ws_.disasm.add_label_ref(target, referrer, kind);
  }

private:
  Workspace& ws_;
};

/// How the flow goes on after one instruction, from the decoder's record of it.
struct Decoded {
  std::uint32_t length = 0;
  Position next = 0;
  bool nested = false;  ///< a conditional jump, call or loop: its target is traced first
  Position target = 0;
  bool flow_end = false;  ///< a return or an indirect or far jump: the straight flow ends
  /// No instruction begins here: the byte is none that the decoder knows, nor a prefix.
  bool unknown = false;
};

Decoded decode_one(DecoderState& state, BranchSink& sink, CodeBytes code, Position at, char* text) {
  Decoded d;
  d.length = decode_step(state, sink, code, at, text);
  const DecodedInstruction& facts = state.instruction;
  d.next = at + d.length;
  switch (facts.flow) {
    case FlowKind::ConditionalJump:
    case FlowKind::DirectCall:
    case FlowKind::Loop:
      d.nested = true;
      d.target = facts.target;
      break;
    case FlowKind::DirectJump: d.next = facts.target; break;
    case FlowKind::IndirectOrFarJump:
    case FlowKind::Return: d.flow_end = true; break;
    case FlowKind::Undecodable:
      // A prefix that no instruction takes is a line of its own, and the processor reads the
      // next byte with it.
      d.unknown = !is_prefix_byte(code.data[at]);
      break;
    case FlowKind::Next:
    case FlowKind::IndirectOrFarCall: break;
  }
  return d;
}

/// Instructions of a flow kept for recognising a switch jump: its range check, index load and
/// table address lie within the last few.
constexpr std::size_t kFlowHistory = 12;
constexpr std::uint32_t kNoTable = 0xFFFFFFFFu;

/// One trace on the work stack: its current position and the step it is in.
struct Frame {
  Position current = 0;
  bool flow_ended = false;
  /// The step's instruction started a nested trace; finish the step when that trace is done.
  bool resuming = false;
  bool step_flow_end = false;
  LineId line = kNoLine;
  Position next = 0;
  /// The last instructions this flow ran through: a ring whose oldest entry is at history_next
  /// once it is full.
  std::array<Position, kFlowHistory> history{};
  std::uint32_t history_size = 0;
  std::uint32_t history_next = 0;
  /// The step's switch jump: the index of its table, and the next entry whose target is traced.
  std::uint32_t table = kNoTable;
  std::uint32_t next_case = 0;

  void remember(Position at) {
    history[history_next] = at;
    history_next = (history_next + 1) % kFlowHistory;
    if (history_size < kFlowHistory) ++history_size;
  }
  /// The i-th of the remembered instructions, oldest first.
  Position remembered(std::uint32_t i) const {
    return history[(history_next + kFlowHistory - history_size + i) % kFlowHistory];
  }
};

/// The records of a frame's last instructions, decoded again without side effects, and the
/// instruction just decoded last.
std::vector<DecodedInstruction> flow_records(const Frame& f, CodeBytes code,
                                             const DecodedInstruction& last) {
  std::vector<DecodedInstruction> records;
  records.reserve(f.history_size + 1);
  DecoderState probe;
  DiscardingBranchSink silent;
  char text[kLineTextSize];
  for (std::uint32_t i = 0; i < f.history_size; ++i) {
    decode_step(probe, silent, code, f.remembered(i), text);
    records.push_back(probe.instruction);
  }
  records.push_back(last);
  return records;
}

}  // namespace

bool is_endpoint(const Workspace& ws, Position position) {
  return ws.endpoints.contains(ws.position_to_va(position));
}

void trace(Workspace& ws, LogSink& log, Position start) {
  if (ws.disasm.is_traced(start)) return;

  const CodeBytes code = ws.input.code();
  WorkspaceBranchSink sink(ws);
  const std::size_t tables_before = ws.jump_tables.tables().size();
  char text[kLineTextSize];

  // Nested traces run on an explicit stack instead of the machine stack: a frame waits, with its
  // step half done, until the trace it started has run to completion, exactly as a recursive call
  // would. That order decides which of two overlapping decodings exists and in which order lines
  // and references are made.
  std::vector<Frame> stack;
  stack.push_back({start});
  bool full = false;  // the listing reached kMaxLines

  // Ends the step of the frame on top: the flow bit of its instruction, the pending references
  // its line claims, and the move to the next instruction.
  const auto finish_step = [&] {
    Frame& f = stack.back();
    if (f.step_flow_end) f.flow_ended = true;
    ws.disasm.claim_pending_refs(f.line);
    f.current = f.next;
    if (ws.disasm.is_traced(f.current)) {
      stack.pop_back();
    }
  };

  // A switch jump's step traces its table's targets one after the other, each to completion,
  // in table order; true when one was started.
  const auto start_next_case = [&] {
    Frame& f = stack.back();
    if (f.table == kNoTable) return false;
    const JumpTable& table = ws.jump_tables.tables()[f.table];
    while (f.next_case < table.targets.size()) {
      const Position target = table.targets[f.next_case++];
      if (ws.disasm.is_traced(target)) continue;
      f.resuming = true;
      stack.push_back({target});
      return true;
    }
    f.table = kNoTable;
    return false;
  };

  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.resuming) {
      f.resuming = false;
      if (start_next_case()) continue;
      finish_step();
      continue;
    }
    if (f.flow_ended || is_endpoint(ws, f.current)) {
      stack.pop_back();
      continue;
    }

    const Position at = f.current;
    if (at >= code.size) {
      log_format(log, msg::kTraceLeftImage, ws.position_to_va(at));
      stack.pop_back();
      continue;
    }
    if (code.size - at < kMaxInstructionLength) {
      // Near the end the image is followed only by zero padding: an instruction that would take
      // bytes from the padding is not part of the image.
      DecoderState probe;
      DiscardingBranchSink silent;
      const Decoded d = decode_one(probe, silent, code, at, text);
      if (d.length > code.size - at) {
        log_format(log, msg::kTraceRanPastImage, ws.position_to_va(at));
        stack.pop_back();
        continue;
      }
    }

    if (ws.input.in_zero_fill(at)) {
      // Nothing of the file is there: what a trace would decode is the zero fill, not code.
      log_format(log, msg::kTraceInZeroFill, ws.position_to_va(at));
      stack.pop_back();
      continue;
    }
    if (ws.disasm.line_count() >= kMaxLines) {
      // Every flow still open stops here too; the steps waiting for them are finished as usual.
      if (!full) {
        log_format(log, msg::kTraceListingFull, ws.position_to_va(at),
                   static_cast<unsigned>(kMaxLines));
      }
      full = true;
      stack.pop_back();
      continue;
    }

    // Decoded before its line exists: a reference the decode makes waits on the pending list
    // either way (a line of length 0 contains nothing), and no line is made for an unknown byte.
    ws.data_refs.fresh_sites().clear();
    const Decoded d = decode_one(ws.decoder, sink, code, at, text);
    record_site_facts(ws, ws.decoder.instruction);
    if (d.unknown) {
      log_format(log, msg::kTraceUnknownByte, ws.position_to_va(at));
      stack.pop_back();
      continue;
    }
    const LineId line = ws.disasm.append_line(at);
    ws.disasm.set_decoded(line, static_cast<std::uint8_t>(d.length), text);

    Frame& top = stack.back();  // the decoders' hooks never touch the stack
    top.line = line;
    top.next = d.next;
    top.step_flow_end = d.flow_end;
    if (ws.decoder.instruction.flow == FlowKind::IndirectOrFarJump &&
        ws.trace_options.jump_tables) {
      const std::vector<DecodedInstruction> flow = flow_records(top, code, ws.decoder.instruction);
      // The jumps to this line made so far are its ways in, which the table's index range is
      // read along: they join the line now rather than when its step ends (in the same order).
      ws.disasm.claim_pending_refs(line);
      if (const JumpTable* table = recover_jump_table(ws, log, flow)) {
        top.table = static_cast<std::uint32_t>(table - ws.jump_tables.tables().data());
        top.next_case = 0;
        if (start_next_case()) continue;
      }
    }
    top.remember(at);
    if (d.nested && !ws.disasm.is_traced(d.target)) {
      top.resuming = true;
      stack.push_back({d.target});
      continue;
    }
    finish_step();
  }
  ws.data_refs.fresh_sites().clear();
  // A table found now may lie where an earlier trace decoded its bytes as instructions.
  untrace_tables(ws, log, tables_before);
}

}  // namespace zentrik

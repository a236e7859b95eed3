// The session's read models: what the front ends show of the listing, the image and the data
// references, in virtual addresses.
#include "session/line_facts.h"
#include "session/session.h"

namespace zentrik {

// Progress is judged by the list of unprocessed addresses alone, and the Status of process() is
// not looked at. With A and B open, a pass that leaves only C is followed by another; if C is
// still the whole list after that, the loop ends.
void Session::process_until_stable() {
  std::vector<std::uint32_t> before;
  for (std::vector<std::uint32_t> now = unprocessed_refs(); !now.empty() && now != before;
       now = unprocessed_refs()) {
    before = now;
    process();
  }
}

std::optional<std::uint32_t> Session::start_address() const {
  if (!ws_.loaded() || ws_.disasm.trace_start_line == kNoLine) return std::nullopt;
  return line_address(ws_.disasm.trace_start_line);
}

// The line is looked up without a check, so callers rule out kNoLine first, as start_address does.
std::uint32_t Session::line_address(LineId line) const {
  return ws_.position_to_va(ws_.disasm.line(line).address);
}

std::optional<Position> Session::address_position(std::uint32_t va) const {
  if (!ws_.loaded()) return std::nullopt;
  return ws_.va_to_position(va);
}

// An address in the middle of an instruction gives kNoLine here, while line_holding finds the line
// around it.
LineId Session::line_starting_at(std::uint32_t va) const {
  const std::optional<Position> at = address_position(va);
  return at ? ws_.disasm.line_starting_at(*at) : kNoLine;
}

LineId Session::line_holding(std::uint32_t va) const {
  const std::optional<Position> at = address_position(va);
  return at ? ws_.disasm.find_line_containing(*at) : kNoLine;
}

std::vector<std::uint32_t> Session::line_referrers(LineId line) const {
  std::vector<std::uint32_t> out;
  ws_.disasm.for_each_ref(
      line, [&](const LabelRef& ref) { out.push_back(ws_.position_to_va(ref.referrer)); });
  return out;
}

std::optional<std::uint32_t> Session::line_target(LineId line) const {
  return line_target_address(ws_, line);
}

Session::LineCall Session::line_call(LineId line) const {
  LineCall call;
  const std::optional<DecodedInstruction> d = decode_line(ws_, line);
  if (!d) return call;
  if (d->flow == FlowKind::IndirectOrFarCall) {
    // Far calls share this flow kind, so they are reported as Indirect too, and target stays 0.
    call.kind = LineCall::Kind::Indirect;
    call.import = line_import(ws_, line);
  } else if (d->flow == FlowKind::DirectCall) {
    call.kind = LineCall::Kind::Direct;
    call.target = ws_.position_to_va(d->target);
  }
  return call;
}

std::vector<Session::LineFacts> Session::line_facts() const {
  std::vector<LineFacts> out;
  const DisasmList& list = ws_.disasm;
  out.reserve(list.line_count());
  list.for_each_line([&](LineId id) {
    const DisasmLine& l = list.line(id);
    LineFacts facts;
    facts.address = ws_.position_to_va(l.address);
    // The line's length may reach past the image, so the copy stops at its end: a line of 5 bytes
    // at position 0xFFE of a 0x1000-byte image gives 2 bytes.
    for (std::uint32_t i = 0; i < l.length && l.address + i < ws_.input.image_size; ++i) {
      facts.bytes.push_back(ws_.input.image.data()[l.address + i]);
    }
    const LineText text = list.text(id);
    // The view is trimmed in place and copied into facts.text while the LineText it came from is
    // still in scope.
    std::string_view t = text;
    if (!t.empty() && t.front() == '\t') t.remove_prefix(1);
    if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
    facts.text = std::string(t);
    facts.start = id == list.trace_start_line;
    facts.labelled = l.ref_count != 0;
    facts.referrers = line_referrers(id);
    out.push_back(std::move(facts));
  });
  return out;
}

Session::ImageFacts Session::image_facts() const {
  ImageFacts facts;
  const InputImage& input = ws_.input;
  facts.pe = is_pe();
  facts.size = input.image_size;
  // For raw input both fields keep their 0. For a PE image the entry point is made absolute: base
  // 0x400000 and RVA 0x1000 give 0x401000.
  if (facts.pe) {
    facts.image_base = input.image_base;
    facts.entry_point = input.image_base + input.entry_point_rva;
  }
  facts.sections = input.sections;
  facts.imports = input.imports;
  return facts;
}

}  // namespace zentrik

#include "trace/data_ref_processing.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/messages.h"
#include "base/hex.h"
#include "base/le.h"
#include "trace/data_layout.h"
#include "trace/data_ref_ops.h"
#include "trace/tracer.h"

namespace zentrik {

std::string rewrite_line_operands(std::string_view text, std::uint32_t va) {
  std::string out;
  out.reserve(text.size() + 20);
  bool replacing = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    // An address is printed as 0, eight hex digits and h. Only a whole number of that form is a
    // mention: a shorter number, hex letters of a mnemonic or register, or the digits of a label
    // made by an earlier rewrite are left alone even when their value happens to equal `va`.
    if (ch == '0' && !replacing && (i == 0 || !is_hex_digit(text[i - 1]))) {
      std::size_t j = 0;
      while (i + j < text.size() && is_hex_digit(text[i + j])) ++j;
      if (j == 9 && i + j < text.size() && text[i + j] == 'h' &&
          parse_hex(text.substr(i + 1, 8)).number == va) {
        const char before = i == 0 ? text[0] : text[i - 1];
        const char after = i + j + 1 < text.size() ? text[i + j + 1] : '\0';
        if (!(before == '[' && after == ']')) out += "OFFSET ";
        out += "LOC_";
        replacing = true;
        continue;  // drops the leading 0; the digits follow, the h is dropped below
      }
    }
    if (ch == 'h' && replacing) {
      replacing = false;
      continue;
    }
    out += ch;
  }
  return out;
}

void rewrite_line(Workspace& ws, LogSink& log, LineId line, std::uint32_t va) {
  const LineText old_text = ws.disasm.text(line);
  std::string text = rewrite_line_operands(old_text, va);
  if (text == old_text.view()) return;
  if (!fit_line_text(text)) {
    log_format(log, msg::kLabelTooLong, ws.position_to_va(ws.disasm.line(line).address), va);
    ws.unplaced_refs.insert(va);
    return;
  }
  ws.disasm.set_text(line, text);
}

bool element_holds_address(const Workspace& ws, Position element, std::uint32_t value) {
  if (!ws.addresses.section_of(value)) return false;
  if (!ws.input.relocations.empty()) return ws.input.is_relocated(element);
  if (ws.data_refs.find(value) != nullptr) return true;
  const auto p = ws.va_to_position(value);
  return p && ws.disasm.line_starting_at(*p) != kNoLine;
}

bool label_defined(const Workspace& ws, std::uint32_t va) {
  if (const DataRef* ref = ws.data_refs.find(va)) {
    constexpr std::uint32_t kDump = DataRefString | DataRefByte | DataRefWord | DataRefDword;
    if ((ref->flags & DataRefDone) != 0 && (ref->flags & kDump) != 0 &&
        (ref->flags & (DataRefIgnore | DataRefCode | DataRefImport)) == 0) {
      return true;
    }
  }
  const auto p = ws.va_to_position(va);
  if (!p) return false;
  const LineId line = ws.disasm.line_starting_at(*p);
  return line != kNoLine && ws.disasm.line(line).refs_head != kNoRef;
}

namespace {

/// Makes every address that a processed item holds a data reference of its own, with the dword
/// that holds it as its site, so that processing carries the pointed-to code and data along: in
/// an image with base relocations every relocated dword the item covers (whatever its kind), else
/// the elements of a dword item that hold an address (element_holds_address). The site is no line
/// of the listing: it counts as bound already.
void add_element_references(Workspace& ws, const DataRef& item) {
  if (!has_dump_choice(item)) return;
  const auto p = ws.va_to_position(item.va);
  if (!p) return;
  const std::uint32_t size = lay_out_item(ws, item).size;
  std::vector<Position> elements;
  if (!ws.input.relocations.empty()) {
    const std::span<const Position> relocated = ws.input.relocations_within(*p, size);
    elements.assign(relocated.begin(), relocated.end());
  } else if (DataChoice::from_flags(item.flags).kind() == DataKind::Dword) {
    for (std::uint32_t at = 0; at + 4 <= size; at += 4) elements.push_back(*p + at);
  }
  for (const Position at : elements) {
    const std::uint32_t value = load32(ws.input.image.data() + at);
    if (!element_holds_address(ws, at, value)) continue;
    const DataRef* known = ws.data_refs.find(value);
    // An item processed again (a choice widened, say) names what it named before once.
    if (known != nullptr && std::any_of(known->sites.begin(), known->sites.end(),
                                        [at](const DataRefSite& s) { return s.position == at; })) {
      continue;
    }
    const bool was_done = known != nullptr && (known->flags & DataRefDone) != 0;
    classify_data_reference(ws, value, at, at);
    DataRef* target = ws.data_refs.find(value);
    if (target == nullptr) continue;
    target->sites.back().bound = 1;
    // A reference processed before has its label already; this site needs nothing more.
    if (was_done) target->flags |= DataRefDone;
  }
}

/// The little-endian dword stored in the image at `position`; bytes beyond the image read as 0.
std::uint32_t image_dword(const Workspace& ws, std::uint64_t position) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < 4; ++i) {
    if (position + i < ws.input.image_size) {
      value |= std::uint32_t{ws.input.image.data()[position + i]} << (8 * i);
    }
  }
  return value;
}

/// Traces a reference chosen as code, with a label reference from each of its sites. False when
/// its address has no place in the image, so there is nothing to trace.
bool trace_code_reference(Workspace& ws, LogSink& log, std::size_t index) {
  const std::uint32_t va = ws.data_refs.refs()[index].va;
  log_format(log, msg::kTracingReference, va);
  const std::size_t before = ws.data_refs.count_data_refs();
  const auto p = ws.va_to_position(va);
  if (!p || *p >= ws.input.image_size) {
    log_format(log, msg::kReferenceNotInImage, va);
    return false;
  }
  for (const DataRefSite& site : ws.data_refs.refs()[index].sites) {
    ws.disasm.add_label_ref(*p, site.position, RefDataCode);
  }
  trace(ws, log, *p);
  if (!ws.disasm.is_traced(*p)) {
    // No instruction begins there (a table of addresses, say): the reference stays unprocessed,
    // since a label would name nothing.
    log_format(log, msg::kReferenceNoCode, va);
    return false;
  }
  const std::size_t found = ws.data_refs.count_data_refs() - before;
  if (found != 0) {
    log_format(log, msg::kFoundNewDataReferences, static_cast<unsigned>(found));
  } else {
    log.write(msg::kFoundNoNewDataReferences);
  }
  log.write(msg::kSortingListAgain);
  ws.disasm.sort_lines_by_address();
  return true;
}

}  // namespace

bool process_data_refs(Workspace& ws, LogSink& log) {
  const std::size_t n = ws.data_refs.count_data_refs();
  if (n == 0) {
    log.write(msg::kNothingToProcess);
    return false;
  }

  // Only the references present now are visited; those the traces below find stay unprocessed
  // for the next run. Records are addressed by index: tracing appends to the list.
  for (std::size_t index = 0; index < n; ++index) {
    const std::uint32_t flags = ws.data_refs.refs()[index].flags;
    if ((flags & DataRefDone) != 0) continue;
    // An import slot met again by a trace above is named by the import-name pass that follows;
    // a label here would name a slot that is never written out.
    if ((flags & DataRefImport) != 0) continue;
    if ((flags & DataRefIgnore) != 0) {
      ws.data_refs.refs()[index].flags |= DataRefDone;
      continue;
    }
    // A code reference that cannot be traced stays unprocessed and untouched: its label would
    // name nothing.
    if ((flags & DataRefCode) != 0 && !trace_code_reference(ws, log, index)) continue;

    DataRef& ref = ws.data_refs.refs()[index];
    for (DataRefSite& site : ref.sites) {
      if (site.bound != 0) continue;
      const LineId line = ws.disasm.find_line_containing(site.position);
      if (line != kNoLine) {
        rewrite_line(ws, log, line, ref.va);
      } else {
        log_format(log, msg::kCannotBind, image_dword(ws, std::uint64_t{site.position} + 1));
        ws.unplaced_refs.insert(ref.va);
      }
      site.bound = 1;
    }
    ref.flags |= DataRefDone;
    add_element_references(ws, ref);
  }
  return true;
}

}  // namespace zentrik

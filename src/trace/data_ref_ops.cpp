#include "trace/data_ref_ops.h"

#include <algorithm>

#include "base/messages.h"
#include "decoder/control_transfer.h"
#include "decoder/decode_step.h"
#include "trace/data_extents.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <unordered_map>

namespace zentrik {

namespace {

bool is_ascii_alnum(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/// The byte at `position`, or -1 at and beyond the end of the image: a scan that reaches the end
/// finds no terminating NUL, so what it scanned is not a string.
int byte_at(const Workspace& ws, std::uint64_t position) {
  if (position >= ws.input.image_size) return -1;
  return ws.input.image.data()[position];
}

bool is_string_text(int c) {
  return is_text_char(static_cast<std::uint8_t>(c)) || c == 0x0A || c == 0x0D || c == 0x27;
}

/// The first position at or after `p` whose byte is not in the class (or the image's end).
/// Every position of a scanned run shares its end, so the runs found are kept and a later scan
/// that meets one stops there.
template <class InClass>
std::uint64_t run_end(const Workspace& ws, std::map<Position, Position>& runs, Position p,
                      InClass in_class) {
  auto next = runs.upper_bound(p);
  if (next != runs.begin()) {
    auto prev = std::prev(next);
    if (prev->second > p) return prev->second;
  }
  const std::uint64_t limit = next != runs.end() ? next->first : ws.input.image_size;
  std::uint64_t q = p;
  const std::uint8_t* bytes = ws.input.image.data();
  while (q < limit && q < ws.input.image_size && in_class(bytes[q])) ++q;
  std::uint64_t end = q;
  if (q == limit && next != runs.end()) {
    end = next->second;
    runs.erase(next);
  }
  runs.emplace(p, static_cast<Position>(end));
  return end;
}

/// In a code section a string is three or more ASCII letters or digits followed by NUL, or two or
/// more followed by exactly one other non-NUL byte and then NUL.
std::uint32_t guess_in_code_section(Workspace& ws, Position p) {
  const std::uint64_t end = run_end(ws, ws.scan_cache.alnum_runs, p, is_ascii_alnum);
  const std::uint64_t run = end - p;
  const int c = byte_at(ws, end);
  if (c == 0) return run >= 3 ? DataRefString : DataRefCode;
  if (c < 0 || run == 0) return DataRefCode;
  return byte_at(ws, end + 1) == 0 && run + 1 >= 3 ? DataRefString : DataRefCode;
}

/// Elsewhere a string is three or more text characters (LF, CR and the apostrophe included)
/// followed by NUL.
std::uint32_t guess_in_data_section(Workspace& ws, Position p) {
  const std::uint64_t end = run_end(ws, ws.scan_cache.text_runs, p, is_string_text);
  return byte_at(ws, end) == 0 && end - p >= 3 ? DataRefString : DataRefDword;
}

/// Whether the bytes at code-section position `p` can begin a routine: none of its first few
/// instructions is a byte the decoder does not know or a run of zero bytes. Tables of addresses
/// and constructor lists placed among code decode to such things at once.
bool looks_like_code(const Workspace& ws, Position p) {
  constexpr int kInstructionsLooked = 6;
  const CodeBytes code = ws.input.code();
  DecoderState probe;
  DiscardingBranchSink silent;
  char text[kLineTextSize];
  Position at = p;
  for (int i = 0; i < kInstructionsLooked; ++i) {
    if (at >= code.size || ws.input.in_zero_fill(at)) return false;
    const std::uint32_t length = decode_step(probe, silent, code, at, text);
    const FlowKind flow = probe.instruction.flow;
    if (flow == FlowKind::Undecodable || length == 0) return false;
    bool zeros = true;
    for (std::uint32_t k = 0; k < length && at + k < code.size; ++k) {
      if (code.data[at + k] != 0) zeros = false;
    }
    if (zeros) return false;
    if (flow == FlowKind::Return || flow == FlowKind::DirectJump ||
        flow == FlowKind::IndirectOrFarJump) {
      return true;
    }
    at += length;
  }
  return true;
}

/// The words of UTF-16LE text at `p` (a position of an even address): two or more characters
/// that are text as in 8-bit strings, each with a high byte of 0, then a 0000 word. The count
/// includes the terminator; nothing when the bytes are no such text.
std::optional<std::uint32_t> wide_string_words(const Workspace& ws, Position p) {
  if ((ws.position_to_va(p) & 1u) != 0) return std::nullopt;
  std::uint32_t characters = 0;
  for (std::uint64_t q = p; q + 1 < ws.input.image_size; q += 2) {
    const std::uint8_t low = ws.input.image.data()[q];
    const std::uint8_t high = ws.input.image.data()[q + 1];
    if (low == 0 && high == 0) {
      if (characters < 2 || ws.input.relocation_overlaps(p, q + 2)) return std::nullopt;
      return characters + 1;
    }
    if (high != 0 || !is_string_text(low) || characters + 1 >= kMaxArrayCount) return std::nullopt;
    ++characters;
  }
  return std::nullopt;
}

/// The first guess for an address at position `p` of section `section`, and why. A dword that a
/// base relocation names holds an address: it is guessed a dword whatever its bytes spell, and
/// no string is guessed over such a dword.
std::pair<std::uint32_t, GuessReason> first_guess(Workspace& ws, std::size_t section, Position p) {
  const bool pointer = ws.input.is_relocated(p);
  const auto no_address_in = [&](std::uint32_t flags) {
    const std::optional<ItemExtent> text = item_extent(ws, ws.position_to_va(p), flags);
    return text && !ws.input.relocation_overlaps(p, std::uint64_t{p} + text->size);
  };
  if ((ws.input.sections[section].Characteristics & 0x20) != 0) {
    if (pointer) return {DataRefDword, GuessReason::HoldsAddress};
    if (guess_in_code_section(ws, p) == DataRefString && no_address_in(DataRefString)) {
      return {DataRefString, GuessReason::StringScan};
    }
    if (!looks_like_code(ws, p)) return {DataRefDword, GuessReason::NotCodeLike};
    return {DataRefCode, GuessReason::CodeSection};
  }
  if (pointer) return {DataRefDword, GuessReason::HoldsAddress};
  if (guess_in_data_section(ws, p) == DataRefString && no_address_in(DataRefString)) {
    return {DataRefString, GuessReason::StringScan};
  }
  if (const std::optional<std::uint32_t> words = wide_string_words(ws, p)) {
    return {DataRefWord | DataRefArray | *words << 16, GuessReason::WideString};
  }
  return {DataRefDword, GuessReason::DataSection};
}

/// True when the image's base relocations cover the section holding `value_at` and none of them
/// names the dword there: the number is no address, whatever it happens to equal.
bool lacks_relocation(const Workspace& ws, Position value_at) {
  if (ws.input.relocations.empty()) return false;
  const auto section = ws.addresses.section_of(ws.position_to_va(value_at));
  if (!section || *section >= ws.input.relocated_sections.size()) return false;
  return ws.input.relocated_sections[*section] && !ws.input.is_relocated(value_at);
}

}  // namespace

void install_pe_mode(Workspace& ws) {
  ws.install_pe_mode({[](void* context, std::uint32_t value, Position site, Position value_at) {
                        classify_data_reference(*static_cast<Workspace*>(context), value, site,
                                                value_at);
                      },
                      &ws});
}

void classify_data_reference(Workspace& ws, std::uint32_t value, Position site, Position value_at) {
  if (ws.input.sections.empty()) return;
  const auto section = ws.addresses.section_of(value);
  if (!section) return;
  const bool unrelocated = lacks_relocation(ws, value_at);
  // A reference already known keeps its guess: only the site is added, so skip the scan. One
  // that was guessed Ignore for want of a relocation is an address after all once a relocated
  // site names it, unless the user has chosen for it already.
  if (DataRef* known = ws.data_refs.find(value)) {
    ws.data_refs.add_data_ref_site(value, site, 0);
    if (!unrelocated && known->reason == GuessReason::NoRelocation &&
        (known->flags & ~DataRefDone) == known->guess) {
      if (const auto p = ws.va_to_position(value)) {
        const auto [guess, reason] = first_guess(ws, *section, *p);
        known->flags = guess;
        known->guess = guess;
        known->reason = reason;
        --ws.ignored_without_relocation;
      }
    }
    return;
  }
  const auto p = ws.va_to_position(value);
  if (!p) return;
  if (unrelocated) {
    ws.data_refs.add_data_ref_site(value, site, DataRefIgnore).reason = GuessReason::NoRelocation;
    ++ws.ignored_without_relocation;
    return;
  }
  const auto [guess, reason] = first_guess(ws, *section, *p);
  ws.data_refs.add_data_ref_site(value, site, guess).reason = reason;
}

void bind_data_refs(Workspace& ws, const RowMap& rows) {
  for (DataRef& ref : ws.data_refs.refs()) {
    ref.cursor = 0;
    for (DataRefSite& site : ref.sites) {
      const LineId line = ws.disasm.find_line_containing(site.position);
      if (line == kNoLine) continue;
      const RowMapEntry* entry = rows.entry_for(line);
      if (entry == nullptr) {
        site.row = 0;
        continue;
      }
      // The row above the instruction row, so that the panel shows the instruction second.
      site.row = static_cast<std::int32_t>(entry->end_row - 2);
      site.position = ws.disasm.line(line).address;
    }
  }
}

bool fit_line_text(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return true;
  // Operands never hold two spaces in a row, so the first such run is the mnemonic's padding.
  const std::size_t run = text.find("  ");
  if (run == std::string::npos) return false;
  std::size_t end = run;
  while (end < text.size() && text[end] == ' ') ++end;
  const std::size_t removable = end - run - 1;
  const std::size_t excess = text.size() - limit;
  if (excess > removable) return false;
  text.erase(run + 1, excess);
  return true;
}

void insert_import_names(Workspace& ws, LogSink& log) {
  if (ws.input.imports.empty()) return;
  std::unordered_map<std::uint32_t, const ImportEntry*> by_slot;
  for (const ImportEntry& entry : ws.input.imports) by_slot.emplace(entry.iat_va, &entry);

  for (DataRef& ref : ws.data_refs.refs()) {
    auto it = by_slot.find(ref.va);
    if (it == by_slot.end()) continue;
    const ImportEntry& import = *it->second;
    char pattern[24];
    std::snprintf(pattern, sizeof pattern, "DWORD PTR [0%08Xh]", ref.va);

    // Every site is searched: a site that uses the slot in another form (an immediate, or a line
    // named already) leaves its own line alone and does not end the search.
    for (const DataRefSite& site : ref.sites) {
      if (import.name.empty()) break;
      const LineId line = ws.disasm.find_line_containing(site.position);
      if (line == kNoLine) continue;
      const LineText line_text = ws.disasm.text(line);
      const std::string_view text = line_text;
      const std::size_t k = text.find(pattern);
      if (k == std::string_view::npos) continue;
      std::string renamed(text.substr(0, k));
      renamed += import.name;
      renamed += text.substr(k + 22);
      if (!fit_line_text(renamed)) {
        log_format(log, msg::kImportNameTooLong, import.name.c_str(),
                   ws.position_to_va(ws.disasm.line(line).address));
        continue;
      }
      ws.disasm.set_text(line, renamed);
    }
    ref.flags = DataRefDone | DataRefImport;
  }
}

}  // namespace zentrik

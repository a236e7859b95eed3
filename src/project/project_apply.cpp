#include "project/project_apply.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "project/project_format.h"
#include "trace/jump_table_recovery.h"

namespace zentrik::project {

namespace {

std::optional<Position> mapped(const Workspace& ws, std::uint32_t address);

/// A stored switch table with its entries read back from the image, or nothing when a place does
/// not map or the entries are no longer code addresses.
std::optional<JumpTable> table_of(const Workspace& ws, const StoredJumpTable& stored) {
  const auto site = mapped(ws, stored.site);
  const auto table = mapped(ws, stored.table);
  if (!site || !table) return std::nullopt;
  JumpTable t;
  t.site = *site;
  t.table = *table;
  t.bound_guessed = (stored.flags & kJumpTableGuessed) != 0;
  if (stored.index_count != 0) {
    const auto index = mapped(ws, stored.index_table);
    if (!index) return std::nullopt;
    t.index_table = *index;
  }
  if (!read_jump_table(ws, t, stored.entry_count, stored.index_count)) return std::nullopt;
  return t;
}

/// The position a stored address was made from, when it lies inside the loaded image. Lines and
/// sites are stored through position_to_va, so this is its inverse: traced code may lie outside
/// every section (in the headers' page, or between sections), where va_to_position would refuse
/// what was saved.
std::optional<Position> mapped(const Workspace& ws, std::uint32_t address) {
  const Position p =
      ws.addresses.mode() == AddressMode::PE ? address - ws.input.image_base : address;
  if (p >= ws.input.image_size) return std::nullopt;
  return p;
}

/// The position of an address the user chose (an endpoint) or the collector took (a data
/// reference): one the address conversions map, as adding it required, inside the image.
std::optional<Position> chosen(const Workspace& ws, std::uint32_t address) {
  const std::optional<Position> p = ws.va_to_position(address);
  if (!p || *p >= ws.input.image_size) return std::nullopt;
  return p;
}

/// Accepts the records whose every stored address maps into the loaded image.
struct RecordsMap {
  const Workspace& ws;
  /// Where the lines start, in file order. A trace never decodes a position twice, so no two
  /// lines start at one address; a file that says otherwise is damaged (and such lines would make
  /// every lookup, and every line added, walk all the others). Checked once all are collected:
  /// a saved list is mostly in address order, so sorting is rarely needed.
  std::vector<Position> starts;
  /// The data references' addresses: each is collected once.
  std::unordered_set<std::uint32_t> data_refs;
  bool line(std::uint32_t address, std::uint8_t length, std::string_view) {
    const auto p = mapped(ws, address);
    if (!p || std::uint64_t{*p} + length > ws.input.image_size) return false;
    starts.push_back(*p);
    return true;
  }
  bool ref(std::uint32_t target, std::uint32_t referrer, std::uint8_t) {
    return mapped(ws, target) && mapped(ws, referrer);
  }
  /// Only addresses inside a section become data references, and the dialog adds only endpoints
  /// that map: a damaged byte that turned one into 00000000 is found here.
  bool data_ref(std::uint32_t, std::uint32_t va, std::uint32_t, std::uint32_t) {
    return chosen(ws, va) && data_refs.insert(va).second;
  }
  bool site(std::int32_t, std::uint32_t address, std::uint8_t) {
    return mapped(ws, address).has_value();
  }
  bool endpoint(std::uint32_t address) { return chosen(ws, address).has_value(); }
  bool jump_table(const StoredJumpTable& stored) { return table_of(ws, stored).has_value(); }
};

/// Puts the records into the database (every address known to map).
struct ApplyRecords {
  Workspace& ws;
  LineId line_id = kNoLine;
  DataRef* data_ref_record = nullptr;

  bool line(std::uint32_t address, std::uint8_t length, std::string_view text) {
    line_id = ws.disasm.append_line(*mapped(ws, address));
    ws.disasm.set_decoded(line_id, length, text);
    return true;
  }
  bool ref(std::uint32_t target, std::uint32_t referrer, std::uint8_t kind) {
    ws.disasm.append_ref_to_line(line_id, *mapped(ws, target), *mapped(ws, referrer), kind);
    return true;
  }
  bool data_ref(std::uint32_t flags, std::uint32_t va, std::uint32_t cursor,
                std::uint32_t site_count) {
    data_ref_record = &ws.data_refs.append(flags, va, cursor);
    data_ref_record->sites.reserve(site_count);
    return true;
  }
  bool site(std::int32_t row, std::uint32_t address, std::uint8_t bound) {
    data_ref_record->sites.push_back({row, *mapped(ws, address), bound != 0 ? 1u : 0u, {}});
    return true;
  }
  bool endpoint(std::uint32_t address) {
    ws.endpoints.append(address);
    return true;
  }
  bool jump_table(const StoredJumpTable& stored) {
    ws.jump_tables.add(*table_of(ws, stored));
    return true;
  }
};

}  // namespace

bool apply_records(Workspace& ws, ProjectBuffer& buffer, const RecordCounts& counts,
                   std::optional<std::uint32_t> start_va) {
  RecordsMap check{ws, {}, {}};
  check.starts.reserve(counts.lines);
  if (!walk_records(buffer, counts.lines, counts.data_refs, counts.endpoints, counts.jump_tables,
                    check)) {
    return false;
  }
  std::vector<Position>& starts = check.starts;
  if (!std::is_sorted(starts.begin(), starts.end())) std::sort(starts.begin(), starts.end());
  if (std::adjacent_find(starts.begin(), starts.end()) != starts.end()) return false;
  // The start line is a line of the project. 0 is the "none" of a project saved before any
  // trace (with an identifier typed); as an address it names a line only where one starts.
  std::optional<Position> start;
  if (start_va) {
    start = mapped(ws, *start_va);
    if (!start || !std::binary_search(starts.begin(), starts.end(), *start)) {
      if (*start_va != 0) return false;
      start.reset();
    }
  }
  ws.endpoints.clear_endpoints();
  ApplyRecords apply{ws, kNoLine, nullptr};
  ws.jump_tables.clear();
  walk_records(buffer, counts.lines, counts.data_refs, counts.endpoints, counts.jump_tables, apply);
  ws.disasm.trace_start_line = kNoLine;
  if (start) {
    ws.disasm.for_each_line([&](LineId id) {
      if (ws.disasm.trace_start_line == kNoLine && ws.disasm.line(id).address == *start) {
        ws.disasm.trace_start_line = id;
      }
    });
  }
  return true;
}

}  // namespace zentrik::project

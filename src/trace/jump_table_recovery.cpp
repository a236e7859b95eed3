#include "trace/jump_table_recovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "base/le.h"
#include "base/messages.h"
#include "trace/data_ref_ops.h"
#include "trace/data_ref_processing.h"
#include "trace/index_bounds.h"

namespace zentrik {

namespace {

/// IMAGE_SCN_CNT_CODE or IMAGE_SCN_MEM_EXECUTE.
constexpr std::uint32_t kExecutableSection = 0x20000020;

/// The position of a code address: one in an executable section, with file bytes loaded there.
std::optional<Position> code_position(const Workspace& ws, std::uint32_t va) {
  const auto section = ws.addresses.section_of(va);
  if (!section || (ws.input.sections[*section].Characteristics & kExecutableSection) == 0) {
    return std::nullopt;
  }
  const auto p = ws.va_to_position(va);
  if (!p || *p >= ws.input.image_size || ws.input.in_zero_fill(*p)) return std::nullopt;
  return p;
}

bool fits(const Workspace& ws, Position p, std::uint64_t bytes) {
  return std::uint64_t{p} + bytes <= ws.input.image_size;
}

std::uint32_t dword_at(const Workspace& ws, Position p) {
  return load32(ws.input.image.data() + p);
}

/// A slot that a table without a range check does not take: traced code, or the start of
/// another data reference (the first slot is the table's own).
bool slot_taken(const Workspace& ws, Position slot, std::uint32_t size, bool first) {
  for (std::uint32_t k = 0; k < size; ++k) {
    if (ws.disasm.is_traced(slot + k)) return true;
  }
  return !first && ws.data_refs.find(ws.position_to_va(slot)) != nullptr;
}

/// Reads `count` entries, every one a code address; false when one is not.
bool read_entries(const Workspace& ws, Position table, std::uint32_t count,
                  std::vector<Position>& targets) {
  targets.clear();
  if (count == 0 || !fits(ws, table, std::uint64_t{count} * 4)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto target = code_position(ws, dword_at(ws, table + 4 * i));
    if (!target) return false;
    targets.push_back(*target);
  }
  return true;
}

/// Takes entries while each is a code address in a free slot.
void guess_entries(const Workspace& ws, Position table, std::vector<Position>& targets) {
  targets.clear();
  for (std::uint32_t i = 0; i < kMaxGuessedJumpTableEntries; ++i) {
    const Position slot = table + 4 * i;
    if (!fits(ws, slot, 4) || slot_taken(ws, slot, 4, i == 0)) break;
    const auto target = code_position(ws, dword_at(ws, slot));
    if (!target) break;
    targets.push_back(*target);
  }
}

/// Takes index bytes while each is in a free slot and numbers one of the `entries` entries.
void guess_index(const Workspace& ws, Position index_table, std::size_t entries,
                 std::vector<std::uint8_t>& index) {
  index.clear();
  for (std::uint32_t i = 0; i < kMaxGuessedJumpTableEntries; ++i) {
    const Position slot = index_table + i;
    if (!fits(ws, slot, 1) || slot_taken(ws, slot, 1, i == 0)) break;
    const std::uint8_t entry = ws.input.image.data()[slot];
    if (entry >= entries) break;
    index.push_back(entry);
  }
}

/// The table's data reference becomes a processed array of `flags`, and the lines that mention
/// it name its label.
void settle_reference(Workspace& ws, LogSink& log, std::uint32_t va, std::uint32_t flags) {
  DataRef* ref = ws.data_refs.find(va);
  if (ref == nullptr) return;
  ref->guess = flags;
  ref->flags = flags | DataRefDone;
  for (DataRefSite& site : ref->sites) {
    if (site.bound != 0) continue;
    const LineId line = ws.disasm.find_line_containing(site.position);
    if (line != kNoLine) rewrite_line(ws, log, line, va);
    site.bound = 1;
  }
}

constexpr std::uint32_t array_flags(std::uint32_t kind, std::size_t count) {
  return kind | DataRefArray | (static_cast<std::uint32_t>(count) << 16);
}

/// The entries of a JMP DWORD PTR [idx*4+displacement] whose index the code bounds otherwise than
/// by a range check (a mask, a NEG after a check that jumped there, a SUB and JB): the dwords
/// that indexes in the index's range read, less those at either end that are no code address (an
/// index range of 0..3 of which 0 is never taken finds the end of what lies before the table).
/// Sets `targets` and returns the position of the first entry, which need not be the
/// displacement's: indexes may be negative. Nothing when the range is unknown or too wide, or an
/// entry inside it is no code address or lies in traced code.
std::optional<Position> ranged_entries(const Workspace& ws, const JumpSiteForm& form, Position site,
                                       Position displacement, std::vector<Position>& targets) {
  if (form.jump_index == kNoRegister) return std::nullopt;
  const LineId line = ws.disasm.line_starting_at(site);
  if (line == kNoLine) return std::nullopt;
  const std::optional<ValueRange> range = register_range(ws, line, form.jump_index);
  if (!range || range->high - range->low + 1 > kMaxJumpTableEntries) return std::nullopt;
  std::vector<std::optional<Position>> entries;
  for (std::int64_t i = range->low; i <= range->high; ++i) {
    const std::int64_t slot = std::int64_t{displacement} + 4 * i;
    // A slot that traced code covers is none of the table's.
    if (slot < 0 || !fits(ws, static_cast<Position>(slot), 4) ||
        slot_taken(ws, static_cast<Position>(slot), 4, true)) {
      entries.push_back(std::nullopt);
      continue;
    }
    entries.push_back(code_position(ws, dword_at(ws, static_cast<Position>(slot))));
  }
  std::size_t first = 0;
  std::size_t end = entries.size();
  while (first < end && !entries[first]) ++first;
  while (end > first && !entries[end - 1]) --end;
  if (first == end) return std::nullopt;
  targets.clear();
  for (std::size_t k = first; k < end; ++k) {
    if (!entries[k]) return std::nullopt;
    targets.push_back(*entries[k]);
  }
  return static_cast<Position>(std::int64_t{displacement} +
                               4 * (range->low + static_cast<std::int64_t>(first)));
}

/// A table whose entries do not start at the jump's displacement: the table gets a data reference
/// of its own (the jump its site), processed as its entries; the jump's operand names the table's
/// label plus the distance to the displacement; the displacement's reference, when the jump was
/// all that named it, is no data of its own.
void settle_offset_table(Workspace& ws, LogSink& log, std::uint32_t displacement_va,
                         const JumpTable& t, Position site) {
  const std::uint32_t table_va = ws.position_to_va(t.table);
  if (ws.data_refs.find(table_va) == nullptr) {
    ws.data_refs.add_data_ref_site(table_va, site, DataRefDword).reason = GuessReason::RangeCheck;
  }
  settle_reference(ws, log, table_va, array_flags(DataRefDword, t.targets.size()));

  const LineId line = ws.disasm.line_starting_at(site);
  if (line == kNoLine) return;
  char number[16];
  std::snprintf(number, sizeof number, "0%08Xh", displacement_va);
  const std::int64_t distance = std::int64_t{displacement_va} - table_va;
  char named[48];
  std::snprintf(named, sizeof named, "OFFSET LOC_%08X%c0%llXh", table_va, distance < 0 ? '-' : '+',
                static_cast<unsigned long long>(distance < 0 ? -distance : distance));
  const LineText old_text = ws.disasm.text(line);
  std::string text(old_text.view());
  const std::size_t at = text.find(number);
  if (at == std::string::npos) return;
  text.replace(at, std::strlen(number), named);
  if (!fit_line_text(text)) return;
  ws.disasm.set_text(line, text);
  DataRef* ref = ws.data_refs.find(displacement_va);
  if (ref == nullptr) return;
  const DisasmLine& jump = ws.disasm.line(line);
  bool elsewhere = false;
  for (DataRefSite& s : ref->sites) {
    if (s.position >= jump.address && s.position < jump.address + jump.length) {
      s.bound = 1;
    } else {
      elsewhere = true;
    }
  }
  if (!elsewhere && (ref->flags & DataRefDone) == 0) {
    ref->guess = DataRefIgnore;
    ref->flags = DataRefIgnore | DataRefDone;
    ref->reason = GuessReason::TableOffset;
  }
}

}  // namespace

bool extend_jump_table(Workspace& ws, LogSink& log, Position site, std::uint32_t entries) {
  const JumpTable* table = ws.jump_tables.jump_table_at_site(site);
  if (table == nullptr || table->index_table || entries <= table->targets.size() ||
      entries > kMaxJumpTableEntries) {
    return false;
  }
  std::vector<Position> targets;
  if (!read_entries(ws, table->table, entries, targets)) return false;
  const Position start = table->table;
  std::unordered_set<Position> labelled(table->targets.begin(), table->targets.end());
  ws.jump_tables.widen(site, targets);
  for (Position target : targets) {
    if (labelled.insert(target).second) ws.disasm.add_label_ref(target, start, RefDataCode);
  }
  const std::uint32_t va = ws.position_to_va(start);
  if (DataRef* ref = ws.data_refs.find(va)) ref->flags &= ~DataRefDone;
  settle_reference(ws, log, va, array_flags(DataRefDword, targets.size()));
  log_format(log, msg::kJumpTableExtended, va, entries);
  return true;
}

bool read_jump_table(const Workspace& ws, JumpTable& table, std::uint32_t entry_count,
                     std::uint32_t index_count) {
  if (entry_count > kMaxJumpTableEntries || index_count > kMaxJumpTableEntries) return false;
  if (!read_entries(ws, table.table, entry_count, table.targets)) return false;
  table.index.clear();
  if (!table.index_table) return index_count == 0;
  if (index_count == 0 || !fits(ws, *table.index_table, index_count)) return false;
  const std::uint8_t* bytes = ws.input.image.data() + *table.index_table;
  table.index.assign(bytes, bytes + index_count);
  return std::all_of(table.index.begin(), table.index.end(),
                     [&](std::uint8_t entry) { return entry < entry_count; });
}

const JumpTable* recover_jump_table(Workspace& ws, LogSink& log,
                                    std::span<const DecodedInstruction> flow) {
  if (!ws.is_pe() || ws.input.sections.empty()) return nullptr;
  const std::optional<JumpSiteForm> form = match_jump_site(flow);
  if (!form) return nullptr;
  const Position site = flow.back().position;
  if (const JumpTable* known = ws.jump_tables.jump_table_at_site(site)) return known;
  const auto table_position = ws.va_to_position(form->table_va);
  if (!table_position || *table_position >= ws.input.image_size) return nullptr;

  JumpTable t;
  t.site = site;
  t.table = *table_position;
  std::optional<std::uint32_t> count = form->entry_count;
  if (form->index_va) {
    const auto index_position = ws.va_to_position(*form->index_va);
    if (!index_position || *index_position >= ws.input.image_size) return nullptr;
    t.index_table = *index_position;
    if (count && fits(ws, *index_position, *count)) {
      const std::uint8_t* bytes = ws.input.image.data() + *index_position;
      t.index.assign(bytes, bytes + *count);
    } else {
      // Without a range check the dword table is sized first, by how far its entries look like
      // code addresses; the index bytes are then those that number one of its entries (the code
      // after the table does not, as a rule, begin with such small bytes).
      count.reset();
      guess_entries(ws, t.table, t.targets);
      guess_index(ws, *index_position, t.targets.size(), t.index);
    }
    if (t.index.empty()) return nullptr;
    // The largest index bounds the dword table.
    const std::uint32_t entries = *std::max_element(t.index.begin(), t.index.end()) + 1u;
    if (!read_entries(ws, t.table, entries, t.targets)) return nullptr;
  } else if (count && read_entries(ws, t.table, *count, t.targets)) {
    // The range check's entries.
  } else if (const auto ranged = ranged_entries(ws, *form, site, *table_position, t.targets)) {
    t.table = *ranged;
    count = static_cast<std::uint32_t>(t.targets.size());
  } else {
    count.reset();
    guess_entries(ws, t.table, t.targets);
    if (t.targets.empty()) return nullptr;
  }
  t.bound_guessed = !count;

  if (t.table != *table_position) {
    settle_offset_table(ws, log, form->table_va, t, site);
  } else {
    settle_reference(ws, log, form->table_va, array_flags(DataRefDword, t.targets.size()));
  }
  if (form->index_va) {
    settle_reference(ws, log, *form->index_va, array_flags(DataRefByte, t.index.size()));
  }
  // One label reference per target, from the table: a label row names each referrer once.
  std::unordered_set<Position> labelled;
  for (Position target : t.targets) {
    if (labelled.insert(target).second) ws.disasm.add_label_ref(target, t.table, RefDataCode);
  }
  log_format(log, t.bound_guessed ? msg::kJumpTableGuessed : msg::kJumpTable,
             ws.position_to_va(t.table), static_cast<unsigned>(t.targets.size()));
  if (form->index_va) {
    log_format(log, msg::kJumpIndexTable, *form->index_va, static_cast<unsigned>(t.index.size()));
  }
  ws.jump_tables.add(std::move(t));
  return ws.jump_tables.jump_table_at_site(site);
}

}  // namespace zentrik

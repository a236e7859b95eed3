#include "trace/data_extents.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/le.h"
#include "base/messages.h"
#include "decoder/decode_step.h"
#include "trace/index_bounds.h"

namespace zentrik {

std::optional<ItemExtent> item_extent(const Workspace& ws, std::uint32_t va, std::uint32_t flags) {
  const auto p = ws.va_to_position(va);
  if (!p) return std::nullopt;
  return item_extent_at(ws, *p, flags);
}

std::optional<ItemExtent> item_extent_at(const Workspace& ws, Position p, std::uint32_t flags) {
  const DataChoice choice = DataChoice::from_flags(flags);
  if (p >= ws.input.image_size) return std::nullopt;
  const std::uint64_t left = ws.input.image_size - p;
  if (choice.kind() == DataKind::String) {
    const std::uint8_t* bytes = ws.input.image.data() + p;
    const std::uint64_t end = std::find(bytes, bytes + left, 0) - bytes;
    if (end == left) return ItemExtent{static_cast<std::uint32_t>(left), true};
    return ItemExtent{static_cast<std::uint32_t>(end + 1), false};
  }
  const std::uint32_t element = choice.element_size();
  if (element == 0) return std::nullopt;
  // An array of 0 elements (a count the user left at 0) has no bytes: its label stands alone.
  const std::uint64_t wanted = std::uint64_t{data_ref_count(flags)} * element;
  if (wanted > left) return ItemExtent{static_cast<std::uint32_t>(left / element * element), true};
  return ItemExtent{static_cast<std::uint32_t>(wanted), false};
}

namespace {

/// How one site of a reference uses its address.
struct SiteUse {
  enum Kind : std::uint8_t { Direct, Table, Value } kind = Value;
  std::uint32_t access = 0;  ///< bytes read at once (Direct, Table)
  std::uint32_t stride = 0;  ///< Table: the largest scale of its registers
  /// Table: the bytes from the address its reads reach, when its registers are bounded.
  std::optional<std::uint64_t> end;
  /// Table: how far before the address its reads begin (0, or negative: indexes below 0).
  std::int64_t begin = 0;
  GuessReason reason = GuessReason::UpToNext;
};

GuessReason reason_of(RangeSource source) {
  switch (source) {
    case RangeSource::RangeCheck: return GuessReason::RangeCheck;
    case RangeSource::ByteValue: return GuessReason::ByteIndex;
    case RangeSource::WordValue: return GuessReason::WordIndex;
    case RangeSource::Mask: return GuessReason::MaskedIndex;
    case RangeSource::LoopBound: return GuessReason::LoopBound;
    case RangeSource::Constant: return GuessReason::ConstantIndex;
  }
  return GuessReason::RangeCheck;
}

}  // namespace

SiteFacts site_facts(const DecodedInstruction& d, std::uint32_t va, const std::uint8_t* bytes) {
  SiteFacts f;
  // LEA reads nothing: the address it makes is an element's, of the stride's size, or with
  // neither base nor index the address itself, a value.
  const bool lea = d.has_memory && d.memory_size == 4 && d.reg_is_first && d.mnemonic != nullptr &&
                   std::strcmp(d.mnemonic, "LEA") == 0;
  const bool lea_value = lea && d.memory.base == kNoRegister && d.memory.index == kNoRegister;
  if (d.has_memory && d.memory.displacement_size == 4 && d.memory.displacement == va &&
      !lea_value) {
    const MemoryOperand& m = d.memory;
    f.access = static_cast<std::uint8_t>(lea ? std::max<std::uint32_t>(m.scale, 1)
                                             : std::max<std::uint32_t>(d.memory_size, 1));
    if (m.base == kNoRegister && m.index == kNoRegister) {
      f.kind = SiteFacts::Direct;
      return f;
    }
    f.kind = SiteFacts::Table;
    f.base = m.base;
    f.index = m.index;
    f.scale = m.scale;
    return f;
  }
  const bool names_value = lea_value && d.memory.displacement == va;
  bool immediate = false;
  for (std::uint8_t i = 0; i < d.immediate_count; ++i) {
    immediate = immediate || (d.immediates[i].size == 4 && d.immediates[i].value == va);
  }
  if (!names_value && !immediate) {
    f.kind = SiteFacts::None;
    return f;
  }
  f.kind = SiteFacts::Value;
  if (d.reg_is_first && d.reg_register_size == 4 && (!d.has_memory || names_value)) {
    f.value_register = d.reg_register;
  }
  // MOV r32,imm32 (B8h+r) names its register in the opcode.
  const std::uint8_t opcode = bytes[d.prefix_length];
  if (d.modrm_offset == 0 && opcode >= 0xB8 && opcode <= 0xBF && (d.prefixes & DF_OPSIZE16) == 0) {
    f.value_register = opcode & 7u;
  }
  return f;
}

void record_site_facts(Workspace& ws, const DecodedInstruction& decoded) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>>& fresh = ws.data_refs.fresh_sites();
  const std::uint8_t* bytes = ws.input.image.data() + decoded.position;
  for (const auto& [ref, site] : fresh) {
    DataRef& r = ws.data_refs.refs()[ref];
    DataRefSite& s = r.sites[site];
    if (s.position >= decoded.position && s.position - decoded.position < decoded.length) {
      s.facts = site_facts(decoded, r.va, bytes);
    }
  }
  fresh.clear();
}

namespace {

/// How the instruction holding `site` uses the address `va`, or nothing when it does not name it
/// (a site in no line). From the facts recorded when it was traced, or else from its bytes.
std::optional<SiteUse> site_use(const Workspace& ws, const DataRefSite& site, std::uint32_t va) {
  SiteFacts facts = site.facts;
  LineId line = kNoLine;
  const auto find_line = [&] {
    if (line == kNoLine) line = ws.disasm.find_line_containing(site.position);
    return line != kNoLine;
  };
  if (facts.kind == SiteFacts::Unknown) {
    if (!find_line()) return std::nullopt;
    DecoderState probe;
    DiscardingBranchSink silent;
    char text[kLineTextSize];
    const Position at = ws.disasm.line(line).address;
    decode_step(probe, silent, ws.input.code(), at, text);
    facts = site_facts(probe.instruction, va, ws.input.image.data() + at);
  }
  SiteUse use;
  switch (facts.kind) {
    case SiteFacts::Unknown:
    case SiteFacts::None: return std::nullopt;
    case SiteFacts::Direct:
      use.kind = SiteUse::Direct;
      use.access = facts.access;
      return use;
    case SiteFacts::Value:
      // Loaded into a register that a loop then walks up to a limit: a table that far.
      if (facts.value_register != kNoRegister && find_line()) {
        if (const std::optional<std::uint32_t> limit =
                pointer_loop_limit(ws, line, facts.value_register);
            limit && *limit > va && *limit - va <= kMaxArrayCount * 4u) {
          use.kind = SiteUse::Table;
          use.end = *limit - va;
          use.access = *use.end % 4 == 0 ? 4 : 1;
          use.stride = use.access;
          use.reason = GuessReason::LoopBound;
        }
      }
      return use;
    case SiteFacts::Table: break;
  }
  use.kind = SiteUse::Table;
  use.access = facts.access;
  use.stride = facts.index != kNoRegister ? facts.scale : 1;
  if (!find_line()) return use;
  std::int64_t high = 0;
  std::int64_t low = 0;
  std::optional<GuessReason> reason;
  for (const auto& [reg, scale] :
       {std::pair{facts.base, std::uint8_t{1}}, std::pair{facts.index, facts.scale}}) {
    if (reg == kNoRegister) continue;
    const std::optional<ValueRange> range = register_range(ws, line, reg);
    if (!range) return use;
    high += std::max<std::int64_t>(range->high, 0) * scale;
    low += std::min<std::int64_t>(range->low, 0) * scale;
    if (!reason) reason = reason_of(range->source);
  }
  use.end = static_cast<std::uint64_t>(high) + std::max(use.access, use.stride);
  use.begin = low;
  use.reason = *reason;
  return use;
}

/// The relocation targets of the image, built once per image.
const std::vector<std::uint32_t>& relocation_targets(Workspace& ws) {
  std::vector<std::uint32_t>& targets = ws.scan_cache.relocation_targets;
  if (!ws.scan_cache.relocation_targets_made) {
    targets.clear();
    targets.reserve(ws.input.relocations.size());
    for (Position r : ws.input.relocations) {
      if (std::uint64_t{r} + 4 <= ws.input.image_size) {
        targets.push_back(load32(ws.input.image.data() + r));
      }
    }
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    ws.scan_cache.relocation_targets_made = true;
  }
  return targets;
}

/// The addresses that end an unbounded item: every data reference, and every address a base
/// relocation holds, ascending.
struct Marks {
  Workspace& ws;
  std::vector<std::uint32_t> references;
  /// Queries answered by reading the relocations one by one: a few are cheaper so than sorting
  /// every relocation's address, which the workspace keeps once it is made.
  std::size_t scans = 0;
  static constexpr std::size_t kScansBeforeSorting = 16;

  /// The first mark at or after `from`.
  std::optional<std::uint32_t> next(std::uint32_t from) {
    std::optional<std::uint32_t> best;
    const auto take = [&](std::uint32_t mark) {
      if (mark >= from && (!best || mark < *best)) best = mark;
    };
    if (const auto it = std::lower_bound(references.begin(), references.end(), from);
        it != references.end()) {
      take(*it);
    }
    if (ws.scan_cache.relocation_targets_made || ++scans > kScansBeforeSorting) {
      const std::vector<std::uint32_t>& targets = relocation_targets(ws);
      if (const auto it = std::lower_bound(targets.begin(), targets.end(), from);
          it != targets.end()) {
        take(*it);
      }
    } else {
      for (const Position r : ws.input.relocations) {
        if (std::uint64_t{r} + 4 <= ws.input.image_size) take(load32(ws.input.image.data() + r));
      }
    }
    return best;
  }
};

/// The bytes from `va` to the first mark that ends an unbounded item: a reference or relocation
/// target at least `skip` bytes on (closer ones are fields of the same elements), a traced line in
/// a code section, the end of the section's initialised data (of the section, for an address in
/// its uninitialised part), at most kMaxUnboundedExtent.
std::uint32_t unbounded_extent(const Workspace& ws, Marks& marks, std::uint32_t va,
                               std::uint32_t skip) {
  const auto section = ws.addresses.section_of(va);
  const auto p = ws.va_to_position(va);
  if (!section || !p) return 0;
  const SectionInfo& s = ws.input.sections[*section];
  const std::uint64_t start = std::uint64_t{ws.input.image_base} + s.VirtualAddress;
  const std::uint64_t section_end = start + s.VirtualSize;
  const std::uint64_t initialised_end = start + std::min(s.VirtualSize, s.SizeOfRawData);
  std::uint64_t end = va < initialised_end ? initialised_end : section_end;
  end = std::min<std::uint64_t>(end, std::uint64_t{va} + kMaxUnboundedExtent);
  end = std::min<std::uint64_t>(end, std::uint64_t{va} + (ws.input.image_size - *p));
  const std::uint64_t from = std::uint64_t{va} + std::max<std::uint32_t>(skip, 1);
  if (from <= 0xFFFFFFFFull) {
    if (const auto mark = marks.next(static_cast<std::uint32_t>(from))) {
      end = std::min<std::uint64_t>(end, *mark);
    }
  }
  if ((s.Characteristics & 0x20) != 0) {
    for (std::uint64_t q = *p + 1; q < *p + (end - va); ++q) {
      if (ws.disasm.is_traced(static_cast<Position>(q))) {
        end = va + (q - *p);
        break;
      }
    }
  }
  return end > va ? static_cast<std::uint32_t>(end - va) : 0;
}

/// Elements of the size a read of `access` bytes takes, enough to cover `bytes`; wider elements
/// where more than kMaxArrayCount of them would be needed (a 64 KB byte table as words).
std::uint32_t array_flags(std::uint32_t access, std::uint64_t bytes) {
  std::uint32_t element = access % 4 == 0 ? 4 : access % 2 == 0 ? 2 : 1;
  while (element < 4 && (bytes + element - 1) / element > kMaxArrayCount) element *= 2;
  const std::uint32_t kind = element == 4 ? DataRefDword : element == 2 ? DataRefWord : DataRefByte;
  const std::uint64_t count =
      std::clamp<std::uint64_t>((bytes + element - 1) / element, 1, kMaxArrayCount);
  return count == 1 ? kind : kind | DataRefArray | static_cast<std::uint32_t>(count) << 16;
}

/// Guesses whose size the code may decide: none the user chose or a project stored, none that
/// names no data (Ignore for want of a relocation) or a text of its own.
bool resizable(const DataRef& ref) {
  if ((ref.flags & DataRefDone) != 0 || ref.flags != ref.guess) return false;
  switch (ref.reason) {
    case GuessReason::Stored:
    case GuessReason::NoRelocation:
    case GuessReason::WideString:
    case GuessReason::TableOffset:
    case GuessReason::UnreadTable: return false;
    default: return (ref.guess & (DataRefIgnore | DataRefImport)) == 0;
  }
}

}  // namespace

void size_first_guesses(Workspace& ws, LogSink& log) {
  if (!ws.is_pe() || ws.input.sections.empty()) return;
  Marks marks{ws, {}};
  marks.references.reserve(ws.data_refs.count_data_refs());
  for (const DataRef& ref : ws.data_refs.refs()) marks.references.push_back(ref.va);
  std::sort(marks.references.begin(), marks.references.end());

  unsigned up_to_next = 0;
  // Tables whose reads begin before the address the code names (indexes below 0): the item that
  // carries them starts there, a reference of its own.
  struct Below {
    std::uint32_t va = 0;
    std::uint64_t bytes = 0;
    std::uint32_t access = 0;
    GuessReason reason = GuessReason::RangeCheck;
    Position site = 0;
  };
  std::vector<Below> below;
  for (DataRef& ref : ws.data_refs.refs()) {
    if (!resizable(ref)) continue;
    std::uint32_t direct = 0;  // widest read without registers
    std::uint32_t table_access = 0;
    std::uint32_t stride = 0;
    std::optional<std::uint64_t> bounded_end;
    GuessReason bounded_reason = GuessReason::UpToNext;
    bool unbounded = false;
    bool passed_on = false;
    for (const DataRefSite& site : ref.sites) {
      const std::optional<SiteUse> use = site_use(ws, site, ref.va);
      if (!use) continue;
      if (use->kind == SiteUse::Table && use->end && use->begin < 0 &&
          -use->begin <= std::int64_t{kMaxArrayCount} * 4 && ref.va >= -use->begin) {
        const auto start = static_cast<std::uint32_t>(ref.va + use->begin);
        if (ws.addresses.section_of(start) == ws.addresses.section_of(ref.va)) {
          below.push_back({start, *use->end - use->begin, use->access, use->reason, site.position});
        }
      }
      switch (use->kind) {
        case SiteUse::Direct: direct = std::max(direct, use->access); break;
        case SiteUse::Value: passed_on = true; break;
        case SiteUse::Table:
          table_access = std::max(table_access, use->access);
          stride = std::max(stride, use->stride);
          if (!use->end) {
            unbounded = true;
          } else if (!bounded_end || *use->end > *bounded_end) {
            bounded_end = use->end;
            bounded_reason = use->reason;
          }
          break;
      }
    }

    const std::uint32_t kind =
        ref.guess & (DataRefCode | DataRefString | DataRefByte | DataRefWord | DataRefDword);
    std::uint32_t guess = ref.guess;
    GuessReason reason = ref.reason;
    const bool table = bounded_end || unbounded;
    if (table) {
      std::uint64_t bytes = bounded_end.value_or(0);
      if (unbounded) {
        bytes = std::max<std::uint64_t>(
            bytes, unbounded_extent(ws, marks, ref.va, std::max(stride, table_access)));
      }
      bytes = std::max<std::uint64_t>(bytes, std::max(direct, table_access));
      // A guess stays in its section: what lies past its end is another section's.
      if (const auto section = ws.addresses.section_of(ref.va)) {
        const SectionInfo& s = ws.input.sections[*section];
        const std::uint64_t end =
            std::uint64_t{ws.input.image_base} + s.VirtualAddress + s.VirtualSize;
        bytes = std::min<std::uint64_t>(bytes, std::max<std::uint64_t>(end - ref.va, 1));
      }
      // A string stays a string unless bounded reads go past its NUL: a loop that reads it up to
      // its end bounds nothing.
      const std::optional<ItemExtent> text =
          kind == DataRefString ? item_extent(ws, ref.va, DataRefString) : std::nullopt;
      const bool keeps_text = text && (!bounded_end || text->size >= *bounded_end);
      if (!keeps_text) {
        guess = array_flags(table_access, bytes);
        reason = unbounded && !(bounded_end && *bounded_end >= bytes) ? GuessReason::UpToNext
                                                                      : bounded_reason;
      }
    } else if (kind == DataRefDword && passed_on) {
      const std::uint32_t bytes =
          std::max(unbounded_extent(ws, marks, ref.va, 0), std::max<std::uint32_t>(direct, 4));
      guess = array_flags(4, bytes);
      reason = GuessReason::UpToNext;
    } else if ((kind == DataRefDword && direct > 4) || (kind == DataRefCode && direct != 0)) {
      // Read whole by a wide operand; or, in a code section, read as data at all (a pointer
      // that a CALL or JMP goes through, a constant), which is no routine.
      guess = array_flags(std::min<std::uint32_t>(direct, 4), direct);
      reason = GuessReason::OperandSize;
    }
    if (guess == ref.guess) continue;
    if (reason == GuessReason::UpToNext) ++up_to_next;
    ref.guess = guess;
    ref.flags = guess;
    ref.reason = reason;
  }
  for (const Below& b : below) {
    const std::uint32_t guess = array_flags(b.access, b.bytes);
    DataRef* known = ws.data_refs.find(b.va);
    if (known == nullptr) {
      DataRef& added = ws.data_refs.add_data_ref_site(b.va, b.site, guess);
      added.reason = b.reason;
    } else if (resizable(*known)) {
      const std::optional<ItemExtent> now = item_extent(ws, b.va, known->guess);
      if (!now || now->size < b.bytes) {
        known->guess = guess;
        known->flags = guess;
        known->reason = b.reason;
      }
    }
  }
  if (up_to_next != 0) log_format(log, msg::kSizedUpToNext, up_to_next);
}

}  // namespace zentrik

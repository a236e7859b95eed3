#include "database/jump_tables.h"

#include <cstring>

namespace zentrik {

void JumpTableList::add(JumpTable table) {
  if (jump_table_at_site(table.site) != nullptr) return;
  const auto i = static_cast<std::uint32_t>(tables_.size());
  const Position site = table.site;
  const Position start = table.table;
  const std::optional<Position> index_table = table.index_table;
  tables_.push_back(std::move(table));
  // Running out of memory half way leaves the list as it was: no index names a table that is
  // not there.
  bool site_added = false;
  bool table_added = false;
  try {
    site_added = by_site_.emplace(site, i).second;
    table_added = by_table_.emplace(start, i).second;
    if (index_table) by_index_table_.emplace(*index_table, i);
  } catch (...) {
    if (site_added) by_site_.erase(site);
    if (table_added) by_table_.erase(start);
    tables_.pop_back();
    throw;
  }
}

bool JumpTableList::widen(Position site, std::vector<Position> targets) {
  const auto it = by_site_.find(site);
  if (it == by_site_.end()) return false;
  tables_[it->second].targets = std::move(targets);
  tables_[it->second].bound_guessed = false;
  return true;
}

void JumpTableList::clear() {
  tables_.clear();
  by_site_.clear();
  by_table_.clear();
  by_index_table_.clear();
}

const JumpTable* JumpTableList::find(const std::unordered_map<Position, std::uint32_t>& index,
                                     Position key) const {
  const auto it = index.find(key);
  return it == index.end() ? nullptr : &tables_[it->second];
}

const JumpTable* JumpTableList::jump_table_at_site(Position site) const {
  return find(by_site_, site);
}

const JumpTable* JumpTableList::table_starting_at(Position table) const {
  return find(by_table_, table);
}

const JumpTable* JumpTableList::index_table_starting_at(Position index_table) const {
  return find(by_index_table_, index_table);
}

namespace {

/// How far back the forms and the range check are looked for: a switch's range check, its
/// index load and the jump sit within a handful of instructions.
constexpr int kLookBack = 10;

bool is(const DecodedInstruction& d, const char* mnemonic) {
  return d.mnemonic != nullptr && std::strcmp(d.mnemonic, mnemonic) == 0;
}

/// A value the switch index passes through: a general register of some size, or a memory
/// operand.
struct Value {
  bool memory = false;
  std::uint8_t reg = kNoRegister;
  std::uint8_t size = 0;
  MemoryOperand m;
};

Value reg32(std::uint8_t reg) { return Value{false, reg, 4, {}}; }

bool same(const Value& a, const Value& b) {
  if (a.memory != b.memory) return false;
  if (!a.memory) return a.reg == b.reg && a.size == b.size;
  return a.m.base == b.m.base && a.m.index == b.m.index && a.m.scale == b.m.scale &&
         a.m.displacement == b.m.displacement;
}

/// The 32-bit register that a general register of `size` is part of (AH is part of EAX).
std::uint8_t whole_register(std::uint8_t reg, std::uint8_t size) {
  return size == 1 ? static_cast<std::uint8_t>(reg & 3u) : reg;
}

/// True when the instruction (probably) changes register `v` or a part of it: the register is
/// its first operand and the instruction is no comparison or push.
bool writes(const DecodedInstruction& d, const Value& v) {
  const std::uint8_t whole = whole_register(v.reg, v.size);
  if (d.reg_is_first && d.reg_register != kNoRegister &&
      whole_register(d.reg_register, d.reg_register_size) == whole) {
    return true;
  }
  if (d.reg_is_first || d.rm_register == kNoRegister ||
      whole_register(d.rm_register, d.rm_register_size) != whole) {
    return false;
  }
  return !is(d, "CMP") && !is(d, "TEST") && !is(d, "PUSH");
}

/// The latest instruction before `from` (inclusive) that writes `r`, at most kLookBack back;
/// -1 when none is found.
int last_writer(std::span<const DecodedInstruction> flow, int from, std::uint8_t r) {
  for (int i = from; i >= 0 && from - i < kLookBack; --i) {
    if (flow[i].flow != FlowKind::Next) continue;
    if (writes(flow[i], reg32(r))) return i;
  }
  return -1;
}

/// A dword table operand: [idx*4+table] without a base register.
bool is_dword_table(const MemoryOperand& m) {
  return m.base == kNoRegister && m.index != kNoRegister && m.scale == 4 &&
         m.displacement_size == 4;
}

/// MOV, MOVZX or MOVSX into `v`: where the value came from.
std::optional<Value> copy_source(const DecodedInstruction& d, const Value& v) {
  if (!(is(d, "MOV") || is(d, "MOVZX") || is(d, "MOVSX")) || !d.reg_is_first ||
      d.reg_register != v.reg || d.reg_register_size != v.size) {
    return std::nullopt;
  }
  if (d.has_memory) return Value{true, kNoRegister, 0, d.memory};
  if (d.rm_register != kNoRegister) return Value{false, d.rm_register, d.rm_register_size, {}};
  return std::nullopt;
}

/// CMP with an immediate: the operand compared.
std::optional<Value> compared(const DecodedInstruction& d) {
  if (!is(d, "CMP") || d.immediate_count != 1) return std::nullopt;
  if (d.has_memory) return Value{true, kNoRegister, 0, d.memory};
  if (d.rm_register != kNoRegister) return Value{false, d.rm_register, d.rm_register_size, {}};
  if (d.reg_is_first && d.reg_register != kNoRegister) {
    return Value{false, d.reg_register, d.reg_register_size, {}};
  }
  return std::nullopt;
}

/// The entries the range check lets through, looking back from `from` for CMP v,N and a JA or
/// JNB after it, following `v` back through plain copies.
std::optional<std::uint32_t> range_check(std::span<const DecodedInstruction> flow, int from,
                                         Value v) {
  int above = 0;  // 1: JA seen (0..N pass), 2: JNB seen (0..N-1 pass)
  for (int i = from; i >= 0 && from - i < kLookBack; --i) {
    const DecodedInstruction& d = flow[i];
    if (d.flow == FlowKind::ConditionalJump) {
      if (above == 0 && is(d, "JA")) above = 1;
      if (above == 0 && is(d, "JNB")) above = 2;
      continue;
    }
    if (d.flow != FlowKind::Next) continue;
    if (const auto c = compared(d); c && same(*c, v)) {
      if (above == 0) return std::nullopt;
      const std::uint32_t n = d.immediates[0].value;
      if (n >= kMaxJumpTableEntries) return std::nullopt;
      const std::uint32_t count = above == 1 ? n + 1 : n;
      if (count == 0) return std::nullopt;
      return count;
    }
    if (v.memory) continue;
    if (const auto source = copy_source(d, v)) {
      v = *source;
      continue;
    }
    if (writes(d, v)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<JumpSiteForm> match_jump_site(std::span<const DecodedInstruction> flow) {
  if (flow.empty()) return std::nullopt;
  const int n = static_cast<int>(flow.size());
  const DecodedInstruction& jump = flow.back();
  if (jump.flow != FlowKind::IndirectOrFarJump || jump.is_far) return std::nullopt;

  JumpSiteForm form;
  std::uint8_t index = kNoRegister;
  int next = n - 2;  // the latest instruction not yet part of the form
  if (jump.has_memory) {
    // JMP DWORD PTR [idx*4+table]
    if (!is_dword_table(jump.memory)) return std::nullopt;
    index = jump.memory.index;
    form.table_va = jump.memory.displacement;
    form.jump_index = index;
  } else if (jump.rm_register != kNoRegister && jump.rm_register_size == 4) {
    // JMP reg: reg was loaded from the table.
    const std::uint8_t reg = jump.rm_register;
    const int load = last_writer(flow, next, reg);
    if (load < 0) return std::nullopt;
    const DecodedInstruction& mov = flow[load];
    if (!is(mov, "MOV") || !mov.reg_is_first || mov.reg_register_size != 4 || !mov.has_memory) {
      return std::nullopt;
    }
    if (is_dword_table(mov.memory)) {
      // MOV reg,[idx*4+table]
      index = mov.memory.index;
      form.table_va = mov.memory.displacement;
      next = load - 1;
    } else if (mov.memory.base != kNoRegister && mov.memory.index == kNoRegister &&
               mov.memory.displacement_size == 0) {
      // SHL idx,2 / ADD idx,table / MOV reg,[idx]
      const std::uint8_t address = mov.memory.base;
      const int add = last_writer(flow, load - 1, address);
      if (add < 0) return std::nullopt;
      const DecodedInstruction& a = flow[add];
      if (!is(a, "ADD") || a.has_memory || a.immediate_count != 1 || a.immediates[0].size != 4) {
        return std::nullopt;
      }
      const int shift = last_writer(flow, add - 1, address);
      if (shift < 0) return std::nullopt;
      const DecodedInstruction& s = flow[shift];
      if (!is(s, "SHL") || s.rm_register != address || s.rm_register_size != 4 ||
          s.immediate_count != 1 || s.immediates[0].value != 2) {
        return std::nullopt;
      }
      index = address;
      form.table_va = a.immediates[0].value;
      next = shift - 1;
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }

  // The two-level form: the index was read from a byte table first.
  if (const int load = last_writer(flow, next, index); load >= 0) {
    const DecodedInstruction& d = flow[load];
    const MemoryOperand& m = d.memory;
    if (is(d, "MOVZX") && d.reg_is_first && d.reg_register_size == 4 && d.has_memory &&
        m.displacement_size == 4) {
      std::uint8_t by = kNoRegister;
      if (m.base != kNoRegister && m.index == kNoRegister) by = m.base;
      if (m.base == kNoRegister && m.index != kNoRegister && m.scale == 1) by = m.index;
      if (by != kNoRegister) {
        form.index_va = m.displacement;
        form.jump_index = kNoRegister;
        index = by;
        next = load - 1;
      }
    }
  }

  form.entry_count = range_check(flow, next, reg32(index));
  return form;
}

}  // namespace zentrik

// Switch statements: the tables of code addresses that an indirect jump goes through, the forms
// of code that compilers emit for them, and the record of every table a trace found.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "decoder/instruction.h"

namespace zentrik {

/// The most entries a table is read with when a range check gives its size (a switch over a
/// wider range is not compiled to one table), and when no check does and the entries are taken
/// while they look like code addresses.
inline constexpr std::uint32_t kMaxJumpTableEntries = 4096;
inline constexpr std::uint32_t kMaxGuessedJumpTableEntries = 256;

/// One switch: an indirect jump through a table of dword code addresses, in the two-level form
/// with a byte table in front that picks the entry of each case. Every place is a position in
/// the loaded image.
struct JumpTable {
  Position site = 0;   ///< first byte of the indirect JMP that goes through the table
  Position table = 0;  ///< first byte of the dword table
  /// The entries in table order: where each one sends the jump.
  std::vector<Position> targets;
  /// The two-level form: first byte of the byte index table, and its entries (case number ->
  /// entry number). Empty for a jump straight through the dword table.
  std::optional<Position> index_table;
  std::vector<std::uint8_t> index;
  /// No range check bounded the table: its size was taken from what its entries look like.
  bool bound_guessed = false;

  /// Cases the switch tells apart: the byte table's entries, or else the dword table's.
  std::size_t case_count() const { return index_table ? index.size() : targets.size(); }
  /// Where case `n` (0 <= n < case_count()) goes: the edge "case n -> target" of the switch.
  Position case_target(std::size_t n) const { return index_table ? targets[index[n]] : targets[n]; }
};

/// The tables in the order the traces found them, with lookups by jump site and by address.
class JumpTableList {
public:
  /// Appends a table; a site has at most one table, so a second one for it is dropped.
  void add(JumpTable table);
  /// The table that the indirect jump at `site` goes through, or nullptr.
  const JumpTable* jump_table_at_site(Position site) const;
  /// The table whose dword table starts at `table`, or nullptr.
  const JumpTable* table_starting_at(Position table) const;
  /// The table whose byte index table starts at `index_table`, or nullptr.
  const JumpTable* index_table_starting_at(Position index_table) const;
  const std::vector<JumpTable>& tables() const { return tables_; }
  /// Gives the table of the jump at `site` the entries `targets` (read from its dword table, which
  /// keeps its place), a bound that is no guess; false when no table has that site.
  bool widen(Position site, std::vector<Position> targets);
  bool empty() const { return tables_.empty(); }
  void clear();

private:
  /// The table that `index` files under `key` (the first one added where several share it).
  const JumpTable* find(const std::unordered_map<Position, std::uint32_t>& index,
                        Position key) const;

  std::vector<JumpTable> tables_;
  // Indices into tables_ by jump site, by dword table and by byte index table: a large program
  // has thousands of switches, and the writers ask for every dword item.
  std::unordered_map<Position, std::uint32_t> by_site_;
  std::unordered_map<Position, std::uint32_t> by_table_;
  std::unordered_map<Position, std::uint32_t> by_index_table_;
};

/// What the code in front of an indirect jump says about its table, read from the decoded
/// records alone.
struct JumpSiteForm {
  std::uint32_t table_va = 0;  ///< the dword table's address
  /// The two-level form's byte index table.
  std::optional<std::uint32_t> index_va;
  /// Entries that the guarding range check lets through: of the byte table in the two-level
  /// form, else of the dword table. None when no check was found.
  std::optional<std::uint32_t> entry_count;
  /// The form JMP DWORD PTR [idx*4+table] alone (no byte table, no load into a register): the
  /// register that indexes the table at the jump. Its range, where the code bounds it otherwise
  /// than by the range check above, says which dwords from the displacement on are the entries.
  std::uint8_t jump_index = kNoRegister;
};

/// Recognises a switch jump. `flow` is the instructions that ran straight to it, oldest first,
/// the jump last. The forms: JMP DWORD PTR [reg*4+table]; MOV reg,[idx*4+table] then JMP reg;
/// SHL idx,2, ADD idx,table, MOV reg,[idx] then JMP reg; each optionally with MOVZX idx, BYTE PTR
/// [x+index] before it (the two-level form). The bound is N of a CMP x,N followed by JA (N+1
/// cases) or JNB (N cases), on the register that indexes the table or where it was loaded from.
std::optional<JumpSiteForm> match_jump_site(std::span<const DecodedInstruction> flow);

}  // namespace zentrik

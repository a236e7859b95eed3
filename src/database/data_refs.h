// Data references: the addresses inside the image's sections that traced code mentions, each with
// the places that mention it and the user's choice of what lies there.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decoder/decode_flags.h"

namespace zentrik {

// Bits of DataRef::flags. Bits 16..31 hold the array count with DataRefArray.
inline constexpr std::uint32_t DataRefIgnore = 0x1;  ///< leave the data alone
inline constexpr std::uint32_t DataRefCode = 0x2;    ///< trace the address as code
inline constexpr std::uint32_t DataRefString = 0x4;  ///< dump as a NUL-terminated string
inline constexpr std::uint32_t DataRefByte = 0x8;    ///< dump as bytes
inline constexpr std::uint32_t DataRefWord = 0x10;   ///< dump as 16-bit words
inline constexpr std::uint32_t DataRefDword = 0x20;  ///< dump as 32-bit words
inline constexpr std::uint32_t DataRefArray = 0x40;  ///< bits 16..31 count the elements
inline constexpr std::uint32_t DataRefDone = 0x80;   ///< processed; unprocessed ones are listed
/// an import address slot, named in the code
inline constexpr std::uint32_t DataRefImport = 0x100;

/// The element count of a data choice: bits 16..31 with DataRefArray, else 1.
constexpr std::uint32_t data_ref_count(std::uint32_t flags) {
  return (flags & DataRefArray) != 0 ? flags >> 16 : 1;
}

/// What the user can make of a data reference, the choice buttons of the panel.
enum class DataKind : std::uint8_t { Ignore, Code, String, Byte, Word, Dword };

/// The largest element count an array choice holds (16 bits of DataRef::flags).
inline constexpr std::uint32_t kMaxArrayCount = 0xFFFF;

/// A choice for a data reference: its kind and, for data, whether it is an array and of how many
/// elements (1 to kMaxArrayCount; a string keeps the count the panel stores but is written up to
/// its NUL all the same). Made only through the checked factories, so a choice in hand is always
/// one that the flags word can hold.
class DataChoice {
public:
  /// One element of `kind`.
  static constexpr DataChoice single(DataKind kind) { return DataChoice(kind, 1, false); }
  /// An array of `count` elements of a data kind (string, bytes, words, dwords); nothing for
  /// Ignore, Code or a count outside 1..kMaxArrayCount.
  static std::optional<DataChoice> array(DataKind kind, std::uint32_t count);
  /// The choice a flags word holds (the first kind bit in the panel's order; a word without one
  /// reads as Dword, the source writer's default).
  static DataChoice from_flags(std::uint32_t flags);

  DataKind kind() const { return kind_; }
  /// Elements: the array's count, or 1.
  std::uint32_t count() const { return count_; }
  bool is_array() const { return array_; }
  /// Bytes per element of a byte, word or dword choice; 0 for the others.
  std::uint32_t element_size() const;
  /// The DataRef flags of the choice: one kind bit, and DataRefArray with the count.
  std::uint32_t flags() const;

  friend bool operator==(const DataChoice&, const DataChoice&) = default;

private:
  constexpr DataChoice(DataKind kind, std::uint32_t count, bool array)
      : kind_(kind), count_(count), array_(array) {}
  DataKind kind_;
  std::uint32_t count_;
  bool array_;
};

/// Why a reference got its first guess.
enum class GuessReason : std::uint8_t {
  StringScan,    ///< the bytes there read as a string
  CodeSection,   ///< an address in a code section
  DataSection,   ///< an address outside code sections whose bytes are no string
  NotCodeLike,   ///< in a code section, but its bytes cannot begin a routine
  NoRelocation,  ///< the image has base relocations and none names this number
  Stored,        ///< read back from a project: the stored choice
  // Sized from the code that reads the address (size_first_guesses):
  RangeCheck,     ///< a table whose index a comparison and a conditional jump bound
  ByteIndex,      ///< a table whose index is a byte
  WordIndex,      ///< a table whose index is a word
  MaskedIndex,    ///< a table whose index is masked by AND or shifted right
  LoopBound,      ///< a table read in a loop that runs while its index is below a constant
  ConstantIndex,  ///< a table read at a constant index
  UpToNext,       ///< nothing bounds the read: up to the next referenced address or the like
  OperandSize,    ///< read whole by a wider operand (a QWORD, a TBYTE, an XMMWORD)
  WideString,     ///< UTF-16 text up to its 0000 word
  HoldsAddress,   ///< a base relocation names the dword there: a pointer, never a string
  TableOffset,    ///< the displacement of a switch table's jump, which its entries do not start at
  UnreadTable,    ///< the table of an indirect jump whose entries could not be read
};

/// The reason in a few words, as --json and the dialog's log give it ("range check").
const char* guess_reason_name(GuessReason reason);

/// How an instruction names a data reference's address, from its decoded record (made while it is
/// traced; a site read back from a project, or a dword of an item, has none).
struct SiteFacts {
  enum Kind : std::uint8_t {
    Unknown,  ///< not recorded
    Direct,   ///< read at the address itself (a memory operand without registers)
    Table,  ///< read through an index or base register (or an LEA that makes an element's address)
    Value,  ///< the address as a value: an immediate, or LEA of the address alone
    None,   ///< the instruction does not name the address as either
  };
  Kind kind = Unknown;
  std::uint8_t access = 0;    ///< Direct, Table: bytes read at once (LEA: its scale)
  std::uint8_t base = 0xFF;   ///< Table: the base register, or 0xFF
  std::uint8_t index = 0xFF;  ///< Table: the index register, or 0xFF
  std::uint8_t scale = 1;     ///< Table: the index's scale
  /// Value: the 32-bit register the instruction loads with the address (MOV reg,imm; LEA), or 0xFF.
  std::uint8_t value_register = 0xFF;
};

/// One place in the traced code that mentions a data reference's address.
struct DataRefSite {
  /// File-view row from which the panel shows this site; 0 until binding sets it.
  std::int32_t row = 0;
  /// Where the mention is: the ModR/M byte or immediate when found, the first byte of the line
  /// holding the instruction once bound to the listing.
  Position position = 0;
  /// 1 once processing has rewritten this site's line.
  std::uint32_t bound = 0;
  SiteFacts facts;
};

/// One referenced address.
struct DataRef {
  std::uint32_t flags = 0;  ///< choice, state and array count
  /// The first guess made when the reference was found (a reference read back from a project
  /// has its stored choice as its guess).
  std::uint32_t guess = 0;
  GuessReason reason = GuessReason::Stored;  ///< why `guess` was made
  std::uint32_t va = 0;                      ///< the referenced virtual address, unique in the list
  std::uint32_t cursor = 0;                  ///< index of the site the panel shows
  std::vector<DataRefSite> sites;            ///< every mention in the order found; never empty
};

/// The data-reference list in the order the references were first found, never sorted, with an
/// index by address.
class DataRefList {
public:
  /// Adds a site to the reference for `va` (clearing its DataRefDone), or appends a new reference
  /// with `initial_flags` and this one site; returns the reference.
  DataRef& add_data_ref_site(std::uint32_t va, Position site, std::uint32_t initial_flags);
  /// Appends a reference as it was stored (a project being read back).
  DataRef& append(std::uint32_t flags, std::uint32_t va, std::uint32_t cursor);
  /// The sites added since the last call, as (reference index, site index): the tracer records
  /// what the instruction it just decoded does with each.
  std::vector<std::pair<std::uint32_t, std::uint32_t>>& fresh_sites() { return fresh_; }

  std::size_t count_data_refs() const { return refs_.size(); }
  std::size_t count_done_data_refs() const;

  DataRef* find(std::uint32_t va);
  const DataRef* find(std::uint32_t va) const;
  std::vector<DataRef>& refs() { return refs_; }
  const std::vector<DataRef>& refs() const { return refs_; }

  void clear_data_refs();

private:
  std::vector<DataRef> refs_;
  std::unordered_map<std::uint32_t, std::uint32_t> index_;  // va -> index in refs_
  std::vector<std::pair<std::uint32_t, std::uint32_t>> fresh_;
};

/// The bytes that count as printable text in strings: ASCII letters and digits, space and
/// . , - < > ! # % & / ( ) = ? + * @ $ { [ ] } ; : _ and the Latin-1 bytes E5 E4 F6 C5 C4 D6 A3 A7
/// BD.
bool is_text_char(std::uint8_t byte);

}  // namespace zentrik

/*
 * Keeps the list of referenced addresses and converts between a choice and its packed flags word.
 * References sit in one vector in the order found, and a hash map gives each address its index
 * there, so adding a site to a known address costs a lookup instead of a walk. The map and the
 * list of fresh sites both hold indices into that vector, so its entries must not be removed or
 * reordered on their own. Choices pass through DataChoice: from_flags reads a stored word
 * leniently, array refuses what the word cannot hold, and flags packs the result again.
 */
#include "database/data_refs.h"

#include <algorithm>
#include <array>
#include <utility>

#include "database/reserve.h"

namespace zentrik {

namespace {

constexpr std::array<bool, 256> make_text_chars() {
  std::array<bool, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  // The elements are unsigned, so values above 0x7F index the upper half of the table instead of
  // turning negative.
  constexpr std::uint8_t extra[] = {0x20, 0x2E, 0x2C, 0x2D, 0x3C, 0x3E, 0xE5, 0xE4, 0xF6,
                                    0xC5, 0xC4, 0xD6, 0x21, 0x23, 0x25, 0x26, 0x2F, 0x28,
                                    0x29, 0x3D, 0x3F, 0x2B, 0x2A, 0x40, 0xA3, 0x24, 0x7B,
                                    0x5B, 0x5D, 0x7D, 0x3B, 0x3A, 0x5F, 0xA7, 0xBD};
  for (std::uint8_t c : extra) table[c] = true;
  return table;
}

constexpr std::array<bool, 256> kTextChars = make_text_chars();

}  // namespace

bool is_text_char(std::uint8_t byte) { return kTextChars[byte]; }

std::optional<DataChoice> DataChoice::array(DataKind kind, std::uint32_t count) {
  if (kind == DataKind::Ignore || kind == DataKind::Code) return {};
  // A count of 0x10000 would be shifted out of the 32-bit word by flags() and read back as 1, so
  // it is refused here.
  if (count == 0 || count > kMaxArrayCount) return {};
  return DataChoice(kind, count, true);
}

DataChoice DataChoice::from_flags(std::uint32_t flags) {
  // The order decides when several kind bits are set: 0x28 holds both DataRefByte and DataRefDword
  // and reads as Byte.
  static constexpr std::pair<std::uint32_t, DataKind> kinds[] = {
      {DataRefIgnore, DataKind::Ignore}, {DataRefCode, DataKind::Code},
      {DataRefString, DataKind::String}, {DataRefByte, DataKind::Byte},
      {DataRefWord, DataKind::Word},     {DataRefDword, DataKind::Dword}};
  DataKind kind = DataKind::Dword;
  for (const auto& [bit, k] : kinds) {
    if ((flags & bit) != 0) {
      kind = k;
      break;
    }
  }
  // 0x00050050 (DataRefArray, DataRefWord and 5 in the high half) gives an array of 5 words; with
  // Ignore or Code the array bit is dropped.
  const bool array =
      (flags & DataRefArray) != 0 && kind != DataKind::Ignore && kind != DataKind::Code;
  // A stored count of 0 holds no element; it reads as the single element the writers give it.
  const std::uint32_t count = array ? std::max<std::uint32_t>(flags >> 16, 1) : 1;
  return DataChoice(kind, count, array);
}

std::uint32_t DataChoice::element_size() const {
  switch (kind_) {
    case DataKind::Byte: return 1;
    case DataKind::Word: return 2;
    case DataKind::Dword: return 4;
    default: return 0;
  }
}

// The result carries neither DataRefDone nor DataRefImport, so a caller that overwrites
// DataRef::flags with it must carry those bits over itself.
std::uint32_t DataChoice::flags() const {
  // Indexed by the value of DataKind, so the entries must follow the order of its enumerators.
  static constexpr std::uint32_t bits[] = {DataRefIgnore, DataRefCode, DataRefString,
                                           DataRefByte,   DataRefWord, DataRefDword};
  std::uint32_t flags = bits[static_cast<std::size_t>(kind_)];
  // Three bytes as an array give 0x8 | 0x40 | 3 << 16 = 0x30048.
  if (array_) flags |= DataRefArray | count_ << 16;
  return flags;
}

const char* guess_reason_name(GuessReason reason) {
  switch (reason) {
    case GuessReason::StringScan: return "string scan";
    case GuessReason::CodeSection: return "code section";
    case GuessReason::DataSection: return "data section";
    case GuessReason::NotCodeLike: return "not code-like";
    case GuessReason::NoRelocation: return "relocation missing";
    case GuessReason::Stored: return "project";
    case GuessReason::RangeCheck: return "range check";
    case GuessReason::ByteIndex: return "byte index";
    case GuessReason::WordIndex: return "word index";
    case GuessReason::MaskedIndex: return "masked index";
    case GuessReason::LoopBound: return "loop bound";
    case GuessReason::ConstantIndex: return "constant index";
    case GuessReason::UpToNext: return "up to the next reference";
    case GuessReason::OperandSize: return "operand size";
    case GuessReason::WideString: return "wide string";
    case GuessReason::HoldsAddress: return "holds an address";
    case GuessReason::TableOffset: return "switch table displacement";
    case GuessReason::UnreadTable: return "unreadable switch table";
  }
  // Reached only for a value that is none of the enumerators; without a default case, compilers
  // can warn when a new one is not handled.
  return "project";
}

// For a known address `initial_flags` is ignored, so the choice and the first guess survive. The
// returned reference points into a vector and holds only until the next new reference is added.
DataRef& DataRefList::add_data_ref_site(std::uint32_t va, Position site,
                                        std::uint32_t initial_flags) {
  if (auto it = index_.find(va); it != index_.end()) {
    DataRef& ref = refs_[it->second];
    ref.sites.push_back({0, site, 0, {}});
    ref.flags &= ~DataRefDone;
    fresh_.emplace_back(it->second, static_cast<std::uint32_t>(ref.sites.size() - 1));
    return ref;
  }
  DataRef ref;
  ref.flags = initial_flags;
  ref.guess = initial_flags;
  ref.va = va;
  ref.sites.push_back({0, site, 0, {}});
  // Allocate before anything changes, so that running out of memory leaves the list as it was.
  reserve_one_more(refs_);
  index_.emplace(va, static_cast<std::uint32_t>(refs_.size()));
  refs_.push_back(std::move(ref));
  fresh_.emplace_back(static_cast<std::uint32_t>(refs_.size() - 1), 0u);
  return refs_.back();
}

// Leaves `sites` empty and records nothing in fresh_, so the caller has to fill in the sites
// through the returned reference.
DataRef& DataRefList::append(std::uint32_t flags, std::uint32_t va, std::uint32_t cursor) {
  reserve_one_more(refs_);
  // A list read back from a file could name an address twice; lookups find the first.
  index_.emplace(va, static_cast<std::uint32_t>(refs_.size()));
  DataRef ref;
  ref.flags = flags;
  // The guess is a choice, so the processing state is left out of it.
  ref.guess = flags & ~DataRefDone;
  ref.va = va;
  ref.cursor = cursor;
  refs_.push_back(std::move(ref));
  return refs_.back();
}

std::size_t DataRefList::count_done_data_refs() const {
  std::size_t done = 0;
  for (const DataRef& ref : refs_) done += (ref.flags & DataRefDone) != 0;
  return done;
}

// The pointer goes stale when a new reference makes the vector grow.
DataRef* DataRefList::find(std::uint32_t va) {
  auto it = index_.find(va);
  return it == index_.end() ? nullptr : &refs_[it->second];
}

const DataRef* DataRefList::find(std::uint32_t va) const {
  auto it = index_.find(va);
  return it == index_.end() ? nullptr : &refs_[it->second];
}

// The three are emptied together because index_ and fresh_ hold indices into refs_.
void DataRefList::clear_data_refs() {
  refs_ = {};
  index_ = {};
  fresh_ = {};
}

}  // namespace zentrik

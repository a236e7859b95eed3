/*
 * Keeps the traced lines of one image, their texts and the label references to them in growing
 * arrays, with ids as indexes. A line is appended by address, then given its length and text, and
 * is found again through a paged table of start positions. A reference whose target no line holds
 * yet waits in a chain under that target until claim_pending_refs hands it to a line starting
 * there. Sorting moves no line, so ids stay valid: address order is a separate list of ids, built
 * on demand.
 */
#include "trace/disasm_list.h"

#include <algorithm>

#include "trace/reserve.h"
#include <cstring>

namespace zentrik {

void DisasmList::reset(std::uint32_t image_size) {
  image_size_ = image_size;
  lines_ = {};
  refs_ = {};
  sorted_count_ = 0;
  sorted_order_ = {};
  materialised_ = 0;
  start_pages_.clear();
  start_pages_.shrink_to_fit();
  start_pages_.resize((std::size_t{image_size} + (1u << kPageBits) - 1) >> kPageBits);
  same_start_next_ = {};
  max_length_ = 0;
  covered_.assign((std::size_t{image_size} + 63) / 64, 0);
  pending_ = {};
  pending_count_ = 0;
  text_chunks_.clear();
  text_chunks_.shrink_to_fit();
  // Marking the absent chunk as full makes the first stored character allocate one.
  text_used_ = kTextChunk;
  trace_start_line = kNoLine;
}

// Copies the text into the current chunk and returns its offset over all chunks. A text never
// straddles two chunks: if it does not fit, the rest of the chunk stays unused. text() relies on
// this when it splits the offset by division and remainder.
std::uint32_t DisasmList::store_text(std::string_view text) {
  if (text_used_ + text.size() > kTextChunk) {
    text_chunks_.push_back(std::make_unique<char[]>(kTextChunk));
    text_used_ = 0;
  }
  const std::uint32_t offset =
      static_cast<std::uint32_t>((text_chunks_.size() - 1) * kTextChunk + text_used_);
  std::memcpy(text_chunks_.back().get() + text_used_, text.data(), text.size());
  text_used_ += static_cast<std::uint32_t>(text.size());
  return offset;
}

std::string_view DisasmList::text(LineId id) const {
  const DisasmLine& l = lines_[id];
  if (l.text_length == 0) return {};
  return {text_chunks_[l.text_offset / kTextChunk].get() + l.text_offset % kTextChunk,
          l.text_length};
}

LineId DisasmList::append_line(Position address) {
  // Reserve everything first, so that a failed allocation leaves the list as it was.
  const std::size_t page = address >> kPageBits;
  if (page >= start_pages_.size()) start_pages_.resize(page + 1);
  if (!start_pages_[page]) {
    auto fresh = std::make_unique<LineId[]>(std::size_t{1} << kPageBits);
    std::fill_n(fresh.get(), std::size_t{1} << kPageBits, kNoLine);
    start_pages_[page] = std::move(fresh);
  }
  reserve_one_more(lines_);
  reserve_one_more(same_start_next_);

  const LineId id = static_cast<LineId>(lines_.size());
  DisasmLine line;
  line.address = address;
  lines_.push_back(line);
  same_start_next_.push_back(kNoLine);

  LineId& slot = start_pages_[page][address & ((1u << kPageBits) - 1)];
  if (slot == kNoLine) {
    slot = id;
  } else {
    // Lines with the same start form a chain in creation order, so the new one goes behind the
    // last.
    LineId last = slot;
    while (same_start_next_[last] != kNoLine) last = same_start_next_[last];
    same_start_next_[last] = id;
  }
  return id;
}

void DisasmList::set_decoded(LineId id, std::uint8_t length, std::string_view text) {
  set_text(id, text);
  lines_[id].length = length;
  max_length_ = std::max(max_length_, length);
  // The sum is taken in 64 bits so it cannot wrap, and cut at the image's end so no bit outside
  // covered_ is set. A line at 62 of length 4 sets bits 62 and 63 of word 0 and bits 0 and 1 of
  // word 1.
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{lines_[id].address} + length, image_size_);
  for (std::uint64_t p = lines_[id].address; p < end; ++p) covered_[p >> 6] |= std::uint64_t{1} << (p & 63);
}

// Each call stores a new copy; the replaced characters stay in their chunk until reset, so earlier
// views of them remain readable.
void DisasmList::set_text(LineId id, std::string_view text) {
  if (text.size() > 79) text = text.substr(0, 79);
  lines_[id].text_offset = store_text(text);
  lines_[id].text_length = static_cast<std::uint8_t>(text.size());
}

LineId DisasmList::first_starting_at(Position position) const {
  const std::size_t page = position >> kPageBits;
  if (page >= start_pages_.size() || !start_pages_[page]) return kNoLine;
  return start_pages_[page][position & ((1u << kPageBits) - 1)];
}

// List order: sorted lines by address, then the unsorted ones as created.
bool DisasmList::precedes(LineId a, LineId b) const {
  const bool a_sorted = a < sorted_count_;
  const bool b_sorted = b < sorted_count_;
  if (a_sorted && b_sorted) {
    if (lines_[a].address != lines_[b].address) return lines_[a].address < lines_[b].address;
    return a < b;
  }
  if (a_sorted != b_sorted) return a_sorted;
  return a < b;
}

// Steps back from the position through possible starts, no further than the longest line reaches.
// For position 0x105, a line at 0x102 is met at back 3 and holds it with length 4, but not with
// length 3. Where lines overlap, the first in list order wins, not the nearest start.
LineId DisasmList::find_line_containing(Position position) const {
  LineId best = kNoLine;
  for (std::uint32_t back = 0; back < max_length_ && back <= position; ++back) {
    for (LineId id = first_starting_at(position - back); id != kNoLine; id = same_start_next_[id]) {
      if (lines_[id].length > back && (best == kNoLine || precedes(id, best))) best = id;
    }
  }
  return best;
}

RefId DisasmList::add_label_ref(Position target, Position referrer, std::uint8_t kind) {
  const LineId holder = find_line_containing(target);
  if (holder != kNoLine) return append_ref_to_line(holder, target, referrer, kind);

  // Room is made before the map gains an entry, so a failed allocation leaves no empty chain
  // behind.
  reserve_one_more(refs_);
  PendingChain& chain = pending_[target];
  const RefId id = static_cast<RefId>(refs_.size());
  refs_.push_back({target, referrer, kind, kNoRef});
  if (chain.tail == kNoRef) {
    chain.head = id;
  } else {
    refs_[chain.tail].next = id;
  }
  chain.tail = id;
  ++pending_count_;
  return id;
}

RefId DisasmList::append_ref_to_line(LineId holder, Position target, Position referrer,
                                     std::uint8_t kind) {
  const RefId id = static_cast<RefId>(refs_.size());
  refs_.push_back({target, referrer, kind, kNoRef});
  DisasmLine& l = lines_[holder];
  if (l.refs_tail == kNoRef) {
    l.refs_head = id;
  } else {
    refs_[l.refs_tail].next = id;
  }
  l.refs_tail = id;
  ++l.ref_count;
  return id;
}

// Takes only references to the line's exact start; those into its middle stay pending. They go
// before the ones it already has: pending 3, 5 and own 7 become 3, 5, 7.
void DisasmList::claim_pending_refs(LineId id) {
  DisasmLine& l = lines_[id];
  auto it = pending_.find(l.address);
  if (it == pending_.end()) return;
  const PendingChain chain = it->second;
  pending_.erase(it);

  std::uint32_t claimed = 0;
  for (RefId r = chain.head; r != kNoRef; r = refs_[r].next) ++claimed;
  pending_count_ -= claimed;

  refs_[chain.tail].next = l.refs_head;
  if (l.refs_tail == kNoRef) l.refs_tail = chain.tail;
  l.refs_head = chain.head;
  l.ref_count += claimed;
}

void DisasmList::materialise_order() const {
  if (materialised_ == sorted_count_) return;
  // The newly sorted lines are sorted as (address, id) keys, which keeps the sort in cache, and
  // merged with the lines sorted before; equal addresses keep creation order.
  std::vector<std::uint64_t> keys;
  keys.reserve(sorted_count_ - materialised_);
  for (LineId id = materialised_; id < sorted_count_; ++id) {
    // Address 0x10 with id 2 gives 0x1000000002; the cast below keeps the low half, the id.
    keys.push_back(std::uint64_t{lines_[id].address} << 32 | id);
  }
  std::sort(keys.begin(), keys.end());
  const std::size_t old_size = sorted_order_.size();
  sorted_order_.reserve(sorted_count_);
  for (std::uint64_t key : keys) sorted_order_.push_back(static_cast<LineId>(key));
  const auto by_address = [this](LineId a, LineId b) {
    if (lines_[a].address != lines_[b].address) return lines_[a].address < lines_[b].address;
    return a < b;
  };
  std::inplace_merge(sorted_order_.begin(),
                     sorted_order_.begin() + static_cast<std::ptrdiff_t>(old_size),
                     sorted_order_.end(), by_address);
  materialised_ = sorted_count_;
}

LineId DisasmList::head() const {
  if (lines_.empty()) return kNoLine;
  if (sorted_count_ == 0) return 0;
  materialise_order();
  return sorted_order_.front();
}

}  // namespace zentrik

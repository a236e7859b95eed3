/*
 * Holds the lines of a trace, their compacted texts and the label references, and finds the line
 * that covers a position. A line goes through append_line, set_decoded and then
 * claim_pending_refs: until its length is set no lookup finds it, so references made to it
 * meanwhile wait in the pending chains, and the claim has to come last. Lines and references are
 * linked by index and are not removed one by one. Sorting only moves a boundary between sorted and
 * newer lines; the order itself is built when head or a walk needs it.
 */
#include "database/disasm_list.h"

#include <algorithm>

#include <cstring>
#include <new>
#include <ostream>

#include "database/reserve.h"

namespace zentrik {

namespace {

/// DisasmLine::text_shape: the tab and line feed around the text are not stored.
constexpr std::uint8_t kTextFramed = 0x80;

}  // namespace

void DisasmList::reset(std::uint32_t image_size) {
  // Counted up and not set back to 0, so that a view built before the reset does not pass for
  // current.
  ++revision_;
  image_size_ = image_size;
  lines_.clear();
  refs_.clear();
  sorted_count_ = 0;
  sorted_order_ = {};
  materialised_ = 0;
  start_pages_.clear();
  start_pages_.shrink_to_fit();
  // Rounded up to whole pages of 4096 positions: an image of 0x1001 bytes gets 2 entries. The
  // pages themselves are made by append_line on first use.
  start_pages_.resize((std::size_t{image_size} + (1u << kPageBits) - 1) >> kPageBits);
  same_start_next_ = {};
  max_length_ = 0;
  covered_words_ = (std::size_t{image_size} + 63) / 64;
  if (!covered_.allocate(covered_words_ * sizeof(std::uint64_t))) {
    covered_words_ = 0;
    // With a size of 0, is_traced answers false before it reads any coverage bits.
    image_size_ = 0;
    throw std::bad_alloc();
  }
  pending_ = {};
  pending_count_ = 0;
  text_chunks_.clear();
  text_chunks_.shrink_to_fit();
  // Marks the last chunk as full, although there is none yet.
  text_used_ = kTextChunk;
  trace_start_line = kNoLine;
}

// A text that does not fit in the rest of the last chunk starts a new one, so each is stored in
// one piece. The offset counts through all chunks: byte 100 of the third chunk is 2 * 1048576 +
// 100 = 2097252.
char* DisasmList::reserve_text(std::size_t size, std::uint32_t& offset) {
  // The first text may store no bytes at all (a text that is only its gap), and still needs a
  // chunk for its offset to point into.
  if (text_chunks_.empty() || text_used_ + size > kTextChunk) {
    // Left uninitialised: only the bytes written are ever touched.
    auto chunk = std::make_unique_for_overwrite<char[]>(kTextChunk);
    text_chunks_.push_back(std::move(chunk));
    text_used_ = 0;
  }
  offset = static_cast<std::uint32_t>((text_chunks_.size() - 1) * kTextChunk + text_used_);
  char* out = text_chunks_.back().get() + text_used_;
  text_used_ += static_cast<std::uint32_t>(size);
  return out;
}

std::size_t DisasmList::expand_text(const DisasmLine& l, char* out) const {
  // A line that has no text yet also has no valid offset, and there may be no chunk to read.
  if (l.text_length == 0) return 0;
  const char* stored = text_chunks_[l.text_offset / kTextChunk].get() + l.text_offset % kTextChunk;
  const bool framed = (l.text_shape & kTextFramed) != 0;
  const std::size_t gap_at = l.text_shape & ~kTextFramed;
  // text_length counts the full text, so the gap and the two framing characters come off to give
  // the bytes stored.
  const std::size_t stored_size = l.text_length - l.text_gap - (framed ? 2 : 0);
  char* p = out;
  if (framed) *p++ = '\t';
  std::memcpy(p, stored, gap_at);
  p += gap_at;
  std::memset(p, ' ', l.text_gap);
  p += l.text_gap;
  std::memcpy(p, stored + gap_at, stored_size - gap_at);
  p += stored_size - gap_at;
  if (framed) *p++ = '\n';
  return static_cast<std::size_t>(p - out);
}

LineText DisasmList::text(LineId id) const {
  LineText text;
  text.size_ = static_cast<std::uint8_t>(expand_text(lines_[id], text.chars_));
  return text;
}

std::ostream& operator<<(std::ostream& out, const LineText& text) { return out << text.view(); }

LineId DisasmList::append_line(Position address) {
  ++revision_;
  // Reserve everything first, so that a failed allocation leaves the list as it was.
  const std::size_t page = address >> kPageBits;
  if (page >= start_pages_.size()) start_pages_.resize(page + 1);
  if (!start_pages_[page]) {
    auto fresh = std::make_unique<LineId[]>(std::size_t{1} << kPageBits);
    std::fill_n(fresh.get(), std::size_t{1} << kPageBits, kNoLine);
    start_pages_[page] = std::move(fresh);
  }
  lines_.reserve_one_more();
  const LineId id = static_cast<LineId>(lines_.size());
  LineId& slot = start_pages_[page][address & ((1u << kPageBits) - 1)];
  if (slot != kNoLine) {
    LineId last = slot;
    // Walks to the end of the chain, so that lines sharing an address stay linked in creation
    // order.
    for (LineId next = next_same_start(last); next != kNoLine; next = next_same_start(last)) {
      last = next;
    }
    same_start_next_.emplace(last, id);
  }

  DisasmLine line;
  line.address = address;
  lines_.push_back(line);
  // The index names the first line at a position; later ones are reached only through
  // same_start_next_.
  if (slot == kNoLine) slot = id;
  return id;
}

void DisasmList::set_decoded(LineId id, std::uint8_t length, std::string_view text) {
  ++revision_;
  // Comes first because it may need memory: if that fails, the length is still 0 and no position
  // is marked as covered.
  set_text(id, text);
  lines_[id].length = length;
  max_length_ = std::max(max_length_, length);
  // Clipped to the image, since the coverage bits end there. The sum is taken in 64 bits so that
  // it cannot wrap.
  const std::uint64_t end =
      std::min<std::uint64_t>(std::uint64_t{lines_[id].address} + length, image_size_);
  std::uint64_t* words = covered_words();
  for (std::uint64_t p = lines_[id].address; p < end; ++p)
    words[p >> 6] |= std::uint64_t{1} << (p & 63);
}

// "\tMOV     EAX,1\n" has 15 characters. Without its frame the body has 13, with a gap of 5 spaces
// at index 3, so the 8 bytes "MOVEAX,1" are stored and text_shape becomes 0x83. A replaced text's
// old bytes stay in the store until reset.
void DisasmList::set_text(LineId id, std::string_view text) {
  ++revision_;
  // 79 characters fit LineText's buffer and keep the gap's index within the seven low bits of
  // text_shape.
  if (text.size() > 79) text = text.substr(0, 79);
  std::string_view body = text;
  const bool framed = text.size() >= 2 && text.front() == '\t' && text.back() == '\n';
  if (framed) body = text.substr(1, text.size() - 2);
  // The gap: the first run of two or more spaces.
  std::size_t gap_at = 0;
  std::size_t gap = 0;
  for (std::size_t i = 0; i + 1 < body.size(); ++i) {
    if (body[i] == ' ' && body[i + 1] == ' ') {
      gap_at = i;
      gap = 2;
      while (gap_at + gap < body.size() && body[gap_at + gap] == ' ') ++gap;
      break;
    }
  }
  // Stored as the characters before the gap and those after it.
  std::uint32_t offset = 0;
  char* stored = reserve_text(body.size() - gap, offset);
  std::memcpy(stored, body.data(), gap_at);
  std::memcpy(stored + gap_at, body.data() + gap_at + gap, body.size() - gap_at - gap);
  DisasmLine& l = lines_[id];
  l.text_offset = offset;
  l.text_length = static_cast<std::uint8_t>(text.size());
  l.text_gap = static_cast<std::uint8_t>(gap);
  l.text_shape = static_cast<std::uint8_t>(gap_at | (framed ? kTextFramed : 0));
}

LineId DisasmList::first_starting_at(Position position) const {
  const std::size_t page = position >> kPageBits;
  if (page >= start_pages_.size() || !start_pages_[page]) return kNoLine;
  return start_pages_[page][position & ((1u << kPageBits) - 1)];
}

LineId DisasmList::next_same_start(LineId id) const {
  if (same_start_next_.empty()) return kNoLine;
  const auto it = same_start_next_.find(id);
  return it == same_start_next_.end() ? kNoLine : it->second;
}

// Lines created after the last sort come behind all sorted ones, whatever their address.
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

// Probes backwards from the position, no further than the longest line reaches. A line of length 5
// at 0x10 holds 0x13, because it is met at back = 3 and 5 > 3. The search goes on after a hit,
// since an overlapping line that starts earlier may come first in list order.
LineId DisasmList::find_line_containing(Position position) const {
  // Inside the image the coverage bits answer the common miss (a target not traced yet).
  if (position < image_size_ && !is_traced(position)) return kNoLine;
  LineId best = kNoLine;
  // The test against `position` keeps the subtraction below from wrapping under 0.
  for (std::uint32_t back = 0; back < max_length_ && back <= position; ++back) {
    for (LineId id = first_starting_at(position - back); id != kNoLine; id = next_same_start(id)) {
      if (lines_[id].length > back && (best == kNoLine || precedes(id, best))) best = id;
    }
  }
  return best;
}

RefId DisasmList::add_label_ref(Position target, Position referrer, std::uint8_t kind) {
  ++revision_;
  const LineId holder = find_line_containing(target);
  if (holder != kNoLine) return append_ref_to_line(holder, target, referrer, kind);

  // Reserved before the chain is created: a failure in between would leave an empty chain, which
  // claim_pending_refs cannot handle.
  refs_.reserve_one_more();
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
  ++revision_;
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

// Only references to the line's first byte are moved; one that points into its middle stays
// pending.
void DisasmList::claim_pending_refs(LineId id) {
  ++revision_;
  DisasmLine& l = lines_[id];
  auto it = pending_.find(l.address);
  if (it == pending_.end()) return;
  const PendingChain chain = it->second;
  pending_.erase(it);

  std::uint32_t claimed = 0;
  // Counted before the splice, after which the chain would run on into the line's own references.
  for (RefId r = chain.head; r != kNoRef; r = refs_[r].next) ++claimed;
  pending_count_ -= claimed;

  // Pending references A, B and a line that already holds C give A, B, C. A line without
  // references also takes over the chain's tail.
  refs_[chain.tail].next = l.refs_head;
  if (l.refs_tail == kNoRef) l.refs_tail = chain.tail;
  l.refs_head = chain.head;
  l.ref_count += claimed;
}

// Although const, this writes mutable members, so threads that walk the list at the same time need
// a lock.
void DisasmList::materialise_order() const {
  if (materialised_ == sorted_count_) return;
  // The newly sorted lines are put in (address, id) order and merged with the lines sorted
  // before; equal addresses keep creation order.
  const std::size_t old_size = sorted_order_.size();
  sorted_order_.reserve(sorted_count_);
  std::size_t indexed_pages = 0;
  for (const auto& page : start_pages_) indexed_pages += page != nullptr;
  // A walk reads every indexed position; sorting costs some dozen steps per line.
  if (std::uint64_t{sorted_count_ - materialised_} * 32 >= indexed_pages << kPageBits) {
    append_sorted_by_index();
  } else {
    append_sorted_by_keys();
  }
  const auto by_address = [this](LineId a, LineId b) {
    if (lines_[a].address != lines_[b].address) return lines_[a].address < lines_[b].address;
    return a < b;
  };
  std::inplace_merge(sorted_order_.begin(),
                     sorted_order_.begin() + static_cast<std::ptrdiff_t>(old_size),
                     sorted_order_.end(), by_address);
  // Set last, so that if memory runs out earlier the next call does the work again.
  materialised_ = sorted_count_;
}

void DisasmList::append_sorted_by_keys() const {
  // (address, id) keys sort in cache, where sorting ids would chase every line.
  std::vector<std::uint64_t> keys;
  keys.reserve(sorted_count_ - materialised_);
  for (LineId id = materialised_; id < sorted_count_; ++id) {
    // The address fills the high half, so it is compared first and the id breaks ties; the cast
    // below keeps the low half, the id.
    keys.push_back(std::uint64_t{lines_[id].address} << 32 | id);
  }
  std::sort(keys.begin(), keys.end());
  for (std::uint64_t key : keys) sorted_order_.push_back(static_cast<LineId>(key));
}

void DisasmList::append_sorted_by_index() const {
  // The index holds every line at its address, and lines sharing an address are chained by id.
  constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;
  for (const auto& page : start_pages_) {
    if (!page) continue;
    for (std::size_t offset = 0; offset < kPageSize; ++offset) {
      for (LineId id = page[offset]; id != kNoLine; id = next_same_start(id)) {
        // The index also holds lines merged earlier and lines newer than the last sort; both are
        // passed over.
        if (id >= materialised_ && id < sorted_count_) sorted_order_.push_back(id);
      }
    }
  }
}

DisasmList::MemoryUse DisasmList::memory_use() const {
  MemoryUse use;
  use.lines = lines_.size() * sizeof(DisasmLine);
  use.refs = refs_.size() * sizeof(LabelRef);
  // Every chunk but the last counts as full, including any unused bytes at its end.
  use.texts = text_chunks_.empty() ? 0 : (text_chunks_.size() - 1) * kTextChunk + text_used_;
  use.position_index = start_pages_.capacity() * sizeof(start_pages_[0]);
  for (const auto& page : start_pages_) {
    if (page) use.position_index += (std::size_t{1} << kPageBits) * sizeof(LineId);
  }
  use.coverage = covered_words_ * sizeof(std::uint64_t);
  use.order = sorted_order_.capacity() * sizeof(LineId);
  return use;
}

LineId DisasmList::head() const {
  if (lines_.empty()) return kNoLine;
  if (sorted_count_ == 0) return 0;
  materialise_order();
  return sorted_order_.front();
}

}  // namespace zentrik

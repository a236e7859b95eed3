// The disassembly database: one line per decoded instruction, in list order, with the label
// references that point at each line and the references still waiting for their line.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decoder/control_transfer.h"
#include "decoder/decode_flags.h"
#include "image/zeroed_memory.h"
#include "database/chunked_vector.h"

namespace zentrik {

using LineId = std::uint32_t;  ///< index of a line in creation order
using RefId = std::uint32_t;   ///< index of a label reference in creation order
inline constexpr LineId kNoLine = 0xFFFFFFFFu;
/// The most lines a trace makes: far more than any routine, its callees and their data hold, and
/// a bound on the time and memory that a hostile file (a huge image of code, or of sections that
/// all map the same bytes) can make a trace take.
inline constexpr std::size_t kMaxLines = std::size_t{1} << 22;
inline constexpr RefId kNoRef = 0xFFFFFFFFu;

/// One decoded instruction.
struct DisasmLine {
  Position address = 0;          ///< first byte of the instruction in the image
  std::uint8_t length = 0;       ///< 0 while the line is being decoded, then 1..12
  std::uint8_t text_length = 0;  ///< characters of the text (at most 79)
  // The text is stored compactly: a text that begins with a tab and ends with a line feed (every
  // instruction text does) is stored without them, and its first run of two or more spaces (the
  // mnemonic's padding) is left out and only counted.
  std::uint8_t text_gap = 0;  ///< spaces left out of the stored text
  /// bit 7: tab and line feed left out; bits 0..6: where the gap goes
  std::uint8_t text_shape = 0;
  std::uint32_t text_offset = 0;  ///< where the stored text lives in the list's text store
  RefId refs_head = kNoRef;       ///< references whose target this line holds, in order
  RefId refs_tail = kNoRef;
  std::uint32_t ref_count = 0;  ///< length of the refs list
};

/// A reference from an instruction (or a data reference traced as code) to a code position.
struct LabelRef {
  Position target = 0;    ///< the position referred to
  Position referrer = 0;  ///< first byte of the referring instruction, or the data-reference site
  std::uint8_t kind = 0;  ///< a LabelRefKind
  RefId next = kNoRef;    ///< next reference of the same line (or the same pending target)
};

/// A line's text, rebuilt from its stored form. Keep it in a variable while a view of it is used:
/// converting a temporary to a string_view would leave the view dangling, so it does not compile.
class LineText {
public:
  static constexpr std::size_t kCapacity = 80;

  std::string_view view() const& { return {chars_, size_}; }
  std::string_view view() const&& = delete;
  operator std::string_view() const& { return view(); }
  operator std::string_view() const&& = delete;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  friend bool operator==(const LineText& a, std::string_view b) { return a.view() == b; }

private:
  friend class DisasmList;
  char chars_[kCapacity];
  std::uint8_t size_ = 0;
};

std::ostream& operator<<(std::ostream& out, const LineText& text);

/// The disassembly list, the pending list and the start line.
///
/// List order: lines are appended at the tail while a trace runs; sort_lines_by_address orders
/// the list by address, keeping equal addresses in their order. Internally a sort only marks the
/// lines created so far as sorted: the list is always the sorted lines in (address, creation)
/// order followed by the newer lines in creation order, and that order is materialised lazily
/// when the list is walked. Lookups by position use an index over the image's positions, so a
/// lookup costs a few probes instead of a walk; where lines overlap, the first in list order wins
/// as it would in a walk from the head.
class DisasmList {
public:
  /// Empties everything and prepares the position index for an image of `image_size` bytes.
  void reset(std::uint32_t image_size);
  /// Frees every line and reference, the pending ones included.
  void clear_disassembly() { reset(image_size_); }

  /// Appends a new line of length 0 at `address` (which must lie inside the image).
  LineId append_line(Position address);
  /// Records the decoded length and text of a line created by append_line.
  void set_decoded(LineId id, std::uint8_t length, std::string_view text);
  /// Replaces a line's text (at most 79 characters are kept).
  void set_text(LineId id, std::string_view text);

  const DisasmLine& line(LineId id) const { return lines_[id]; }
  LineText text(LineId id) const;
  std::size_t line_count() const { return lines_.size(); }

  /// Adds a reference to the first line in list order that contains `target`, at the tail of its
  /// refs; without such a line the reference waits on the pending list.
  RefId add_label_ref(Position target, Position referrer, std::uint8_t kind);
  /// Appends a reference straight to a line's refs (used when a project is read back).
  RefId append_ref_to_line(LineId id, Position target, Position referrer, std::uint8_t kind);

  /// The first line in list order with address <= position < address + length, or kNoLine.
  LineId find_line_containing(Position position) const;
  /// That line when it starts at `position` (the line a label at `position` is written on), or
  /// kNoLine.
  LineId line_starting_at(Position position) const {
    const LineId id = find_line_containing(position);
    return id != kNoLine && lines_[id].address == position ? id : kNoLine;
  }
  /// True when some line contains `position`: one bit per position answers without a lookup.
  bool is_traced(Position position) const {
    return position < image_size_ && (covered_words()[position >> 6] >> (position & 63) & 1) != 0;
  }

  /// Moves the pending references whose target is exactly the line's address, in the order they
  /// were made, to the front of the line's refs.
  void claim_pending_refs(LineId id);
  std::size_t pending_count() const { return pending_count_; }

  /// Orders the list by address; equal addresses keep their order.
  void sort_lines_by_address() {
    sorted_count_ = static_cast<LineId>(lines_.size());
    ++revision_;
  }

  /// Counts the changes to the lines, their texts, their references and the list's order: a view
  /// built from the list is current while this has not changed.
  std::uint64_t revision() const { return revision_; }

  /// The head of the list, or kNoLine when it is empty.
  LineId head() const;

  /// Calls `visit(LineId)` for every line in list order.
  template <class Visit>
  void for_each_line(Visit&& visit) const {
    materialise_order();
    for (LineId id : sorted_order_) visit(id);
    for (LineId id = sorted_count_; id < lines_.size(); ++id) visit(id);
  }

  /// Calls `visit(const LabelRef&)` for every reference of a line in order.
  template <class Visit>
  void for_each_ref(LineId id, Visit&& visit) const {
    for (RefId r = lines_[id].refs_head; r != kNoRef; r = refs_[r].next) visit(refs_[r]);
  }

  /// Calls `visit(const LabelRef&)` for every reference still waiting for a line, those of one
  /// target in the order they were made.
  template <class Visit>
  void for_each_pending_ref(Visit&& visit) const {
    for (const auto& [target, chain] : pending_) {
      for (RefId r = chain.head; r != kNoRef; r = refs_[r].next) visit(refs_[r]);
    }
  }

  /// The line at which the routine starts (the identifier stands in front of it), or kNoLine.
  LineId trace_start_line = kNoLine;

  /// Bytes in use by each part of the list (what a trace costs in memory): the records written,
  /// the text stored, every index page, the list order as allocated.
  struct MemoryUse {
    std::size_t lines = 0;
    std::size_t refs = 0;
    std::size_t texts = 0;
    std::size_t position_index = 0;
    std::size_t coverage = 0;
    std::size_t order = 0;
  };
  MemoryUse memory_use() const;

private:
  static constexpr std::uint32_t kPageBits = 12;
  static constexpr std::uint32_t kTextChunk = 1u << 20;

  LineId first_starting_at(Position position) const;
  /// The next line (by id) that starts where `id` starts, or kNoLine.
  LineId next_same_start(LineId id) const;
  /// True when `a` comes before `b` in list order.
  bool precedes(LineId a, LineId b) const;
  void materialise_order() const;
  /// Appends the lines with materialised_ <= id < sorted_count_ to sorted_order_ in (address, id)
  /// order: by sorting keys, or, when they are many, by walking the position index.
  void append_sorted_by_keys() const;
  void append_sorted_by_index() const;
  /// Room for `size` bytes of stored text; sets `offset` to where they are.
  char* reserve_text(std::size_t size, std::uint32_t& offset);
  /// Writes a line's text to `out` (room for LineText::kCapacity); returns its length.
  std::size_t expand_text(const DisasmLine& line, char* out) const;

  std::uint32_t image_size_ = 0;
  std::uint64_t revision_ = 0;
  ChunkedVector<DisasmLine> lines_;
  ChunkedVector<LabelRef> refs_;
  /// Lines with an id below this are sorted; the rest follow in creation order.
  LineId sorted_count_ = 0;
  /// The sorted lines in list order, built lazily for the first materialised_ of them.
  mutable std::vector<LineId> sorted_order_;
  mutable LineId materialised_ = 0;

  /// Position index: for each position, the first line (by id) starting there. A trace never
  /// starts two lines at one position, but a project file may hold such lines: the later ones are
  /// chained, line to next line, in same_start_next_.
  std::vector<std::unique_ptr<LineId[]>> start_pages_;
  std::unordered_map<LineId, LineId> same_start_next_;
  std::uint8_t max_length_ = 0;  ///< longest line, bounds the probes of a containment lookup
  /// One bit per image position: set where some decoded line covers the position. Like the image,
  /// a huge one whose code is small costs only the pages a trace marks.
  ZeroedMemory covered_;
  std::size_t covered_words_ = 0;
  std::uint64_t* covered_words() const { return static_cast<std::uint64_t*>(covered_.data()); }

  /// Pending references by target, each chain in the order made.
  struct PendingChain {
    RefId head = kNoRef;
    RefId tail = kNoRef;
  };
  std::unordered_map<Position, PendingChain> pending_;
  std::size_t pending_count_ = 0;

  std::vector<std::unique_ptr<char[]>> text_chunks_;
  std::uint32_t text_used_ = kTextChunk;  ///< bytes used in the last chunk
};

}  // namespace zentrik

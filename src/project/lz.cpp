#include "project/lz.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

#include "project/huge_pages.h"

namespace zentrik {

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::uint32_t kMinMatch = 3;
constexpr std::uint32_t kMaxMatch = 34;
constexpr std::uint32_t kMinDistance = 3;
constexpr std::uint32_t kMaxDistance = 8194;
constexpr unsigned kTokensPerGroup = 8;

// Offset field width per class; the class is the 2-bit field that opens a match token.
constexpr std::array<unsigned, 4> kOffsetWidth = {13, 10, 7, 4};

void store_le32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t load_le32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}

// Writes fields least significant bit first into a zero-filled stream. Fields are ORed in, so a
// field can also be written later into a place that was skipped (the groups' flag fields).
class BitWriter {
public:
  explicit BitWriter(std::uint8_t* stream) : stream_(stream) {}

  std::uint64_t position() const { return bit_; }
  void skip(unsigned width) { bit_ += width; }

  void put(std::uint32_t value, unsigned width) {
    put_at(bit_, value, width);
    bit_ += width;
  }

  // width is at most 21 here, so with the shift within the first byte the field spans 4 bytes.
  void put_at(std::uint64_t bit, std::uint32_t value, unsigned width) const {
    std::uint8_t* at = stream_ + bit / 8;
    const std::uint32_t shifted = value << (bit % 8);
    const unsigned bytes = static_cast<unsigned>((bit % 8 + width + 7) / 8);
    for (unsigned i = 0; i < bytes; ++i) at[i] |= static_cast<std::uint8_t>(shifted >> (8 * i));
  }

private:
  std::uint8_t* stream_;
  std::uint64_t bit_ = 0;
};

struct Match {
  std::uint32_t length = 0;  ///< 0: no match
  std::uint32_t distance = 0;
};

// Whether a candidate that is one byte longer than the best so far may replace it. A far candidate
// (offset code 1024 or more, 13-bit offset field) is not worth one more byte over a very near best
// (offset code below 32); the rule is part of the format because it decides which match is written.
bool longer_by_one_is_taken(std::uint32_t best_distance, std::uint32_t candidate_distance) {
  return !(best_distance - kMinDistance < 32 && candidate_distance - kMinDistance >= 1024);
}

// Finds, for each position, exactly the match that a backward scan over every candidate distance
// 3..8194 (nearest first, pre-tested on three bytes) would pick, without visiting every candidate:
//
//  - Hash chains link every earlier position to the previous one with the same 3-byte hash, so
//    only positions that can pass the three-byte test are visited, still nearest first.
//  - A candidate can only replace the best if it is longer, so one compare of the bytes up to the
//    best length rejects most candidates before any other work.
//  - Runs of one repeated byte (zero padding, column spaces) put long stretches of equal prefixes
//    on one chain. If the byte at the current position repeats R times and a candidate inside an
//    earlier run repeats Q times, the match is at most min(Q, R) long unless Q == R. Positions of
//    one run are consecutive on the chain with Q growing by one per step back, so all those that
//    cannot beat the best are stepped over at once.
//  - Where the current run ends within the longest match (R < 34), the only candidates longer than
//    R are runs of exactly R followed by the same byte. A second set of chains links the positions
//    of each (byte, run length, following byte), so these are found without stepping through every
//    run of the window; see find_after_run.
//
// Skipping only candidates that cannot be longer than the best keeps the result identical: the
// best only grows, so a skipped candidate would have been passed over when reached.
//
// State is kept for the last kRingSize positions; the window is 8194, so the ring never drops a
// position that a search can still reach.
class MatchFinder {
public:
  explicit MatchFinder(std::span<const std::uint8_t> input)
      : in_(input),
        head_(std::make_unique<std::uint32_t[]>(kHashSize)),
        run_head_(std::make_unique<std::uint32_t[]>(kHashSize)) {
    std::fill_n(head_.get(), kHashSize, kNone);
    std::fill_n(run_head_.get(), kHashSize, kNone);
  }

  // cur must have at least 3 bytes from it on.
  Match find(std::uint32_t cur) {
    if (cur < kMinDistance) return {};
    insert_up_to(cur - kMinDistance);
    const std::uint32_t n = static_cast<std::uint32_t>(in_.size());
    const std::uint32_t max_length = std::min(kMaxMatch, n - cur);
    const std::uint32_t lowest = cur > kMaxDistance ? cur - kMaxDistance : 0;
    const std::uint32_t run_here = forward_run(cur);
    if (run_here >= kMinMatch && run_here < max_length) {
      return find_after_run(cur, run_here, max_length, lowest);
    }
    return scan(cur, max_length, lowest, run_here);
  }

private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  static constexpr unsigned kHashBits = 15;
  static constexpr std::size_t kHashSize = std::size_t{1} << kHashBits;
  static constexpr std::uint32_t kRingSize = 16384;
  static_assert(kRingSize > kMaxDistance + kMinDistance);
  /// The largest distance whose offset code is not far (below 1024).
  static constexpr std::uint32_t kLastNearDistance = kMinDistance + 1023;

  // The match at cur when its byte repeats exactly `run` times (3 <= run < max_length) and then
  // comes another byte c. A candidate is longer than `run` only where its own run is exactly as
  // long and followed by c; such candidates are on the run-end chain of (byte, run, c). Every other
  // candidate gives at most `run` bytes, so the scan of the 3-byte chain with lengths capped at
  // `run` finds the best of them, and stops as soon as one reaches `run`.
  //
  // The scan's rule amounts to this: with A the longest candidate (nearest among equals) up to
  // kLastNearDistance and F the longest beyond, F is taken when it is longer than A, but by two
  // bytes or more if A is very near. So the longest run-end candidates on each side decide
  // whenever there are any; the capped scan is needed only for a side that has none.
  Match find_after_run(std::uint32_t cur, std::uint32_t run, std::uint32_t max_length,
                       std::uint32_t lowest) const {
    const std::uint8_t* const in = in_.data();
    const std::uint8_t byte = in[cur];
    const std::uint8_t after = in[cur + run];
    Match near;  // longest run-end candidate up to kLastNearDistance
    Match far;   // and beyond
    for (std::uint32_t r = run_head_[run_end_hash(byte, run, after)]; r != kNone && r >= lowest;
         r = run_prev_[r % kRingSize]) {
      const std::uint32_t distance = cur - r;
      if (distance <= run) continue;  // no longer than `run`: the capped scan sees it
      if (in[r] != byte || run_[r % kRingSize] != run || in[r + run] != after) continue;
      const std::uint32_t limit = std::min(max_length, distance);
      const std::uint32_t length =
          run + 1 + common_length(in + r + run + 1, in + cur + run + 1, limit - run - 1);
      Match& side = distance <= kLastNearDistance ? near : far;
      if (length > side.length) side = {length, distance};
      if (distance > kLastNearDistance && far.length == max_length) break;
    }
    const auto far_wins = [](const Match& a, const Match& f) {
      return f.length > a.length && (a.length == 0 || f.length != a.length + 1 ||
                                     longer_by_one_is_taken(a.distance, f.distance));
    };
    if (near.length != 0) return far_wins(near, far) ? far : near;
    if (far.length != 0) {
      const std::uint32_t near_lowest =
          std::max(lowest, cur > kLastNearDistance ? cur - kLastNearDistance : 0);
      const Match capped = scan(cur, run, near_lowest, run);
      return far_wins(capped, far) ? far : capped;
    }
    return scan(cur, run, lowest, run);
  }

  // The backward scan over the chain from the nearest candidate down to `lowest`, with lengths
  // capped at `max_length`; run_here is forward_run(cur).
  Match scan(std::uint32_t cur, std::uint32_t max_length, std::uint32_t lowest,
             std::uint32_t run_here) const {
    const std::uint8_t* const in = in_.data();
    const std::uint8_t b0 = in[cur];
    const std::uint8_t b1 = in[cur + 1];
    const std::uint8_t b2 = in[cur + 2];
    const bool in_run = run_here >= kMinMatch;

    Match best;
    std::uint32_t r = head_[hash(cur)];
    while (r != kNone && r >= lowest && best.length < max_length) {
      const std::uint32_t distance = cur - r;
      const std::uint32_t limit = std::min(max_length, distance);
      if (limit <= best.length) {
        r = prev_[r % kRingSize];
        continue;
      }
      if (in_run) {
        if (in[r] != b0 || run_[r % kRingSize] < kMinMatch) {
          r = prev_[r % kRingSize];
          continue;
        }
        const std::uint32_t run_there = run_[r % kRingSize];
        if (run_there != run_here && std::min(run_there, run_here) <= best.length) {
          r = next_in_run(r, run_there, run_here, best.length, lowest);
          continue;
        }
      } else if (in[r] != b0 || in[r + 1] != b1 || in[r + 2] != b2) {
        r = prev_[r % kRingSize];
        continue;
      }
      if (tail_matches(in + r, in + cur, best.length)) {
        const std::uint32_t length = common_length(in + r, in + cur, limit);
        if (length > best.length &&
            (length != best.length + 1 || longer_by_one_is_taken(best.distance, distance))) {
          best = {length, distance};
        }
      }
      r = prev_[r % kRingSize];
    }
    return best;
  }

  std::uint32_t hash(std::uint32_t p) const {
    const std::uint32_t key =
        std::uint32_t{in_[p]} | std::uint32_t{in_[p + 1]} << 8 | std::uint32_t{in_[p + 2]} << 16;
    return (key * 0x9E3779B1u) >> (32 - kHashBits);
  }

  static std::uint32_t run_end_hash(std::uint8_t byte, std::uint32_t run, std::uint8_t after) {
    const std::uint32_t key = std::uint32_t{byte} | run << 8 | std::uint32_t{after} << 16;
    return (key * 0x9E3779B1u) >> (32 - kHashBits);
  }

  // Repetitions of the byte at p from p on, counted up to kMaxMatch.
  std::uint32_t forward_run(std::uint32_t p) const {
    const std::uint32_t end =
        static_cast<std::uint32_t>(std::min<std::size_t>(in_.size(), std::size_t{p} + kMaxMatch));
    std::uint32_t q = p + 1;
    while (q < end && in_[q] == in_[p]) ++q;
    return q - p;
  }

  // Links every position up to `last` into its chain and records its run; positions come in order.
  void insert_up_to(std::uint32_t last) {
    for (; next_insert_ <= last; ++next_insert_) {
      const std::uint32_t p = next_insert_;
      const std::uint32_t slot = p % kRingSize;
      const bool continues_run = p > 0 && in_[p] == in_[p - 1];
      if (!continues_run) {
        last_run_ = forward_run(p);
        last_run_start_ = p;
      } else if (last_run_ < kMaxMatch) {
        --last_run_;
      } else if (std::size_t{p} + kMaxMatch - 1 >= in_.size() || in_[p + kMaxMatch - 1] != in_[p]) {
        // The previous position's run was capped; this one is capped too unless it ends just here.
        last_run_ = kMaxMatch - 1;
      }
      run_[slot] = static_cast<std::uint8_t>(last_run_);
      run_start_[slot] = last_run_start_;
      const std::uint32_t h = hash(p);
      prev_[slot] = head_[h];
      head_[h] = p;
      // A run shorter than kMaxMatch is exact; the byte after it is inside the input unless the
      // run reaches the end.
      if (last_run_ >= kMinMatch && last_run_ < kMaxMatch && p + last_run_ < in_.size()) {
        const std::uint32_t e = run_end_hash(in_[p], last_run_, in_[p + last_run_]);
        run_prev_[slot] = run_head_[e];
        run_head_[e] = p;
      }
    }
  }

  // Candidate r lies in a run of the current position's byte and cannot beat the best (see the
  // class comment). Returns the next chain position that still might: the position of the same run
  // whose run length first allows it, or the chain entry before the run.
  std::uint32_t next_in_run(std::uint32_t r, std::uint32_t run_there, std::uint32_t run_here,
                            std::uint32_t best_length, std::uint32_t lowest) const {
    const std::uint32_t start = run_start_[r % kRingSize];
    std::uint32_t wanted = 0;  // run length of the next position worth a look; 0: none in this run
    if (run_here > best_length) {
      wanted = best_length + 1;  // run_there <= best_length here
    } else if (run_there < run_here) {
      wanted = run_here;  // only an equal run can go on matching past its end
    }
    if (wanted != 0 && wanted - run_there <= r - start) return r - (wanted - run_there);
    return start >= lowest ? prev_[start % kRingSize] : kNone;
  }

  // Quick reject: a longer match than `length` must agree on the byte at `length`; once there is a
  // best (length >= 3), the four bytes ending there are compared at once.
  static bool tail_matches(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t length) {
    if (length < 3) return a[length] == b[length];
    std::uint32_t x;
    std::uint32_t y;
    std::memcpy(&x, a + length - 3, 4);
    std::memcpy(&y, b + length - 3, 4);
    return x == y;
  }

  // How many bytes from a and b agree, up to limit; a lies before b in the input. Compares eight
  // bytes at a time while eight bytes from b are inside the input, even past limit: the first
  // differing byte is found from the lowest set bit of the difference, and the count is capped.
  std::uint32_t common_length(const std::uint8_t* a, const std::uint8_t* b,
                              std::uint32_t limit) const {
    std::uint32_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
      const std::uint8_t* const end = in_.data() + in_.size();
      while (i < limit && end - (b + i) >= 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
          return std::min(limit, i + static_cast<std::uint32_t>(std::countr_zero(x ^ y)) / 8);
        }
        i += 8;
      }
      if (i >= limit) return limit;
    }
    while (i < limit && a[i] == b[i]) ++i;
    return i;
  }

  std::span<const std::uint8_t> in_;
  std::unique_ptr<std::uint32_t[]> head_;             ///< newest position per 3-byte hash, or kNone
  std::array<std::uint32_t, kRingSize> prev_{};       ///< per position: previous one on its chain
  std::array<std::uint8_t, kRingSize> run_{};         ///< per position: forward run, capped at 34
  std::array<std::uint32_t, kRingSize> run_start_{};  ///< per position: first position of its run
  /// Newest position per run-end hash (byte, exact run below kMaxMatch, byte after the run).
  std::unique_ptr<std::uint32_t[]> run_head_;
  /// Per position: the previous one on its run-end chain.
  std::array<std::uint32_t, kRingSize> run_prev_{};
  std::uint32_t next_insert_ = 0;
  std::uint32_t last_run_ = 0;
  std::uint32_t last_run_start_ = 0;
};

}  // namespace

std::vector<std::uint8_t> lz_compress(std::span<const std::uint8_t> input) {
  // Every byte a literal is the longest form: 9 bits per byte plus the closing flag field.
  const std::uint64_t bound = std::uint64_t{input.size()} + input.size() / 8 + kHeaderSize + 1;
  if (bound > std::numeric_limits<std::uint32_t>::max()) return {};
  const std::uint32_t n = static_cast<std::uint32_t>(input.size());

  // The writer ORs its fields into zero bytes. The block is reserved at its bound, so it never
  // moves, but zeroed only a little ahead of the writer: a large input compresses to a fraction
  // of the bound, and the rest is never touched.
  std::vector<std::uint8_t> block;
  reserve_on_huge_pages(block, static_cast<std::size_t>(bound));
  block.resize(kHeaderSize);
  BitWriter out(block.data() + kHeaderSize);
  constexpr std::uint64_t kZeroAhead = 1 << 16;
  const auto zero_ahead = [&] {
    // Room for a flag field and the longest token (21 bits) after the current position.
    const std::uint64_t needed = kHeaderSize + out.position() / 8 + 8;
    if (needed > block.size()) {
      block.resize(static_cast<std::size_t>(std::min(bound, needed + kZeroAhead)));
    }
  };
  auto finder = std::make_unique<MatchFinder>(input);

  std::uint64_t flag_field = out.position();
  out.skip(8);
  std::uint32_t flags = 0;
  unsigned tokens = 0;
  std::uint32_t cur = 0;
  while (cur < n) {
    zero_ahead();
    const Match match = n - cur >= kMinMatch ? finder->find(cur) : Match{};
    if (match.length != 0) {
      const std::uint32_t length_code = match.length - kMinMatch;
      const std::uint32_t offset_code = match.distance - kMinDistance;
      const unsigned cls = offset_code < 16     ? 3
                           : offset_code < 128  ? 2
                           : offset_code < 1024 ? 1
                                                : 0;
      const bool is_long = length_code > 3;
      // class, long flag, length code and offset code, packed into one field in stream order.
      const unsigned length_width = is_long ? 5 : 2;
      const std::uint32_t token =
          cls | std::uint32_t{is_long} << 2 | length_code << 3 | offset_code << (3 + length_width);
      out.put(token, 3 + length_width + kOffsetWidth[cls]);
      flags |= 0x80u >> tokens;
      cur += match.length;
    } else {
      out.put(input[cur], 8);
      ++cur;
    }
    if (++tokens == kTokensPerGroup) {
      out.put_at(flag_field, flags, 8);
      flag_field = out.position();
      out.skip(8);
      flags = 0;
      tokens = 0;
    }
  }
  zero_ahead();
  out.put_at(flag_field, flags, 8);

  const std::uint32_t size = static_cast<std::uint32_t>(kHeaderSize + (out.position() + 7) / 8);
  block.resize(size);
  store_le32(block.data(), n);
  store_le32(block.data() + 4, size);
  return block;
}

namespace {

// Reads fields least significant bit first; bits past the end of the stream read as zero.
class BitReader {
public:
  explicit BitReader(std::span<const std::uint8_t> stream) : stream_(stream) {}

  bool at_end() const { return bit_ / 8 >= stream_.size(); }

  // width is at most 13, so with the shift within the first byte the field spans 3 bytes.
  std::uint32_t get(unsigned width) {
    const std::uint64_t byte = bit_ / 8;
    std::uint32_t window = 0;
    if (byte + 4 <= stream_.size()) {
      window = load_le32(stream_.data() + byte);
    } else {
      for (unsigned i = 0; i < 3; ++i) {
        if (byte + i < stream_.size()) window |= std::uint32_t{stream_[byte + i]} << (8 * i);
      }
    }
    const std::uint32_t value = (window >> (bit_ % 8)) & ((1u << width) - 1);
    bit_ += width;
    return value;
  }

private:
  std::span<const std::uint8_t> stream_;
  std::uint64_t bit_ = 0;
};

}  // namespace

// Compressed block, all numbers little-endian:
//
//   offset 0  4 bytes  n, the uncompressed length
//   offset 4  4 bytes  the block's size in bytes, these 8 header bytes included
//   offset 8  ...      the bit stream
//
// Stream bit k is bit k%8 of block byte 8 + k/8; a field of w bits is stored least significant bit
// first from the bit after the previous field, with no alignment. The stream is a run of groups:
// an 8-bit flag field, then up to 8 tokens, one per flag bit from bit 7 down (0 literal, 1 match).
// Every group but the last has 8 tokens. A literal is the byte itself (8 bits). A match is
//
//   class 2 bits     width of the offset field: 0 -> 13, 1 -> 10, 2 -> 7, 3 -> 4 bits
//   long  1 bit      width of the length field: 0 -> 2, 1 -> 5 bits
//   length code      match length - 3 (lengths 3..34)
//   offset code      distance - 3 (distances 3..8194), counted back from the end of the output
//
// and copies its bytes one at a time, oldest first, so a copy may repeat bytes it has just made.
// Decoding stops when the next token or flag field would start at or beyond the block's size; bits
// read past it count as zero, so zero padding in the last byte can decode as one more literal.
//
// Nothing in the block is trusted:
//  - the block must hold its header, and the size field must be at least 8 and at most the bytes
//    given, so every read stays inside `block`;
//  - n must not exceed what the stream could produce: only the last token may run past the end,
//    every other one lies inside the stream, and no token yields more than 34 bytes per 12 bits
//    (a 9-bit match yields at most 6). So n <= stream bits * 34 / 12 + 34, checked before the
//    output is allocated;
//  - a match may not reach before the first output byte;
//  - the stream must produce at least n bytes; what it produces beyond n is not read.
std::optional<std::vector<std::uint8_t>> lz_expand(std::span<const std::uint8_t> block) {
  if (block.size() < kHeaderSize) return std::nullopt;
  const std::uint32_t n = load_le32(block.data());
  const std::uint32_t size = load_le32(block.data() + 4);
  if (size < kHeaderSize || size > block.size()) return std::nullopt;
  const std::span<const std::uint8_t> stream = block.subspan(kHeaderSize, size - kHeaderSize);
  const std::uint64_t stream_bits = std::uint64_t{stream.size()} * 8;
  const std::uint64_t most = stream_bits == 0 ? 0 : stream_bits * kMaxMatch / 12 + kMaxMatch;
  if (n > most) return std::nullopt;

  // One byte of spare capacity: a project buffer that takes over the output keeps a zero byte
  // after its contents.
  std::vector<std::uint8_t> out;
  reserve_on_huge_pages(out, std::size_t{n} + 1);
  out.resize(n);
  std::uint32_t produced = 0;
  BitReader in(stream);
  while (produced < n) {
    const std::uint32_t flags = in.get(8);
    for (unsigned t = 0; t < kTokensPerGroup && produced < n; ++t) {
      if (in.at_end()) return std::nullopt;
      if ((flags & (0x80u >> t)) == 0) {
        out[produced++] = static_cast<std::uint8_t>(in.get(8));
        continue;
      }
      const unsigned cls = in.get(2);
      const bool is_long = in.get(1) != 0;
      const std::uint32_t length = in.get(is_long ? 5 : 2) + kMinMatch;
      const std::uint32_t distance = in.get(kOffsetWidth[cls]) + kMinDistance;
      if (distance > produced) return std::nullopt;
      const std::uint32_t end = produced + std::min(length, n - produced);
      // Eight bytes at a time where the source lies wholly before them, which gives the same
      // bytes as copying one at a time.
      if (distance >= 8) {
        for (; produced + 8 <= end; produced += 8) {
          std::memcpy(&out[produced], &out[produced - distance], 8);
        }
      }
      for (; produced < end; ++produced) out[produced] = out[produced - distance];
    }
    if (produced < n && in.at_end()) return std::nullopt;
  }
  return out;
}

}  // namespace zentrik

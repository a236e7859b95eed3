#include "project/lz.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "project/lz_reference.h"
#include "project/project_data.h"

namespace zentrik {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A token as the stream stores it; a literal has length 0.
struct Token {
  std::uint32_t length = 0;
  std::uint32_t distance = 0;
  std::uint8_t literal = 0;
  unsigned offset_class = 0;

  bool operator==(const Token& other) const {
    return length == other.length && distance == other.distance &&
           (length != 0 || literal == other.literal);
  }
};

Token literal(char c) { return Token{0, 0, static_cast<std::uint8_t>(c), 0}; }
Token match(std::uint32_t length, std::uint32_t distance) { return Token{length, distance, 0, 0}; }

std::ostream& operator<<(std::ostream& out, const Token& t) {
  if (t.length == 0) return out << "literal " << int{t.literal};
  return out << "match " << t.length << " at " << t.distance;
}

// Splits a block written by lz_compress for `input_size` bytes into its tokens. Written apart
// from the expander so that the tests pin the bit layout down independently: fields least
// significant bit first, groups of a flag byte and up to eight tokens, match fields class, long
// flag, length code, offset code.
std::vector<Token> tokens_of(const Bytes& block, std::size_t input_size) {
  std::size_t bit = 64;
  auto get = [&](unsigned width) {
    std::uint32_t value = 0;
    for (unsigned j = 0; j < width; ++j, ++bit) {
      const unsigned byte = bit / 8 < block.size() ? block[bit / 8] : 0;
      value |= ((byte >> (bit % 8)) & 1u) << j;
    }
    return value;
  };
  std::vector<Token> tokens;
  std::size_t covered = 0;
  while (covered < input_size) {
    const std::uint32_t flags = get(8);
    for (int t = 7; t >= 0 && covered < input_size; --t) {
      if ((flags >> t & 1u) == 0) {
        tokens.push_back(Token{0, 0, static_cast<std::uint8_t>(get(8)), 0});
        covered += 1;
        continue;
      }
      Token m;
      m.offset_class = get(2);
      const bool is_long = get(1) != 0;
      m.length = get(is_long ? 5 : 2) + 3;
      static constexpr unsigned kWidth[4] = {13, 10, 7, 4};
      m.distance = get(kWidth[m.offset_class]) + 3;
      tokens.push_back(m);
      covered += m.length;
    }
  }
  return tokens;
}

// Filler in which no three consecutive bytes occur twice, so it is written as literals and
// matches only where a test plants them: pairs (low 7 bits, 80h | high bits) of a counter. Bytes
// from 90h up never occur in the first 4 KiB pairs, so marks built from them are unique too.
Bytes filler(std::size_t size, std::uint32_t& counter) {
  Bytes out;
  while (out.size() < size) {
    out.push_back(static_cast<std::uint8_t>(counter & 0x7F));
    if (out.size() < size) out.push_back(static_cast<std::uint8_t>(0x80 | (counter >> 7)));
    ++counter;
  }
  return out;
}

// --- The block format, byte for byte --------------------------------------------------------

struct BlockCase {
  const char* name;
  std::string input;
  Bytes block;
};

TEST(LzCompress, WritesTheDocumentedBlocks) {
  const BlockCase cases[] = {
      {"empty", "", {0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00}},
      {"abc", "abc", {0x03, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}},
      {"abcabc",
       "abcabc",
       {0x06, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x10, 0x61, 0x62, 0x63, 0x03, 0x00}},
      // Eight literals fill the first group; the stream ends with an empty group's flag field.
      {"abcdefgh",
       "abcdefgh",
       {0x08, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66,
        0x67, 0x68, 0x00}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = bytes_of(c.input);
    EXPECT_EQ(lz_compress(input), c.block);
    EXPECT_EQ(lz_expand(c.block), input);
  }
}

TEST(LzCompress, FortyZerosTakeTheNearestOfTheLongestMatches) {
  const Bytes zeros(40, 0);
  const Bytes block = lz_compress(zeros);
  const std::vector<Token> expected = {literal(0),  literal(0),    literal(0),   match(3, 3),
                                       match(6, 6), match(12, 12), match(16, 16)};
  EXPECT_EQ(tokens_of(block, zeros.size()), expected);
  EXPECT_EQ(lz_expand(block), zeros);
}

TEST(LzCompress, UsesTheNarrowestOffsetClassAndLengthField) {
  // Matches of 3..34 bytes at distances on both sides of each class boundary (offset codes 15/16,
  // 127/128, 1023/1024, 8191).
  for (const std::uint32_t distance : {3u, 18u, 19u, 130u, 131u, 1026u, 1027u, 8194u}) {
    for (const std::uint32_t length : {3u, 6u, 7u, 34u}) {
      if (length > distance) continue;  // a match never overlaps the bytes it encodes
      SCOPED_TRACE(::testing::Message() << "distance " << distance << " length " << length);
      std::uint32_t counter = 0;
      Bytes input = filler(distance, counter);
      input.insert(input.end(), input.begin(), input.begin() + length);
      input.push_back(0xF0);  // ends the match
      const Bytes block = lz_compress(input);
      const std::vector<Token> tokens = tokens_of(block, input.size());
      ASSERT_EQ(tokens.size(), distance + 2);
      const Token& m = tokens[distance];
      EXPECT_EQ(m, match(length, distance));
      const std::uint32_t code = distance - 3;
      EXPECT_EQ(m.offset_class, code < 16 ? 3u : code < 128 ? 2u : code < 1024 ? 1u : 0u);
      EXPECT_EQ(block, testing::reference_lz_compress(input));
      EXPECT_EQ(lz_expand(block), input);
    }
  }
}

// A position with a 3-byte match at one distance and a 4-byte match further back, nothing longer.
struct ExceptionCase {
  const char* name;
  std::uint32_t near_distance;
  std::uint32_t far_distance;
  Token expected;
};

TEST(LzCompress, PassesOverAFarMatchOneByteLongerThanAVeryNearOne) {
  const ExceptionCase cases[] = {
      {"near code 7, far code 1097: the near match stays", 10, 1100, match(3, 10)},
      {"near code 32 is not very near", 35, 1100, match(4, 1100)},
      {"far code 1023 is not far", 10, 1026, match(4, 1026)},
  };
  for (const ExceptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t cur = 2000;
    std::uint32_t counter = 0;
    Bytes input = filler(cur + 40, counter);
    // Each mark has its own byte in front so that no match can start before it.
    const auto plant = [&](std::uint32_t at, std::initializer_list<std::uint8_t> mark) {
      std::copy(mark.begin(), mark.end(), input.begin() + at - 1);
    };
    plant(cur - c.far_distance, {0xE1, 0xA0, 0xA1, 0xA2, 0xA3, 0xB0});
    plant(cur - c.near_distance, {0xE2, 0xA0, 0xA1, 0xA2, 0xC0});
    plant(cur, {0xE3, 0xA0, 0xA1, 0xA2, 0xA3, 0xD0});
    const Bytes block = lz_compress(input);
    const std::vector<Token> tokens = tokens_of(block, input.size());
    // Everything before is a literal but the near mark, which matches the far one's first 3 bytes.
    std::size_t position = 0;
    std::size_t index = 0;
    while (position < cur) {
      position += tokens[index].length == 0 ? 1 : tokens[index].length;
      ++index;
    }
    ASSERT_EQ(position, cur);
    EXPECT_EQ(tokens[index], c.expected);
    EXPECT_EQ(block, testing::reference_lz_compress(input));
    EXPECT_EQ(lz_expand(block), input);
  }
}

TEST(LzCompress, TheLastOneOrTwoBytesAreLiterals) {
  struct Case {
    std::string input;
    std::vector<Token> tokens;
  };
  const Case cases[] = {
      {"abcab", {literal('a'), literal('b'), literal('c'), literal('a'), literal('b')}},
      {"abcabca", {literal('a'), literal('b'), literal('c'), match(3, 3), literal('a')}},
      {"abcabcab",
       {literal('a'), literal('b'), literal('c'), match(3, 3), literal('a'), literal('b')}},
      {"aaaaa", {literal('a'), literal('a'), literal('a'), literal('a'), literal('a')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Bytes input = bytes_of(c.input);
    const Bytes block = lz_compress(input);
    EXPECT_EQ(tokens_of(block, input.size()), c.tokens);
    EXPECT_EQ(lz_expand(block), input);
  }
}

TEST(LzCompress, ReachesBackExactly8194Bytes) {
  std::uint32_t counter = 0;
  Bytes input = {0xA0, 0xA1, 0xA2};
  const Bytes middle = filler(8191, counter);
  input.insert(input.end(), middle.begin(), middle.end());
  ASSERT_EQ(input.size(), 8194u);

  Bytes reached = input;
  reached.insert(reached.end(), {0xA0, 0xA1, 0xA2});
  std::vector<Token> tokens = tokens_of(lz_compress(reached), reached.size());
  ASSERT_EQ(tokens.size(), 8195u);
  EXPECT_EQ(tokens.back(), match(3, 8194));
  EXPECT_EQ(tokens.back().offset_class, 0u);

  Bytes missed = input;
  missed.insert(missed.end(), {0xE0, 0xA0, 0xA1, 0xA2});
  tokens = tokens_of(lz_compress(missed), missed.size());
  ASSERT_EQ(tokens.size(), missed.size());  // literals only
  for (const Token& t : tokens) EXPECT_EQ(t.length, 0u);
}

TEST(LzCompress, StaysWithinTheDocumentedBound) {
  // Literals only is the worst case: n + n/8 + 9 bytes, reached when n is a multiple of 8.
  std::mt19937 random(7);
  for (const std::size_t n : {0u, 1u, 7u, 8u, 9u, 64u, 1000u, 4096u}) {
    Bytes input(n);
    for (auto& b : input) b = static_cast<std::uint8_t>(random());
    EXPECT_LE(lz_compress(input).size(), n + n / 8 + 9) << n;
  }
  std::uint32_t counter = 0;
  EXPECT_EQ(lz_compress(filler(4096, counter)).size(), 4096u + 512u + 9u);
}

// --- The fast match search against the plain backward scan ----------------------------------

struct Sample {
  std::string name;
  Bytes bytes;
};

std::vector<Sample> samples() {
  std::vector<Sample> out;
  std::mt19937 random(20240611);
  auto uniform = [&](std::size_t n, unsigned alphabet) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(random() % alphabet);
    return b;
  };
  out.push_back({"random bytes", uniform(20000, 256)});
  out.push_back({"random over 2 symbols", uniform(20000, 2)});
  out.push_back({"random over 4 symbols", uniform(30000, 4)});
  out.push_back({"random over 16 symbols", uniform(20000, 16)});

  Bytes runs;
  while (runs.size() < 40000) {
    const auto value = static_cast<std::uint8_t>(random() % 3 == 0 ? random() % 4 : 0);
    runs.insert(runs.end(), 1 + random() % (random() % 4 == 0 ? 300 : 40), value);
    runs.push_back(static_cast<std::uint8_t>(random()));
  }
  out.push_back({"runs of a few byte values", runs});
  out.push_back({"one long run", Bytes(40000, 0x20)});
  // Runs that end inside a match: a run of R bytes followed by c matches further only where an
  // earlier run of exactly R is followed by c. Few run bytes, lengths and following bytes, so that
  // such candidates occur very near, in the middle and far, with and without a longer one beyond.
  for (const unsigned gap : {2u, 40u, 700u}) {
    Bytes ends;
    while (ends.size() < 40000) {
      const auto run_byte = static_cast<std::uint8_t>(random() % 2 == 0 ? 0 : 0x20);
      ends.insert(ends.end(), 1 + random() % 38, run_byte);
      for (unsigned k = 1 + random() % 3; k > 0; --k) {
        ends.push_back(static_cast<std::uint8_t>(1 + random() % 3));
      }
      if (random() % 8 == 0) {
        const Bytes noise = uniform(random() % gap, 256);
        ends.insert(ends.end(), noise.begin(), noise.end());
      }
    }
    out.push_back({"run ends, noise up to " + std::to_string(gap), ends});
  }
  // Zero-padded records of varying size, as project lines are, so that padding runs of every
  // length meet the next record's first bytes at distances on both sides of each offset class.
  Bytes records;
  while (records.size() < 60000) {
    const std::size_t text = 2 + random() % 12;
    for (std::size_t k = 0; k < text; ++k) {
      records.push_back(static_cast<std::uint8_t>('A' + random() % 3));
    }
    records.insert(records.end(), 3 + random() % (random() % 4 == 0 ? 60 : 30), 0);
    records.push_back(static_cast<std::uint8_t>(random() % 4));
  }
  out.push_back({"zero-padded records", records});

  for (const std::size_t period : {1u, 2u, 3u, 5u, 7u, 33u, 34u, 35u, 100u}) {
    Bytes b = uniform(period, 256);
    while (b.size() < 12000) b.push_back(b[b.size() - period]);
    out.push_back({"period " + std::to_string(period), b});
  }
  // Periods at the window's edge, with sparse changes so that near and far candidates compete.
  for (const std::size_t period : {8190u, 8193u, 8194u, 8195u, 8200u}) {
    Bytes b = uniform(period, 64);
    while (b.size() < 3 * period) {
      b.push_back(random() % 200 == 0 ? static_cast<std::uint8_t>(random()) : b[b.size() - period]);
    }
    out.push_back({"period " + std::to_string(period) + " with changes", b});
  }
  // Short repeats, some far and some very near: exercises the one-byte-longer exception.
  Bytes words;
  const Bytes vocabulary = uniform(1200, 256);
  while (words.size() < 40000) {
    const std::size_t at = random() % (vocabulary.size() - 8);
    words.insert(words.end(), vocabulary.begin() + static_cast<std::ptrdiff_t>(at),
                 vocabulary.begin() + static_cast<std::ptrdiff_t>(at + 3 + random() % 5));
  }
  out.push_back({"short repeated words", words});
  out.push_back({"project data", testing::synthetic_project_data(60000, 1)});
  out.push_back({"project data, other seed", testing::synthetic_project_data(30000, 2)});
  return out;
}

TEST(LzCompress, FindsTheSameMatchesAsTheBackwardScan) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    const Bytes block = lz_compress(s.bytes);
    EXPECT_EQ(block, testing::reference_lz_compress(s.bytes));
    EXPECT_EQ(lz_expand(block), s.bytes);
  }
}

TEST(LzCompress, FindsTheSameMatchesOnEveryPrefix) {
  // Ends of input cut matches short and leave one or two trailing bytes; cover every length.
  const Bytes data = testing::synthetic_project_data(400, 3);
  for (std::size_t n = 0; n <= data.size(); ++n) {
    const std::span<const std::uint8_t> prefix(data.data(), n);
    const Bytes block = lz_compress(prefix);
    ASSERT_EQ(block, testing::reference_lz_compress(prefix)) << n;
    ASSERT_EQ(lz_expand(block), Bytes(prefix.begin(), prefix.end())) << n;
  }
}

// --- The reader --------------------------------------------------------------------------------

// Builds blocks by hand, for streams that lz_compress would never write.
class StreamBuilder {
 public:
  StreamBuilder& field(std::uint32_t value, unsigned width) {
    for (unsigned j = 0; j < width; ++j, ++bit_) {
      if (stream_.size() <= bit_ / 8) stream_.push_back(0);
      if ((value >> j) & 1u)
        stream_[bit_ / 8] = static_cast<std::uint8_t>(stream_[bit_ / 8] | 1u << (bit_ % 8));
    }
    return *this;
  }
  StreamBuilder& short_match(std::uint32_t length, std::uint32_t distance) {
    return field(3, 2).field(0, 1).field(length - 3, 2).field(distance - 3, 4);
  }
  StreamBuilder& long_match(std::uint32_t length, std::uint32_t distance) {
    return field(3, 2).field(1, 1).field(length - 3, 5).field(distance - 3, 4);
  }
  Bytes block(std::uint32_t n) const {
    Bytes out(8);
    const auto size = static_cast<std::uint32_t>(8 + stream_.size());
    for (int k = 0; k < 4; ++k) {
      out[k] = static_cast<std::uint8_t>(n >> (8 * k));
      out[4 + k] = static_cast<std::uint8_t>(size >> (8 * k));
    }
    out.insert(out.end(), stream_.begin(), stream_.end());
    return out;
  }

 private:
  Bytes stream_;
  std::size_t bit_ = 0;
};

TEST(LzExpand, CopiesOverlappingMatchesOneByteAtATime) {
  // Another writer may let a match overlap the bytes it produces.
  const Bytes block = StreamBuilder()
                          .field(0x10, 8)
                          .field('a', 8)
                          .field('b', 8)
                          .field('c', 8)
                          .long_match(20, 3)
                          .block(23);
  EXPECT_EQ(lz_expand(block), bytes_of("abcabcabcabcabcabcabcab"));
}

TEST(LzExpand, AcceptsTheDensestPossibleStream) {
  // Three literals, then only 12-bit matches of 34 bytes: the most output per stream bit.
  StreamBuilder stream;
  stream.field(0x1F, 8).field('x', 8).field('y', 8).field('z', 8);
  for (int k = 0; k < 5; ++k) stream.long_match(34, 3);
  for (int group = 0; group < 100; ++group) {
    stream.field(0xFF, 8);
    for (int k = 0; k < 8; ++k) stream.long_match(34, 3);
  }
  const std::uint32_t n = 3 + 34 * (5 + 8 * 100);
  const std::optional<Bytes> out = lz_expand(stream.block(n));
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), n);
  for (std::size_t k = 0; k < n; ++k) ASSERT_EQ((*out)[k], "xyz"[k % 3]) << k;
}

TEST(LzExpand, ReadsMissingBitsAsZero) {
  // abcabc's last stream byte holds only the match's top offset bit, which is zero: a block whose
  // size leaves that byte out still reads the same.
  Bytes block = lz_compress(bytes_of("abcabc"));
  ASSERT_EQ(block.size(), 14u);
  block.pop_back();
  block[4] = 13;
  EXPECT_EQ(lz_expand(block), bytes_of("abcabc"));
}

TEST(LzExpand, ResultIsTheFirstNBytesProduced) {
  Bytes block = lz_compress(bytes_of("abcdefghij"));
  block[0] = 4;  // n
  EXPECT_EQ(lz_expand(block), bytes_of("abcd"));
  // The padding bits after abcabc's match read as one more zero literal.
  block = lz_compress(bytes_of("abcabc"));
  block[0] = 7;
  EXPECT_EQ(lz_expand(block), bytes_of(std::string_view("abcabc\0", 7)));
}

TEST(LzExpand, IgnoresBytesAfterTheBlock) {
  Bytes block = lz_compress(bytes_of("abcabcabc"));
  block.insert(block.end(), {0xFF, 0xFF, 0xFF});
  EXPECT_EQ(lz_expand(block), bytes_of("abcabcabc"));
}

struct DamagedCase {
  const char* name;
  Bytes block;
};

Bytes with_header(Bytes block, std::uint32_t n, std::uint32_t size) {
  for (int k = 0; k < 4; ++k) {
    block[k] = static_cast<std::uint8_t>(n >> (8 * k));
    block[4 + k] = static_cast<std::uint8_t>(size >> (8 * k));
  }
  return block;
}

TEST(LzExpand, RefusesDamagedBlocks) {
  const Bytes abc = lz_compress(bytes_of("abc"));  // 12 bytes
  const DamagedCase cases[] = {
      {"no header", {}},
      {"half a header", {0x03, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00}},
      {"size 0", with_header(abc, 3, 0)},
      {"size 7", with_header(abc, 3, 7)},
      {"size beyond the bytes given", with_header(abc, 3, 13)},
      {"size far beyond the bytes given", with_header(abc, 3, 0xFFFFFFFF)},
      {"stream ends before n bytes", with_header(abc, 4, 12)},
      {"empty stream, n 1", with_header(Bytes(8), 1, 8)},
      {"n far beyond what the stream holds", with_header(abc, 0xFFFFFFFF, 12)},
      {"match before the first byte",
       StreamBuilder().field(0x40, 8).field('a', 8).short_match(3, 3).block(4)},
      {"match reaching one byte too far",
       StreamBuilder().field(0x20, 8).field('a', 8).field('b', 8).short_match(3, 3).block(5)},
  };
  for (const DamagedCase& c : cases) {
    EXPECT_EQ(lz_expand(c.block), std::nullopt) << c.name;
  }
}

TEST(LzExpand, SurvivesRandomDamage) {
  // Truncated, bit-flipped and overwritten blocks must be refused or read within bounds; the
  // sanitizer build turns any stray access into a failure.
  const Bytes data = testing::synthetic_project_data(3000, 4);
  const Bytes block = lz_compress(data);
  std::mt19937 random(99);
  for (std::size_t cut = 0; cut < block.size(); ++cut) {
    const Bytes truncated(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(lz_expand(truncated), std::nullopt) << cut;
    if (cut >= 8) {
      const auto damaged = lz_expand(with_header(truncated, static_cast<std::uint32_t>(data.size()),
                                                 static_cast<std::uint32_t>(cut)));
      if (damaged) {
        EXPECT_EQ(damaged->size(), data.size());
      }
    }
  }
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = block;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = 8 + random() % (damaged.size() - 8);
      if (random() % 2 == 0) {
        damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ (1u << (random() % 8)));
      } else {
        damaged[at] = static_cast<std::uint8_t>(random());
      }
    }
    const auto out = lz_expand(damaged);
    if (out) {
      EXPECT_EQ(out->size(), data.size());
    }
  }
}

}  // namespace
}  // namespace zentrik

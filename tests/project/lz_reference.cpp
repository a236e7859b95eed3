/*
 * Compresses bytes into a block of two little-endian 32-bit numbers, the input size and the block
 * size, followed by a bit stream. At each position a search over earlier bytes picks a match, or
 * else the byte goes out as a literal. Tokens come in groups of up to eight behind a flag byte,
 * whose place is reserved first and filled in once the group's tokens are known.
 */
#include "project/lz_reference.h"

namespace zentrik::testing {

namespace {

struct BitStream {
  std::vector<std::uint8_t> bytes;
  std::size_t bits = 0;

  void put_bit_at(std::size_t k, bool one) {
    // Bits are only ever set, never cleared, so a reserved field must still be zero when it is
    // written; growing with zeros ensures that.
    if (bytes.size() <= k / 8) bytes.resize(k / 8 + 1, 0);
    if (one) bytes[k / 8] = static_cast<std::uint8_t>(bytes[k / 8] | (1u << (k % 8)));
  }
  // Least significant bit first.
  void put_at(std::size_t k, unsigned value, unsigned width) {
    for (unsigned j = 0; j < width; ++j) put_bit_at(k + j, ((value >> j) & 1u) != 0);
  }
  void put(unsigned value, unsigned width) {
    put_at(bits, value, width);
    bits += width;
  }
};

}  // namespace

std::vector<std::uint8_t> reference_lz_compress(std::span<const std::uint8_t> input) {
  const std::size_t n = input.size();
  BitStream stream;
  std::size_t flag_at = 0;
  // The first flag byte takes bits 0 to 7, so tokens start at bit 8.
  stream.bits = 8;
  unsigned flags = 0;
  unsigned tokens = 0;
  std::size_t cur = 0;
  while (cur < n) {
    std::size_t best_length = 0;
    std::size_t best_distance = 0;
    if (n - cur >= 3) {
      for (std::size_t distance = 3; distance <= 8194 && distance <= cur; ++distance) {
        const std::size_t r = cur - distance;
        if (input[r] != input[cur] || input[r + 1] != input[cur + 1] ||
            input[r + 2] != input[cur + 2]) {
          continue;
        }
        std::size_t limit = 34;
        if (n - cur < limit) limit = n - cur;
        // A match may not overlap the bytes it encodes: at distance 3 it is 3 bytes long at most.
        if (distance < limit) limit = distance;
        std::size_t length = 0;
        while (length < limit && input[r + length] == input[cur + length]) ++length;
        if (length > best_length) {
          // A far match just one byte longer loses to a very near one. While best_distance is 0
          // the unsigned subtraction wraps to a huge value, so the first candidate is not passed
          // over.
          const bool passed_over =
              length == best_length + 1 && best_distance - 3 < 32 && distance - 3 >= 1024;
          if (!passed_over) {
            best_length = length;
            best_distance = distance;
          }
        }
        if (best_length == 34) break;
      }
    }
    if (best_length != 0) {
      const unsigned length_code = static_cast<unsigned>(best_length - 3);
      const unsigned offset_code = static_cast<unsigned>(best_distance - 3);
      unsigned cls = 0;
      unsigned offset_width = 13;
      if (offset_code < 16) {
        cls = 3;
        offset_width = 4;
      } else if (offset_code < 128) {
        cls = 2;
        offset_width = 7;
      } else if (offset_code < 1024) {
        cls = 1;
        offset_width = 10;
      }
      stream.put(cls, 2);
      if (best_length <= 6) {
        stream.put(0, 1);
        stream.put(length_code, 2);
      } else {
        stream.put(1, 1);
        stream.put(length_code, 5);
      }
      stream.put(offset_code, offset_width);
      // The group's first token owns bit 7: three literals and a match give 10h.
      flags |= 1u << (7 - tokens);
      cur += best_length;
    } else {
      stream.put(input[cur], 8);
      cur += 1;
    }
    if (++tokens == 8) {
      stream.put_at(flag_at, flags, 8);
      flag_at = stream.bits;
      stream.bits += 8;
      flags = 0;
      tokens = 0;
    }
  }
  // Written even when the last group is empty, so empty input gives 8 + 1 = 9 bytes.
  stream.put_at(flag_at, flags, 8);

  const std::size_t size = 8 + (stream.bits + 7) / 8;
  std::vector<std::uint8_t> block(size, 0);
  for (int k = 0; k < 4; ++k) {
    block[k] = static_cast<std::uint8_t>(n >> (8 * k));
    block[4 + k] = static_cast<std::uint8_t>(size >> (8 * k));
  }
  for (std::size_t k = 0; k < stream.bytes.size() && 8 + k < size; ++k)
    block[8 + k] = stream.bytes[k];
  return block;
}

}  // namespace zentrik::testing

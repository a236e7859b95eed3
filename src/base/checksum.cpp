#include "base/checksum.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zentrik {

namespace {

// Message words are little-endian whatever the host.
std::uint32_t load_le32(const std::uint8_t* at) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
  } else {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
  }
}

// Round functions of RFC 1321 (G is folded into step_g below). F is a bit choice, written with one
// AND and two XORs instead of the RFC's (x & y) | (~x & z), the same function with one more step.
constexpr std::uint32_t f(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return z ^ (x & (y ^ z));
}
constexpr std::uint32_t h(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
constexpr std::uint32_t i(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return y ^ (x | ~z);
}

// One step: a = b + ((a + fn(b, c, d) + word + constant) <<< shift). The word and the constant
// are added first: they do not wait for the previous step.
template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                 std::uint32_t word, std::uint32_t constant, int shift) {
  a = b + std::rotl(a + word + constant + Fn(b, c, d), shift);
}

// G as two additions that do not depend on each other: (b & d) and (c & ~d) share no bit, so their
// sum is G, and c & ~d can start before b is known.
inline void step_g(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                   std::uint32_t word, std::uint32_t constant, int shift) {
  a += word + constant + (c & ~d);
  a = b + std::rotl(a + (b & d), shift);
}

// The MD5 block function: four passes of sixteen steps over one 64-byte block, then the result
// added to the state.
void md5_block(std::array<std::uint32_t, 4>& state, const std::uint8_t* block) {
  std::uint32_t x[16];
  for (int k = 0; k < 16; ++k) x[k] = load_le32(block + 4 * k);
  std::uint32_t a = state[0];
  std::uint32_t b = state[1];
  std::uint32_t c = state[2];
  std::uint32_t d = state[3];

  step<f>(a, b, c, d, x[0], 0xd76aa478, 7);
  step<f>(d, a, b, c, x[1], 0xe8c7b756, 12);
  step<f>(c, d, a, b, x[2], 0x242070db, 17);
  step<f>(b, c, d, a, x[3], 0xc1bdceee, 22);
  step<f>(a, b, c, d, x[4], 0xf57c0faf, 7);
  step<f>(d, a, b, c, x[5], 0x4787c62a, 12);
  step<f>(c, d, a, b, x[6], 0xa8304613, 17);
  step<f>(b, c, d, a, x[7], 0xfd469501, 22);
  step<f>(a, b, c, d, x[8], 0x698098d8, 7);
  step<f>(d, a, b, c, x[9], 0x8b44f7af, 12);
  step<f>(c, d, a, b, x[10], 0xffff5bb1, 17);
  step<f>(b, c, d, a, x[11], 0x895cd7be, 22);
  step<f>(a, b, c, d, x[12], 0x6b901122, 7);
  step<f>(d, a, b, c, x[13], 0xfd987193, 12);
  step<f>(c, d, a, b, x[14], 0xa679438e, 17);
  step<f>(b, c, d, a, x[15], 0x49b40821, 22);

  step_g(a, b, c, d, x[1], 0xf61e2562, 5);
  step_g(d, a, b, c, x[6], 0xc040b340, 9);
  step_g(c, d, a, b, x[11], 0x265e5a51, 14);
  step_g(b, c, d, a, x[0], 0xe9b6c7aa, 20);
  step_g(a, b, c, d, x[5], 0xd62f105d, 5);
  step_g(d, a, b, c, x[10], 0x02441453, 9);
  step_g(c, d, a, b, x[15], 0xd8a1e681, 14);
  step_g(b, c, d, a, x[4], 0xe7d3fbc8, 20);
  step_g(a, b, c, d, x[9], 0x21e1cde6, 5);
  step_g(d, a, b, c, x[14], 0xc33707d6, 9);
  step_g(c, d, a, b, x[3], 0xf4d50d87, 14);
  step_g(b, c, d, a, x[8], 0x455a14ed, 20);
  step_g(a, b, c, d, x[13], 0xa9e3e905, 5);
  step_g(d, a, b, c, x[2], 0xfcefa3f8, 9);
  step_g(c, d, a, b, x[7], 0x676f02d9, 14);
  step_g(b, c, d, a, x[12], 0x8d2a4c8a, 20);

  step<h>(a, b, c, d, x[5], 0xfffa3942, 4);
  step<h>(d, a, b, c, x[8], 0x8771f681, 11);
  step<h>(c, d, a, b, x[11], 0x6d9d6122, 16);
  step<h>(b, c, d, a, x[14], 0xfde5380c, 23);
  step<h>(a, b, c, d, x[1], 0xa4beea44, 4);
  step<h>(d, a, b, c, x[4], 0x4bdecfa9, 11);
  step<h>(c, d, a, b, x[7], 0xf6bb4b60, 16);
  step<h>(b, c, d, a, x[10], 0xbebfbc70, 23);
  step<h>(a, b, c, d, x[13], 0x289b7ec6, 4);
  step<h>(d, a, b, c, x[0], 0xeaa127fa, 11);
  step<h>(c, d, a, b, x[3], 0xd4ef3085, 16);
  step<h>(b, c, d, a, x[6], 0x04881d05, 23);
  step<h>(a, b, c, d, x[9], 0xd9d4d039, 4);
  step<h>(d, a, b, c, x[12], 0xe6db99e5, 11);
  step<h>(c, d, a, b, x[15], 0x1fa27cf8, 16);
  step<h>(b, c, d, a, x[2], 0xc4ac5665, 23);

  step<i>(a, b, c, d, x[0], 0xf4292244, 6);
  step<i>(d, a, b, c, x[7], 0x432aff97, 10);
  step<i>(c, d, a, b, x[14], 0xab9423a7, 15);
  step<i>(b, c, d, a, x[5], 0xfc93a039, 21);
  step<i>(a, b, c, d, x[12], 0x655b59c3, 6);
  step<i>(d, a, b, c, x[3], 0x8f0ccc92, 10);
  step<i>(c, d, a, b, x[10], 0xffeff47d, 15);
  step<i>(b, c, d, a, x[1], 0x85845dd1, 21);
  step<i>(a, b, c, d, x[8], 0x6fa87e4f, 6);
  step<i>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
  step<i>(c, d, a, b, x[6], 0xa3014314, 15);
  step<i>(b, c, d, a, x[13], 0x4e0811a1, 21);
  step<i>(a, b, c, d, x[4], 0xf7537e82, 6);
  step<i>(d, a, b, c, x[11], 0xbd3af235, 10);
  step<i>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
  step<i>(b, c, d, a, x[9], 0xeb86d391, 21);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

std::array<std::uint8_t, 16> project_checksum(std::span<const std::uint8_t> bytes) {
  std::array<std::uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const std::size_t full = bytes.size() / 64 * 64;
  for (std::size_t at = 0; at < full; at += 64) md5_block(state, bytes.data() + at);
  if (full < bytes.size()) {
    std::uint8_t last[64] = {};
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(full), bytes.end(), last);
    md5_block(state, last);
  }
  std::array<std::uint8_t, 16> result;
  for (int w = 0; w < 4; ++w) {
    for (int k = 0; k < 4; ++k) result[4 * w + k] = static_cast<std::uint8_t>(state[w] >> (8 * k));
  }
  return result;
}

}  // namespace zentrik

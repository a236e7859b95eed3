// Small writers for instruction text: fixed-width upper-case hexadecimal and plain copies, each
// returning the position after what it wrote. The decoder's hot path formats every number with
// these instead of printf, and never allocates.
#pragma once

#include <cstdint>

namespace zentrik::text {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

/// Writes `digits` upper-case hexadecimal digits of `value` (the low ones), zero-padded.
inline char* put_hex(char* out, std::uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kHexDigits[value & 0xFu];
    value >>= 4;
  }
  return out + digits;
}

/// The number form of instruction text: a literal "0", `digits` hex digits and "h" ("0%02Xh",
/// "0%04Xh", "0%08Xh").
inline char* put_number(char* out, std::uint32_t value, int digits) {
  *out++ = '0';
  out = put_hex(out, value, digits);
  *out++ = 'h';
  return out;
}

/// Copies a NUL-terminated string without its NUL. The decoder's texts are a few characters
/// long, so one pass beats a length scan and a copy.
inline char* put_text(char* out, const char* s) {
  while (*s != '\0') *out++ = *s++;
  return out;
}

}  // namespace zentrik::text

// Reading the bytes of a file the tests take apart (COFF objects, PE images) and showing bytes in
// failure messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace zentrik::testing {

/// Little-endian reads from a file's bytes; a read that would pass the end gives 0, so a damaged
/// file reads as zeros instead of past its buffer.
class FileBytes {
public:
  explicit FileBytes(const std::string& file)
      : data_(reinterpret_cast<const std::uint8_t*>(file.data())), size_(file.size()) {}

  std::size_t size() const { return size_; }
  const std::uint8_t* data() const { return data_; }
  std::uint32_t u8(std::size_t at) const { return at < size_ ? data_[at] : 0; }
  std::uint32_t u16(std::size_t at) const {
    return at <= size_ && size_ - at >= 2 ? static_cast<std::uint32_t>(data_[at] | data_[at + 1] << 8)
                                          : 0;
  }
  std::uint32_t u32(std::size_t at) const {
    return at <= size_ && size_ - at >= 4 ? u16(at) | u16(at + 2) << 16 : 0;
  }

private:
  const std::uint8_t* data_;
  std::size_t size_;
};

/// Bytes as hexadecimal pairs, each followed by a space (the lowest first).
inline std::string hex_of(std::span<const std::uint8_t> bytes) {
  std::string out;
  char pair[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X ", b);
    out += pair;
  }
  return out;
}

}  // namespace zentrik::testing

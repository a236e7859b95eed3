// Zero-filled memory whose untouched pages cost nothing: a hostile PE header can ask for half a
// gigabyte of image, and the tool should pay only for the pages its sections and its trace touch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentrik {

/// A block of `size` zero bytes. Large blocks are mapped from the system directly, whose fresh
/// pages are zero until written; small ones come from calloc. Move-only.
class ZeroedMemory {
public:
  ZeroedMemory() = default;
  ~ZeroedMemory() { release(); }
  ZeroedMemory(ZeroedMemory&& other) noexcept;
  ZeroedMemory& operator=(ZeroedMemory&& other) noexcept;
  ZeroedMemory(const ZeroedMemory&) = delete;
  ZeroedMemory& operator=(const ZeroedMemory&) = delete;

  /// Replaces the block with `size` zero bytes; false (and no block) when that fails.
  bool allocate(std::size_t size);
  void release();

  bool empty() const { return data_ == nullptr; }
  void* data() const { return data_; }
  std::size_t size() const { return size_; }

private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace zentrik

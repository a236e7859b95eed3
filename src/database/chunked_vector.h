// Append-only storage in fixed-size chunks, for the records of a large trace: elements never move,
// so growing never copies, and memory is touched only as elements are added (a doubling vector
// touches up to twice what it holds while it grows).
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "database/reserve.h"

namespace zentrik {

template <class T, unsigned ChunkBits = 14>
class ChunkedVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "chunks are raw storage: elements are placed, never destroyed one by one");

public:
  static constexpr std::size_t kChunkSize = std::size_t{1} << ChunkBits;

  ChunkedVector() = default;
  ChunkedVector(ChunkedVector&&) noexcept = default;
  ChunkedVector& operator=(ChunkedVector&&) noexcept = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T& operator[](std::size_t i) { return chunks_[i >> ChunkBits].get()[i & (kChunkSize - 1)]; }
  const T& operator[](std::size_t i) const {
    return chunks_[i >> ChunkBits].get()[i & (kChunkSize - 1)];
  }
  T& back() { return (*this)[size_ - 1]; }

  /// Makes room for one more element. Throws std::bad_alloc with the contents unchanged.
  void reserve_one_more() {
    if (size_ < chunks_.size() * kChunkSize) return;
    zentrik::reserve_one_more(chunks_);
    chunks_.emplace_back(static_cast<T*>(::operator new(kChunkSize * sizeof(T))));
  }

  void push_back(const T& value) {
    reserve_one_more();
    ::new (static_cast<void*>(&(*this)[size_])) T(value);
    ++size_;
  }

  /// Frees every chunk.
  void clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    size_ = 0;
  }

private:
  struct Free {
    void operator()(T* chunk) const { ::operator delete(chunk); }
  };
  std::vector<std::unique_ptr<T, Free>> chunks_;
  std::size_t size_ = 0;
};

}  // namespace zentrik

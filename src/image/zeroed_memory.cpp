#include "image/zeroed_memory.h"

#include <cstdlib>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZENTRIK_ADDRESS_SANITIZER 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define ZENTRIK_ADDRESS_SANITIZER 1
#endif

// Under AddressSanitizer every block comes from calloc, which it fences with poisoned bytes: a
// read past the end of an image is reported instead of landing in the rest of a mapped page.
#if (defined(__unix__) || defined(__APPLE__)) && !defined(ZENTRIK_ADDRESS_SANITIZER)
#include <sys/mman.h>
#define ZENTRIK_HAVE_MMAP 1
#endif

namespace zentrik {

#ifdef ZENTRIK_HAVE_MMAP
namespace {

/// From this size on a block is mapped: calloc takes blocks up to its (moving) mmap threshold from
/// the heap and clears every byte of them first.
constexpr std::size_t kMapFrom = std::size_t{1} << 20;

}  // namespace
#endif

ZeroedMemory::ZeroedMemory(ZeroedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

ZeroedMemory& ZeroedMemory::operator=(ZeroedMemory&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

bool ZeroedMemory::allocate(std::size_t size) {
  release();
  if (size == 0) size = 1;  // an empty block is still a block
#ifdef ZENTRIK_HAVE_MMAP
  if (size >= kMapFrom) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    data_ = p;
    size_ = size;
    mapped_ = true;
    return true;
  }
#endif
  data_ = std::calloc(size, 1);
  if (data_ == nullptr) return false;
  size_ = size;
  return true;
}

void ZeroedMemory::release() {
  if (data_ == nullptr) return;
#ifdef ZENTRIK_HAVE_MMAP
  if (mapped_) {
    ::munmap(data_, size_);
  } else {
    std::free(data_);
  }
#else
  std::free(data_);
#endif
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

}  // namespace zentrik

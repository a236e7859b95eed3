#include "project/huge_pages.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zentrik {

void reserve_on_huge_pages(std::vector<std::uint8_t>& bytes, std::size_t capacity) {
  bytes.reserve(capacity);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (capacity < 2 * kHugePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + capacity) & ~(kHugePage - 1);
  // The block is new and untouched: the advice only changes how its pages are first backed.
  if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace zentrik

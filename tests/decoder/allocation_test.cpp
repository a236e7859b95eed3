// Decoding allocates nothing: operator new is counted around a decode of every first byte.
// Sanitizer builds bring their own allocator, so the count (and the test) is left out there.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "decoder/decode_step.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZENTRIK_COUNT_ALLOCATIONS 0
#else
#define ZENTRIK_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

#if ZENTRIK_COUNT_ALLOCATIONS
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The new above takes its memory from malloc; g++ does not see that once it inlines at -O1 and
// calls the free below a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace zentrik {
namespace {

struct QuietSink final : BranchSink {
  std::uint32_t position_to_va(Position position) override { return position; }
  void add_label_ref(Position, Position, LabelRefKind) override {}
};

void count_hook(void* context, std::uint32_t, Position, Position) { ++*static_cast<int*>(context); }

TEST(DecoderAllocation, DecodingAllocatesNothing) {
  if (!ZENTRIK_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted in sanitizer builds";
  std::uint8_t image[3 * 256 + kDecodePadding] = {};
  for (int b = 0; b < 256; ++b) {
    image[3 * b] = static_cast<std::uint8_t>(b);
    image[3 * b + 1] = 0x05;  // absolute address: exercises the hook too
    image[3 * b + 2] = 0x0F;
  }
  const CodeBytes code{image, sizeof image - kDecodePadding};
  int offers = 0;
  DecoderState state;
  state.data_ref_hook = {count_hook, &offers};
  QuietSink sink;
  char text[kLineTextSize];
  const std::size_t before = g_allocations.load();
  std::size_t decoded = 0;
  for (Position p = 0; p < code.size; ++p) {
    decoded += decode_step(state, sink, code, p, text);
  }
  EXPECT_EQ(g_allocations.load() - before, 0u);
  EXPECT_GT(decoded, 0u);
  EXPECT_GT(offers, 0);
}

}  // namespace
}  // namespace zentrik

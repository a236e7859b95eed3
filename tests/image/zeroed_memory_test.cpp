// Zero-filled blocks, small (from the heap) and large (mapped): zero everywhere, writable to the
// last byte, and handed over whole by a move.
#include "image/zeroed_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace zentrik {
namespace {

TEST(ZeroedMemory, BlocksOfEverySizeAreZeroAndWritable) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{1} << 20,
                                 (std::size_t{1} << 20) + 1, std::size_t{64} << 20}) {
    SCOPED_TRACE(size);
    ZeroedMemory m;
    ASSERT_TRUE(m.allocate(size));
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.size(), size);
    auto* bytes = static_cast<std::uint8_t*>(m.data());
    for (std::size_t at = 0; at < size; at += 4093) EXPECT_EQ(bytes[at], 0) << at;
    EXPECT_EQ(bytes[size - 1], 0);
    bytes[0] = 1;
    bytes[size - 1] = 2;
    // A second allocation gives a fresh zero block, whatever the first one held.
    ASSERT_TRUE(m.allocate(size));
    bytes = static_cast<std::uint8_t*>(m.data());
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[size - 1], 0);
  }
}

TEST(ZeroedMemory, EmptyRequestStillGivesABlock) {
  ZeroedMemory m;
  ASSERT_TRUE(m.allocate(0));
  EXPECT_FALSE(m.empty());
}

TEST(ZeroedMemory, MoveHandsTheBlockOver) {
  for (const std::size_t size : {std::size_t{16}, std::size_t{2} << 20}) {
    ZeroedMemory a;
    ASSERT_TRUE(a.allocate(size));
    static_cast<std::uint8_t*>(a.data())[size - 1] = 7;
    ZeroedMemory b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.size(), size);
    EXPECT_EQ(static_cast<std::uint8_t*>(b.data())[size - 1], 7);
    ZeroedMemory c;
    ASSERT_TRUE(c.allocate(8));
    c = std::move(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(static_cast<std::uint8_t*>(c.data())[size - 1], 7);
    c.release();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.size(), 0u);
  }
}

}  // namespace
}  // namespace zentrik

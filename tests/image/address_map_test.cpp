// Positions and addresses: the PE section search with its ends, overlapping sections, and the
// raw mode that maps every offset.
#include <gtest/gtest.h>

#include "image/input_image.h"

namespace zentrik {
namespace {

InputImage image_with(std::vector<SectionInfo> sections, std::uint32_t size = 0x10000) {
  InputImage input;
  input.image_base = 0x00400000;
  input.image_size = size;
  input.sections = std::move(sections);
  return input;
}

SectionInfo section(std::uint32_t va, std::uint32_t vsize) {
  SectionInfo s;
  s.VirtualAddress = va;
  s.VirtualSize = vsize;
  return s;
}

TEST(AddressMap, PeSectionHoldsItsRangeWithoutItsEnd) {
  AddressMap map;
  map.set_pe(image_with({section(0x1000, 0x200)}));
  EXPECT_EQ(map.va_to_position(0x00401000), Position{0x1000});
  EXPECT_EQ(map.va_to_position(0x004011FF), Position{0x11FF});
  EXPECT_EQ(map.va_to_position(0x00401200), std::nullopt);
  EXPECT_EQ(map.va_to_position(0x00400000), std::nullopt);  // headers do not map back
  EXPECT_EQ(map.position_to_va(0), 0x00400000u);
  EXPECT_EQ(map.position_to_va(0x1000), 0x00401000u);
}

TEST(AddressMap, EmptySectionsAndTheImageEndHoldNothing) {
  AddressMap map;
  map.set_pe(image_with({section(0x1000, 0), section(0x2000, 0x3000)}, 0x3000));
  EXPECT_EQ(map.va_to_position(0x00401000), std::nullopt);
  EXPECT_EQ(map.va_to_position(0x00402FFF), Position{0x2FFF});
  // The section claims more than SizeOfImage holds: no position outside the buffer.
  EXPECT_EQ(map.va_to_position(0x00403000), std::nullopt);
  EXPECT_EQ(map.section_of(0x00403000), std::optional<std::size_t>(1));
}

TEST(AddressMap, TheEarlierOfOverlappingSectionsDecides) {
  AddressMap map;
  map.set_pe(image_with({section(0x2000, 0x1000), section(0x1000, 0x4000), section(0x2800, 0x100)}));
  EXPECT_EQ(map.section_of(0x00401000), std::optional<std::size_t>(1));
  EXPECT_EQ(map.section_of(0x00402000), std::optional<std::size_t>(0));
  EXPECT_EQ(map.section_of(0x00402850), std::optional<std::size_t>(0));
  EXPECT_EQ(map.section_of(0x00403000), std::optional<std::size_t>(1));
  EXPECT_EQ(map.section_of(0x00404FFF), std::optional<std::size_t>(1));
  EXPECT_EQ(map.section_of(0x00405000), std::nullopt);
}

TEST(AddressMap, ManySectionsMatchTheFirstInTableOrder) {
  // A brute-force check of the first-section rule over overlapping, nested and wrapping ranges.
  std::vector<SectionInfo> sections;
  std::uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 200; ++i) sections.push_back(section(next() % 0x4000, next() % 0x800));
  sections.push_back(section(0xFFC00000, 0x00800000));  // wraps past 2^32: holds nothing
  const InputImage input = image_with(sections, 0x5000);
  AddressMap map;
  map.set_pe(input);
  for (std::uint32_t va = 0x003FF000; va < 0x00405000; va += 7) {
    std::optional<std::size_t> expected;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const std::uint32_t start = input.image_base + sections[i].VirtualAddress;
      const std::uint32_t end = start + sections[i].VirtualSize;
      if (start <= va && va < end) {
        expected = i;
        break;
      }
    }
    ASSERT_EQ(map.section_of(va), expected) << std::hex << va;
  }
}

TEST(AddressMap, RawModeMapsEveryOffset) {
  AddressMap map;
  map.set_raw();
  EXPECT_EQ(map.va_to_position(0), Position{0});
  EXPECT_EQ(map.position_to_va(0), 0u);
  EXPECT_EQ(map.va_to_position(0xFFFFFFFF), Position{0xFFFFFFFF});
}

TEST(AddressMap, PeModeOverNoSectionsMapsNothing) {
  AddressMap map;
  map.set_pe(image_with({section(0x1000, 0x1000)}));
  map.set_pe(image_with({}));
  EXPECT_EQ(map.va_to_position(0x00401000), std::nullopt);
  EXPECT_EQ(map.mode(), AddressMode::PE);
}

// The relocated dwords an item covers: those wholly inside it, none that it cuts, and none at all
// in a span shorter than a dword.
TEST(InputImageRelocations, WithinASpanAreTheDwordsWhollyInside) {
  InputImage input;
  input.relocations = {0x10, 0x14, 0x1A, 0x20, 0xFFFFFFF0u};
  struct Row {
    Position from;
    std::uint32_t size;
    std::vector<Position> expected;
  };
  for (const Row& row : {Row{0x10, 0x10, {0x10, 0x14, 0x1A}}, Row{0x11, 0x0D, {0x14, 0x1A}},
                         Row{0x10, 0x0D, {0x10, 0x14}}, Row{0x10, 3, {}}, Row{0x24, 8, {}},
                         Row{0xFFFFFFF0u, 0x10, {0xFFFFFFF0u}}, Row{0, 0x10, {}}}) {
    SCOPED_TRACE(row.from);
    const std::span<const Position> got = input.relocations_within(row.from, row.size);
    EXPECT_EQ(std::vector<Position>(got.begin(), got.end()), row.expected);
  }
}

}  // namespace
}  // namespace zentrik

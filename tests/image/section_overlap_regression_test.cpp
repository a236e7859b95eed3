// A section table may name the same file bytes again and again at overlapping addresses. The
// loader read every section in turn, so a table of n sections each naming the whole file copied
// the file n times: quadratic in the file's size (a 1.6 MB file of 20000 such sections copied
// 20 GB). Sections are now copied from the last one back into what is not yet filled, which gives
// the same image (where sections overlap, the later one's bytes stay) with each byte copied once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/log_sink.h"
#include "image/loader.h"
#include "support/pe_builder.h"

namespace zentrik {
namespace {

using testing::PeBuilder;

struct SectionLayout {
  std::uint32_t va;
  std::uint32_t raw_size;
  std::uint32_t pointer;
};

/// A PE file whose section table holds `sections` over `raw` bytes stored after the table.
/// Pointers in the specs are relative to the start of `raw`.
std::vector<std::uint8_t> program(const std::vector<SectionLayout>& sections,
                                  const std::vector<std::uint8_t>& raw, std::uint32_t size_of_image,
                                  std::uint32_t& raw_offset) {
  constexpr std::uint32_t h = 0x40;
  const std::uint32_t table = h + 24 + 224;
  raw_offset = table + 40 * static_cast<std::uint32_t>(sections.size());
  std::vector<std::uint8_t> file(raw_offset, 0);
  file[0] = 'M';
  file[1] = 'Z';
  PeBuilder::put32(file, 60, h);
  std::memcpy(&file[h], "PE\0\0", 4);
  PeBuilder::put16(file, h + 4, 0x14C);
  PeBuilder::put16(file, h + 24, 0x10B);
  PeBuilder::put16(file, h + 6, static_cast<std::uint16_t>(sections.size()));
  PeBuilder::put16(file, h + 20, 224);
  PeBuilder::put32(file, h + 52, 0x00400000);
  PeBuilder::put32(file, h + 80, size_of_image);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::uint32_t e = table + 40 * static_cast<std::uint32_t>(i);
    std::memcpy(&file[e], ".s", 2);
    PeBuilder::put32(file, e + 8, sections[i].raw_size);
    PeBuilder::put32(file, e + 12, sections[i].va);
    PeBuilder::put32(file, e + 16, sections[i].raw_size);
    PeBuilder::put32(file, e + 20, raw_offset + sections[i].pointer);
    PeBuilder::put32(file, e + 36, 0x60000020);
  }
  file.insert(file.end(), raw.begin(), raw.end());
  return file;
}

/// The image as reading the headers and then every section in table order makes it.
std::vector<std::uint8_t> read_in_order(const std::vector<std::uint8_t>& file,
                                        const std::vector<SectionLayout>& sections,
                                        std::uint32_t raw_offset, std::uint32_t size_of_image) {
  std::vector<std::uint8_t> image(size_of_image, 0);
  std::memcpy(image.data(), file.data(), std::min<std::size_t>(raw_offset + sections[0].pointer, file.size()));
  for (const SectionLayout& s : sections) {
    std::memcpy(&image[s.va], &file[raw_offset + s.pointer], s.raw_size);
  }
  return image;
}

/// The image the loader lays out from the file's bytes.
struct Loaded {
  StringLog log;
  InputImage input;
  AddressMap addresses;
  explicit Loaded(const std::vector<std::uint8_t>& file) {
    const PeHeaderCheck check = check_pe_header(file);
    EXPECT_EQ(check.not_pe, nullptr) << check.not_pe;
    EXPECT_TRUE(load_pe_image(input, addresses, file, check.header, log)) << log.text();
  }
  std::vector<std::uint8_t> image() const {
    const std::uint8_t* p = input.image.data();
    return {p, p + input.image_size};
  }
};

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> raw(n);
  for (std::size_t i = 0; i < n; ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 3 + i / 251);
  return raw;
}

TEST(SectionOverlapRegression, LaterSectionsKeepTheirBytesWhereSectionsOverlap) {
  const std::vector<std::uint8_t> raw = pattern(0x3000);
  // Overlapping in every way: inside, across the start, across the end, the same range twice,
  // a section over the headers, and one after a gap.
  const std::vector<SectionLayout> sections = {
      {0x1000, 0x1000, 0x0000}, {0x1400, 0x0200, 0x1000}, {0x0F00, 0x0300, 0x2000},
      {0x1E00, 0x0400, 0x0100}, {0x1400, 0x0200, 0x2800}, {0x0100, 0x0080, 0x0500},
      {0x4000, 0x0100, 0x0700}};
  std::uint32_t raw_offset = 0;
  const std::vector<std::uint8_t> file = program(sections, raw, 0x5000, raw_offset);
  Loaded l(file);
  EXPECT_EQ(l.image(), read_in_order(file, sections, raw_offset, 0x5000));
  const std::vector<std::pair<Position, Position>> zero_fill = {
      {0x250, 0xF00}, {0x2200, 0x4000}, {0x4100, 0x5000}};
  EXPECT_EQ(l.input.zero_fill, zero_fill);
}

TEST(SectionOverlapRegression, ThousandsOfSectionsNamingTheSameBytesLoadInLinearTime) {
  // The hostile form: 20000 sections, each the whole 1 MB of raw data, 16 bytes apart.
  constexpr std::uint32_t kSections = 20000;
  constexpr std::uint32_t kRaw = 0x100000;
  const std::vector<std::uint8_t> raw = pattern(kRaw);
  std::vector<SectionLayout> sections;
  for (std::uint32_t i = 0; i < kSections; ++i) sections.push_back({0x1000 + 16 * i, kRaw, 0});
  const std::uint32_t sections_end = 0x1000 + 16 * (kSections - 1) + kRaw;
  const std::uint32_t size_of_image = sections_end + 0x1000;
  std::uint32_t raw_offset = 0;
  const std::vector<std::uint8_t> file = program(sections, raw, size_of_image, raw_offset);
  Loaded l(file);
  const std::vector<std::uint8_t> image = l.image();
  ASSERT_EQ(image.size(), size_of_image);
  // Every byte is the last covering section's: section i covers [1000h + 16i, + kRaw).
  for (std::uint32_t p = 0; p < size_of_image; ++p) {
    std::uint8_t expected = 0;
    if (p >= 0x1000 && p < sections_end) {
      const std::uint32_t i = std::min((p - 0x1000) / 16, kSections - 1);
      expected = raw[p - 0x1000 - 16 * i];
    } else if (p < raw_offset) {
      expected = file[p];
    }
    ASSERT_EQ(image[p], expected) << "at " << p;
  }
  const std::vector<std::pair<Position, Position>> zero_fill = {{sections_end, size_of_image}};
  EXPECT_EQ(l.input.zero_fill, zero_fill);
}

}  // namespace
}  // namespace zentrik

#include "image/input_image.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

namespace zentrik {

bool InputImage::is_relocated(Position position) const {
  return std::binary_search(relocations.begin(), relocations.end(), position);
}

std::span<const Position> InputImage::relocations_within(Position from, std::uint32_t size) const {
  const auto first = std::lower_bound(relocations.begin(), relocations.end(), from);
  // A dword at r lies wholly inside when r + 4 <= from + size.
  const std::uint64_t end = std::uint64_t{from} + size;
  const auto last = end < std::uint64_t{from} + 4
                        ? first
                        : std::upper_bound(first, relocations.end(), end - 4,
                                           [](std::uint64_t v, Position r) { return v < r; });
  return {first, last};
}

bool InputImage::relocation_overlaps(std::uint64_t from, std::uint64_t to) const {
  const std::uint64_t first = from >= 3 ? from - 3 : 0;
  const auto it = std::lower_bound(relocations.begin(), relocations.end(), first);
  return it != relocations.end() && *it < to;
}

bool ImageBuffer::allocate(std::uint32_t size) {
  size_ = 0;
  if (!memory_.allocate(std::size_t{size} + kDecodePadding)) return false;
  size_ = size;
  return true;
}

void ImageBuffer::release() {
  memory_.release();
  size_ = 0;
}

bool InputImage::in_zero_fill(Position position) const {
  auto it = std::upper_bound(
      zero_fill.begin(), zero_fill.end(), position,
      [](Position p, const std::pair<Position, Position>& run) { return p < run.first; });
  return it != zero_fill.begin() && position < std::prev(it)->second;
}

void AddressMap::set_raw() {
  mode_ = AddressMode::Raw;
  image_base_ = 0;
  image_size_ = 0;
  spans_.clear();
}

void AddressMap::set_pe(const InputImage& input) {
  mode_ = AddressMode::PE;
  image_base_ = input.image_base;
  image_size_ = input.image_size;
  spans_.clear();

  // Every address belongs to the first section in table order that holds it. Walk the table in
  // order and give each section only the parts of its range that no earlier section took; the
  // union of the ranges taken so far is kept merged, so each step costs O(log n) amortised.
  std::map<std::uint64_t, std::uint64_t> taken;  // start -> end, disjoint, merged
  for (std::size_t index = 0; index < input.sections.size(); ++index) {
    const SectionInfo& s = input.sections[index];
    // The range is computed in wrapping 32-bit arithmetic; one that wraps past 2^32 holds nothing.
    const std::uint32_t start32 = input.image_base + s.VirtualAddress;
    const std::uint32_t end32 = start32 + s.VirtualSize;
    if (end32 <= start32) continue;
    std::uint64_t start = start32;
    const std::uint64_t end = end32;

    auto it = taken.upper_bound(start);
    if (it != taken.begin() && std::prev(it)->second > start) --it;
    std::uint64_t merged_start = start;
    std::uint64_t merged_end = end;
    while (it != taken.end() && it->first < end) {
      if (it->first > start)
        spans_.push_back({start, it->first, static_cast<std::uint32_t>(index)});
      start = std::max(start, it->second);
      merged_start = std::min(merged_start, it->first);
      merged_end = std::max(merged_end, it->second);
      it = taken.erase(it);
    }
    if (start < end) spans_.push_back({start, end, static_cast<std::uint32_t>(index)});
    taken.emplace(merged_start, merged_end);
  }
  std::sort(spans_.begin(), spans_.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
}

std::optional<std::size_t> AddressMap::section_of(std::uint32_t va) const {
  auto it = std::upper_bound(spans_.begin(), spans_.end(), std::uint64_t{va},
                             [](std::uint64_t v, const Span& s) { return v < s.start; });
  if (it == spans_.begin()) return std::nullopt;
  --it;
  if (va >= it->end) return std::nullopt;
  return it->section;
}

std::optional<Position> AddressMap::va_to_position(std::uint32_t va) const {
  if (mode_ == AddressMode::Raw) return va;
  if (!section_of(va)) return std::nullopt;
  // A section may claim more than SizeOfImage holds; such addresses have no place in the buffer.
  const Position position = va - image_base_;
  if (position >= image_size_) return std::nullopt;
  return position;
}

std::optional<std::uint32_t> file_offset_to_va(const InputImage& input, std::uint32_t offset) {
  for (const SectionInfo& s : input.sections) {
    // Both ends of the raw data count; the comparison is made without wrapping.
    if (s.PointerToRawData <= offset &&
        offset <= std::uint64_t{s.PointerToRawData} + s.SizeOfRawData) {
      return offset - s.PointerToRawData + s.VirtualAddress + input.image_base;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> va_to_file_offset(const InputImage& input, std::uint32_t va) {
  const std::uint32_t rva = va - input.image_base;
  for (const SectionInfo& s : input.sections) {
    if (s.VirtualAddress <= rva && rva <= std::uint64_t{s.VirtualAddress} + s.VirtualSize) {
      return rva - s.VirtualAddress + s.PointerToRawData;
    }
  }
  return std::nullopt;
}

}  // namespace zentrik

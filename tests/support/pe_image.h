// A 32-bit PE file laid out as the Windows loader maps it, for tests that run its code: the
// headers and every section at its virtual address, in one buffer of SizeOfImage bytes that
// starts at the image base. Read independently of the project's loader, so that a test which
// runs the original code does not lean on the code under test.
//
// Layout read here (all numbers little-endian):
//   DOS header: e_lfanew u32 at 0x3C, the offset of "PE\0\0";
//   file header after the signature, 20 bytes: Machine u16, NumberOfSections u16 at +2,
//     SizeOfOptionalHeader u16 at +16;
//   optional header (PE32, magic 0x10B): ImageBase u32 at +28, SizeOfImage u32 at +56,
//     SizeOfHeaders u32 at +60;
//   section headers of 40 bytes after the optional header: VirtualSize u32 at +8,
//     VirtualAddress u32 at +12, SizeOfRawData u32 at +16, PointerToRawData u32 at +20.
// Every offset and size is checked against the file and the image; a file that does not hold
// together gives an image without bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/file_bytes.h"

namespace zentrik::testing {

struct PeImage {
  std::uint32_t base = 0;
  std::vector<std::uint8_t> bytes;  ///< SizeOfImage bytes, mapped as the loader maps them
};

inline PeImage map_pe(const std::string& file) {
  const FileBytes in(file);
  const std::uint8_t* d = in.data();
  const std::size_t size = in.size();
  const auto u16 = [&in](std::size_t at) { return in.u16(at); };
  const auto u32 = [&in](std::size_t at) { return in.u32(at); };
  PeImage image;
  const std::size_t pe = u32(0x3C);
  if (pe + 24 > size || u32(pe) != 0x00004550) return image;
  const std::size_t optional = pe + 24;
  if (u16(optional) != 0x10B) return image;
  const std::uint32_t section_count = u16(pe + 6);
  const std::size_t sections = optional + u16(pe + 20);
  const std::uint32_t image_size = u32(optional + 56);
  const std::uint32_t header_size = u32(optional + 60);
  if (sections + 40ull * section_count > size || image_size == 0 || image_size > (1u << 28)) {
    return image;
  }
  image.base = u32(optional + 28);
  image.bytes.assign(image_size, 0);
  const auto copy = [&](std::uint64_t from, std::uint64_t to, std::uint64_t count) {
    count = std::min<std::uint64_t>(count, size > from ? size - from : 0);
    count = std::min<std::uint64_t>(count, image_size > to ? image_size - to : 0);
    std::copy_n(d + from, count, image.bytes.begin() + static_cast<std::ptrdiff_t>(to));
  };
  copy(0, 0, header_size);
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::size_t h = sections + 40ull * i;
    const std::uint32_t virtual_size = u32(h + 8);
    const std::uint32_t rva = u32(h + 12);
    const std::uint32_t raw_size = u32(h + 16);
    const std::uint32_t raw = u32(h + 20);
    if (raw == 0) continue;
    copy(raw, rva, virtual_size != 0 ? std::min(virtual_size, raw_size) : raw_size);
  }
  return image;
}

}  // namespace zentrik::testing

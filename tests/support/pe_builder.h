// Builds small PE images in memory for the tests: sections with their bytes, an import table,
// and the header offsets a test needs to damage a field on purpose.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zentrik::testing {

struct PeSection {
  std::string name;
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;       ///< 0: the size of `raw`
  std::uint32_t characteristics = 0x60000020;  ///< code, executable, readable
  std::vector<std::uint8_t> raw;
};

struct PeImport {
  std::string dll;
  std::vector<std::string> functions;  ///< a name "#n" imports by ordinal n
};

class PeBuilder {
public:
  static constexpr std::uint32_t kPeOffset = 0x80;     ///< e_lfanew: the signature's offset
  static constexpr std::uint32_t kHeaderSize = 0x400;  ///< raw data starts here

  std::uint32_t image_base = 0x00400000;
  std::uint32_t entry_rva = 0x1000;
  std::vector<PeSection> sections;
  std::vector<PeImport> imports;
  /// Where the import section goes (its RVA) when there are imports.
  std::uint32_t import_rva = 0x3000;
  /// RVAs of the dwords the base relocation directory names (HIGHLOW); none: no directory.
  std::vector<std::uint32_t> relocations;
  /// Where the relocation section goes (its RVA) when there are relocations.
  std::uint32_t reloc_rva = 0x4000;

  /// The address of import slot `function` of import `dll_index` (valid after build()).
  std::uint32_t slot_va(std::size_t dll_index, std::size_t function) const {
    return image_base + slot_rvas_.at(dll_index) + 4 * static_cast<std::uint32_t>(function);
  }

  std::vector<std::uint8_t> build() {
    std::vector<PeSection> all = sections;
    std::uint32_t import_dir_size = 0;
    if (!imports.empty()) all.push_back(build_import_section(import_dir_size));
    std::uint32_t reloc_dir_size = 0;
    if (!relocations.empty()) all.push_back(build_reloc_section(reloc_dir_size));

    std::uint32_t size_of_image = 0x1000;
    for (const PeSection& s : all) {
      const std::uint32_t vs = s.virtual_size ? s.virtual_size : static_cast<std::uint32_t>(s.raw.size());
      size_of_image = std::max(size_of_image, align(s.virtual_address + vs, 0x1000));
    }

    std::vector<std::uint8_t> file(kHeaderSize, 0);
    file[0] = 'M';
    file[1] = 'Z';
    put32(file, 60, kPeOffset);
    const std::uint32_t h = kPeOffset;
    std::memcpy(&file[h], "PE\0\0", 4);
    put16(file, h + 4, 0x14C);
    put16(file, h + 6, static_cast<std::uint16_t>(all.size()));
    put16(file, h + 20, 224);
    put16(file, h + 22, 0x0102);
    put16(file, h + 24, 0x10B);
    put32(file, h + 40, entry_rva);
    put32(file, h + 52, image_base);
    put32(file, h + 56, 0x1000);
    put32(file, h + 60, 0x200);
    put32(file, h + 80, size_of_image);
    put32(file, h + 84, kHeaderSize);
    put32(file, h + 116, 16);
    if (!imports.empty()) {
      put32(file, h + 128, import_rva);
      put32(file, h + 132, import_dir_size);
    }
    if (!relocations.empty()) {
      put32(file, h + 160, reloc_rva);
      put32(file, h + 164, reloc_dir_size);
    }
    std::uint32_t table = h + 24 + 224;
    for (const PeSection& s : all) {
      const std::uint32_t pointer = static_cast<std::uint32_t>(file.size());
      const std::uint32_t raw_size = align(static_cast<std::uint32_t>(s.raw.size()), 0x200);
      std::memcpy(&file[table], s.name.c_str(), std::min<std::size_t>(s.name.size(), 8));
      put32(file, table + 8, s.virtual_size ? s.virtual_size : static_cast<std::uint32_t>(s.raw.size()));
      put32(file, table + 12, s.virtual_address);
      put32(file, table + 16, raw_size);
      put32(file, table + 20, raw_size ? pointer : 0);
      put32(file, table + 36, s.characteristics);
      file.insert(file.end(), s.raw.begin(), s.raw.end());
      file.resize(pointer + raw_size, 0);
      table += 40;
    }
    return file;
  }

  static void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  static void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  /// File offset of section `index`'s table entry.
  static std::uint32_t section_entry(std::size_t index) {
    return kPeOffset + 24 + 224 + 40 * static_cast<std::uint32_t>(index);
  }

private:
  static std::uint32_t align(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

  PeSection build_import_section(std::uint32_t& directory_size) {
    // Layout: descriptors (one per DLL and a zero one), then per DLL its import address table,
    // then hint/name entries and DLL names.
    std::vector<std::uint8_t> raw;
    const std::uint32_t descriptors = static_cast<std::uint32_t>(imports.size() + 1) * 20;
    directory_size = descriptors;
    raw.resize(descriptors, 0);
    std::vector<std::uint32_t> iat_offsets;
    slot_rvas_.clear();
    for (const PeImport& imp : imports) {
      iat_offsets.push_back(static_cast<std::uint32_t>(raw.size()));
      slot_rvas_.push_back(import_rva + static_cast<std::uint32_t>(raw.size()));
      raw.resize(raw.size() + 4 * (imp.functions.size() + 1), 0);
    }
    for (std::size_t d = 0; d < imports.size(); ++d) {
      const PeImport& imp = imports[d];
      for (std::size_t f = 0; f < imp.functions.size(); ++f) {
        std::uint32_t slot;
        if (!imp.functions[f].empty() && imp.functions[f][0] == '#') {
          slot = 0x80000000u | static_cast<std::uint32_t>(std::stoul(imp.functions[f].substr(1)));
        } else {
          slot = import_rva + static_cast<std::uint32_t>(raw.size());
          raw.push_back(0);
          raw.push_back(0);
          raw.insert(raw.end(), imp.functions[f].begin(), imp.functions[f].end());
          raw.push_back(0);
          if (raw.size() % 2) raw.push_back(0);
        }
        put32(raw, iat_offsets[d] + 4 * f, slot);
      }
      const std::uint32_t name_rva = import_rva + static_cast<std::uint32_t>(raw.size());
      raw.insert(raw.end(), imp.dll.begin(), imp.dll.end());
      raw.push_back(0);
      put32(raw, d * 20 + 12, name_rva);
      put32(raw, d * 20 + 16, import_rva + iat_offsets[d]);
    }
    PeSection s;
    s.name = ".idata";
    s.virtual_address = import_rva;
    s.characteristics = 0xC0000040;
    s.raw = std::move(raw);
    return s;
  }

  /// One block per 4 KiB page, in the order the relocations are given.
  PeSection build_reloc_section(std::uint32_t& directory_size) {
    std::vector<std::uint8_t> raw;
    std::size_t block = 0;
    std::uint32_t page = 0xFFFFFFFFu;
    for (std::uint32_t rva : relocations) {
      if ((rva & ~0xFFFu) != page) {
        if (page != 0xFFFFFFFFu) put32(raw, block + 4, static_cast<std::uint32_t>(raw.size() - block));
        page = rva & ~0xFFFu;
        block = raw.size();
        raw.resize(raw.size() + 8, 0);
        put32(raw, block, page);
      }
      raw.resize(raw.size() + 2);
      put16(raw, raw.size() - 2, static_cast<std::uint16_t>(0x3000 | (rva & 0xFFF)));
    }
    put32(raw, block + 4, static_cast<std::uint32_t>(raw.size() - block));
    directory_size = static_cast<std::uint32_t>(raw.size());
    PeSection s;
    s.name = ".reloc";
    s.virtual_address = reloc_rva;
    s.characteristics = 0x42000040;
    s.raw = std::move(raw);
    return s;
  }

  std::vector<std::uint32_t> slot_rvas_;
};

}  // namespace zentrik::testing

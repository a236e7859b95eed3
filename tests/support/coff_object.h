// The parts of a COFF object file (as llvm-ml writes it) that tests compare with an image or load
// to run: the bytes of a section, which of them relocations cover and what each relocation names,
// and where its symbols stand.
//
// Layout read here (all numbers little-endian):
//   file header, 20 bytes: Machine u16, NumberOfSections u16, TimeDateStamp u32,
//     PointerToSymbolTable u32, NumberOfSymbols u32, SizeOfOptionalHeader u16, Characteristics u16;
//   then SizeOfOptionalHeader bytes, then NumberOfSections section headers of 40 bytes: Name[8],
//     VirtualSize u32, VirtualAddress u32, SizeOfRawData u32, PointerToRawData u32,
//     PointerToRelocations u32, PointerToLinenumbers u32, NumberOfRelocations u16,
//     NumberOfLinenumbers u16, Characteristics u32;
//   a relocation, 10 bytes: VirtualAddress u32 (offset in its section), SymbolTableIndex u32,
//     Type u16;
//   a symbol, 18 bytes: Name[8] (or 4 zero bytes and an offset into the string table that follows
//     the symbols), Value u32, SectionNumber i16 (1-based), Type u16, StorageClass u8,
//     NumberOfAuxSymbols u8, then that many 18-byte auxiliary records.
// Every offset and count is checked against the file's size before it is used; a file that does
// not hold together gives an empty object.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/file_bytes.h"

namespace zentrik::testing {

/// One relocation of a section: the offset of the bytes it writes, the index of its symbol in the
/// symbol table and its i386 type (6 DIR32, 7 DIR32NB, 20 REL32, 1 and 2 the 16-bit ones).
struct CoffRelocation {
  std::uint32_t offset = 0;
  std::uint32_t symbol = 0;
  std::uint16_t type = 0;
};

/// An entry of the symbol table: its section number (1-based; 0 undefined, -1 absolute, -2
/// debug) and value.
struct CoffSymbol {
  std::string name;
  std::int16_t section = 0;
  std::uint32_t value = 0;
};

struct CoffSection {
  std::string name;
  std::vector<std::uint8_t> bytes;
  /// SizeOfRawData: the size of the section, also for one without bytes in the file (.bss).
  std::uint32_t size = 0;
  std::uint32_t characteristics = 0;
  /// Offsets of the bytes a relocation writes, and how many: 4 for the i386 DIR32 (6) and REL32
  /// (20) types, 2 for the 16-bit ones.
  std::map<std::uint32_t, std::uint32_t> relocations;
  /// The same relocations in file order, with their symbols and types.
  std::vector<CoffRelocation> relocation_list;
};

struct CoffObject {
  std::vector<CoffSection> sections;
  /// Symbols defined in a section: name -> {section index (0-based), value}.
  std::map<std::string, std::pair<std::size_t, std::uint32_t>> symbols;
  /// Every entry of the symbol table, defined or not, by its index (auxiliary records take
  /// indexes of their own and have no entry here).
  std::map<std::uint32_t, CoffSymbol> symbol_table;

  const CoffSection* section(const std::string& name) const {
    for (const CoffSection& s : sections) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }

  /// True when a relocation writes the byte at `offset` of section `s`.
  static bool relocated(const CoffSection& s, std::uint32_t offset) {
    auto it = s.relocations.upper_bound(offset);
    if (it == s.relocations.begin()) return false;
    --it;
    return offset - it->first < it->second;
  }
};

inline CoffObject read_coff(const std::string& file) {
  const FileBytes in(file);
  const std::uint8_t* d = in.data();
  const std::size_t size = in.size();
  const auto u16 = [&in](std::size_t at) { return in.u16(at); };
  const auto u32 = [&in](std::size_t at) { return in.u32(at); };
  CoffObject obj;
  if (size < 20) return obj;
  const std::uint32_t section_count = u16(2);
  const std::uint32_t symbol_table = u32(8);
  const std::uint32_t symbol_count = u32(12);
  const std::size_t headers = 20 + u16(16);
  if (headers + 40ull * section_count > size) return obj;
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::size_t h = headers + 40ull * i;
    CoffSection s;
    s.name.assign(reinterpret_cast<const char*>(d + h), 8);
    s.name.resize(s.name.find('\0') == std::string::npos ? 8 : s.name.find('\0'));
    const std::uint32_t raw_size = u32(h + 16);
    const std::uint32_t raw = u32(h + 20);
    s.size = raw_size;
    s.characteristics = u32(h + 36);
    if (raw != 0 && static_cast<std::uint64_t>(raw) + raw_size <= size) {
      s.bytes.assign(d + raw, d + raw + raw_size);
    }
    const std::uint32_t relocs = u32(h + 24);
    const std::uint32_t reloc_count = u16(h + 32);
    if (static_cast<std::uint64_t>(relocs) + 10ull * reloc_count <= size) {
      for (std::uint32_t r = 0; r < reloc_count; ++r) {
        const std::size_t at = relocs + 10ull * r;
        const std::uint32_t type = u16(at + 8);
        s.relocations[u32(at)] = (type == 1 || type == 2) ? 2 : 4;
        s.relocation_list.push_back({u32(at), u32(at + 4), static_cast<std::uint16_t>(type)});
      }
    }
    obj.sections.push_back(std::move(s));
  }
  const std::uint64_t strings = symbol_table + 18ull * symbol_count;
  if (strings > size) return obj;
  for (std::uint32_t i = 0; i < symbol_count; ++i) {
    const std::size_t at = symbol_table + 18ull * i;
    std::string name;
    if (u32(at) == 0) {
      const std::uint64_t offset = strings + u32(at + 4);
      for (std::uint64_t p = offset; p < size && d[p] != 0; ++p) name += static_cast<char>(d[p]);
    } else {
      name.assign(reinterpret_cast<const char*>(d + at), 8);
      name.resize(name.find('\0') == std::string::npos ? 8 : name.find('\0'));
    }
    const auto section_number = static_cast<std::int16_t>(u16(at + 12));
    obj.symbol_table[i] = {name, section_number, u32(at + 8)};
    if (section_number > 0 && static_cast<std::size_t>(section_number) <= obj.sections.size()) {
      obj.symbols[name] = {static_cast<std::size_t>(section_number - 1), u32(at + 8)};
    }
    i += d[at + 17];  // auxiliary records
  }
  return obj;
}

}  // namespace zentrik::testing

// Puts an image straight into a workspace, without a file, for tests of what works on it.
#pragma once

#include <cstring>
#include <string_view>
#include <vector>

#include "database/workspace.h"
#include "trace/data_ref_ops.h"

namespace zentrik::testing {

inline SectionInfo make_section(std::uint32_t va, std::uint32_t size, std::uint32_t characteristics) {
  SectionInfo s;
  s.VirtualAddress = va;
  s.VirtualSize = size;
  s.SizeOfRawData = size;
  s.PointerToRawData = va;
  s.Characteristics = characteristics;
  return s;
}

/// A PE-mode image based at 00400000 with a code section at 1000h and a data section at 2000h,
/// 1000h bytes each.
inline void make_pe_image(Workspace& ws, std::uint32_t size = 0x3000) {
  ws.input.image.allocate(size);
  ws.input.image_size = size;
  ws.input.image_base = 0x00400000;
  ws.input.sections = {make_section(0x1000, 0x1000, 0x60000020),
                       make_section(0x2000, 0x1000, 0xC0000040)};
  install_pe_mode(ws);
  ws.disasm.reset(size);
}

/// A raw-mode image of `size` bytes.
inline void make_raw_image(Workspace& ws, std::uint32_t size) {
  ws.input.image.allocate(size);
  ws.input.image_size = size;
  ws.install_raw_mode();
  ws.disasm.reset(size);
}

inline void put_bytes(Workspace& ws, Position at, std::vector<std::uint8_t> bytes) {
  std::memcpy(ws.input.image.data() + at, bytes.data(), bytes.size());
}

inline void put_text(Workspace& ws, Position at, std::string_view text) {
  std::memcpy(ws.input.image.data() + at, text.data(), text.size());
}

/// A decoded line with the given text, as if traced.
inline LineId add_line(Workspace& ws, Position address, std::uint8_t length, std::string_view text) {
  const LineId id = ws.disasm.append_line(address);
  ws.disasm.set_decoded(id, length, text);
  return id;
}

}  // namespace zentrik::testing

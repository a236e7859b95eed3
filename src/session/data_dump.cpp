#include "session/data_dump.h"

#include <cstdio>

namespace zentrik {

namespace {

/// True for a byte that a section's raw data claims but the file ended before: the image holds a
/// zero there that the file never had.
bool missing_from_file(const InputImage& input, Position position) {
  if (!input.in_zero_fill(position)) return false;
  for (const SectionInfo& s : input.sections) {
    if (position >= s.VirtualAddress && position - s.VirtualAddress < s.SizeOfRawData) return true;
  }
  return false;
}

}  // namespace

std::string data_bytes_text(const Session& session, std::uint32_t va) {
  const Workspace& ws = session.workspace();
  const auto start = ws.va_to_position(va);
  if (!start) return {};
  std::string dump;
  const std::uint8_t* image = ws.input.image.data();
  for (std::uint32_t row = 0; row < 9; ++row) {
    const std::uint64_t first = std::uint64_t{*start} + row * 16;
    // Rows past the end of the image are left out; bytes past it show as blanks.
    if (first >= ws.input.image_size) break;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X: ", ws.position_to_va(static_cast<Position>(first)));
    dump += buf;
    std::string chars;
    for (std::uint32_t i = 0; i < 16; ++i) {
      const std::uint64_t at = first + i;
      if (at < ws.input.image_size && missing_from_file(ws.input, static_cast<Position>(at))) {
        dump += "?? ";
        chars += '?';
      } else if (at < ws.input.image_size) {
        std::snprintf(buf, sizeof buf, "%02X ", image[at]);
        dump += buf;
        chars += is_text_char(image[at]) ? static_cast<char>(image[at]) : '.';
      } else {
        dump += "   ";
        chars += ' ';
      }
    }
    dump += "  ";
    dump += chars;
    dump += "\r\n";
  }
  return dump;
}

}  // namespace zentrik

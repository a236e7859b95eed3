#include "output/listing_prefix.h"

#include <cstring>

#include "decoder/text_writer.h"

namespace zentrik {

std::size_t write_address_prefix(char* out, std::uint32_t address, const std::uint8_t* bytes,
                                 std::uint32_t length) {
  char* p = text::put_hex(out, address, 8);
  *p++ = ' ';
  *p++ = ' ';
  // Blank the whole column with a fixed-size copy, then write the bytes over it.
  std::memcpy(p, "                        ", kListingBytesWidth);
  const std::uint32_t shown = length < kListingBytesWidth / 2 ? length : kListingBytesWidth / 2;
  for (std::uint32_t i = 0; i < shown; ++i) p = text::put_hex(p, bytes[i], 2);
  return kListingPrefixSize;
}

}  // namespace zentrik

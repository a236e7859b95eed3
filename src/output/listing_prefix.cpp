#include "output/listing_prefix.h"

#include <cstring>

#include "decoder/text_writer.h"

namespace zentrik {

std::size_t write_address_prefix(char* out, std::uint32_t address, const std::uint8_t* bytes,
                                 std::uint32_t length) {
  char* p = text::put_hex(out, address, 8);
  *p++ = ' ';
  *p++ = ' ';
  char* column = p;
  const std::uint32_t shown = length < kListingBytesWidth / 2 ? length : kListingBytesWidth / 2;
  for (std::uint32_t i = 0; i < shown; ++i) p = text::put_hex(p, bytes[i], 2);
  std::memset(p, ' ', kListingBytesWidth - static_cast<std::size_t>(p - column));
  return kListingPrefixSize;
}

}  // namespace zentrik

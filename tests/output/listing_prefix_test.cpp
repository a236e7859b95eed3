// The address-and-bytes column of byte listings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "output/listing_prefix.h"

namespace zentrik {
namespace {

struct PrefixCase {
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
  const char* expected;
};

TEST(ListingPrefix, AddressBytesAndPadding) {
  const PrefixCase cases[] = {
      {0x00401000, {0x55}, "00401000  55                      "},
      {0, {0x8B, 0xEC}, "00000000  8BEC                    "},
      {0xFFFFFFFF, {0x0F, 0xB6, 0x45, 0xFC}, "FFFFFFFF  0FB645FC                "},
      // Twelve bytes fill the column exactly.
      {0xABCDEF, {0x64, 0x69, 0x84, 0xC5, 0x78, 0x56, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12},
       "00ABCDEF  646984C57856341278563412"},
      {0x10, {}, "00000010                          "},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.expected);
    char out[kListingPrefixSize + 8];
    std::memset(out, '#', sizeof out);
    const std::size_t n = write_address_prefix(out, c.address, c.bytes.data(),
                                               static_cast<std::uint32_t>(c.bytes.size()));
    EXPECT_EQ(n, kListingPrefixSize);
    EXPECT_EQ(std::string(out, n), c.expected);
    EXPECT_EQ(out[n], '#');  // no NUL and nothing past the column
  }
}

// More bytes than the column holds (never from the decoder): the first twelve are shown.
TEST(ListingPrefix, ShowsAtMostTwelveBytes) {
  std::vector<std::uint8_t> bytes(20, 0xAB);
  char out[kListingPrefixSize + 8];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(write_address_prefix(out, 1, bytes.data(), 20), kListingPrefixSize);
  EXPECT_EQ(std::string(out, kListingPrefixSize), "00000001  ABABABABABABABABABABABAB");
  EXPECT_EQ(out[kListingPrefixSize], '#');
}

}  // namespace
}  // namespace zentrik

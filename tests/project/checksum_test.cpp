#include "base/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zentrik {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string hex(const std::array<std::uint8_t, 16>& digest) {
  std::string out;
  for (const std::uint8_t b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

Bytes abc_and_zeros(std::size_t zeros) {
  Bytes b = bytes_of("abc");
  b.resize(3 + zeros, 0);
  return b;
}

TEST(ProjectChecksum, OfNothingIsTheInitialState) {
  EXPECT_EQ(hex(project_checksum({})), "0123456789abcdeffedcba9876543210");
}

TEST(ProjectChecksum, ZerosWithinTheLastBlockDoNotCount) {
  const std::string abc = "8d79d3ef90251767c77913a4bc7ba7e3";  // not MD5("abc")
  EXPECT_EQ(hex(project_checksum(bytes_of("abc"))), abc);
  EXPECT_EQ(hex(project_checksum(abc_and_zeros(1))), abc);
  EXPECT_EQ(hex(project_checksum(abc_and_zeros(61))), abc);  // 64 bytes
  EXPECT_NE(hex(project_checksum(abc_and_zeros(62))), abc);  // 65 bytes: a second block
}

TEST(ProjectChecksum, AWholeBlockIsNotFollowedByAnother) {
  // With 63 bytes a zero byte more only fills the partial block; with 64 it starts a new one, so
  // the two differ only if nothing is hashed after the last full block.
  Bytes data(64);
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(k * 7 + 1);
  Bytes longer = data;
  longer.push_back(0);
  EXPECT_NE(project_checksum(data), project_checksum(longer));
  data.pop_back();
  longer = data;
  longer.push_back(0);
  EXPECT_EQ(project_checksum(data), project_checksum(longer));
}

// MD5 pads the message itself and then runs the same block function, so the checksum of an
// MD5-padded message is its MD5 digest: the RFC 1321 test suite checks the block function.
Bytes md5_padded(std::string_view message) {
  Bytes b = bytes_of(message);
  const std::uint64_t bits = std::uint64_t{message.size()} * 8;
  b.push_back(0x80);
  while (b.size() % 64 != 56) b.push_back(0);
  for (int k = 0; k < 8; ++k) b.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  return b;
}

TEST(ProjectChecksum, RunsTheMd5BlockFunction) {
  struct Case {
    std::string_view message;
    std::string_view md5;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(project_checksum(md5_padded(c.message))), c.md5) << c.message;
  }
}

TEST(ProjectChecksum, DoesNotDependOnAlignment) {
  Bytes storage(1 + 1000);
  for (std::size_t k = 0; k < storage.size(); ++k) storage[k] = static_cast<std::uint8_t>(k * 13);
  const Bytes aligned(storage.begin() + 1, storage.end());
  EXPECT_EQ(project_checksum(std::span(storage).subspan(1)), project_checksum(aligned));
}

}  // namespace
}  // namespace zentrik

// The address-and-bytes column in front of an instruction line in byte listings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentrik {

/// Width of the bytes column: 12 bytes (the longest instruction) as hex pairs.
inline constexpr std::size_t kListingBytesWidth = 24;
/// Characters write_address_prefix writes: address, two spaces, bytes column.
inline constexpr std::size_t kListingPrefixSize = 8 + 2 + kListingBytesWidth;

/// Writes the address as 8 upper-case hex digits, two spaces, then the instruction bytes as
/// upper-case hex pairs without separators, padded with spaces to kListingBytesWidth characters
/// (bytes beyond 12 are not shown). Writes no NUL; returns the count written (kListingPrefixSize).
std::size_t write_address_prefix(char* out, std::uint32_t address, const std::uint8_t* bytes,
                                 std::uint32_t length);

}  // namespace zentrik

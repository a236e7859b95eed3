// The fingerprint that ties a project file to its input file: taken of the bytes the input was
// loaded from, when they are loaded.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zentrik {

/// The MD5 block function (RFC 1321) run over `bytes` from MD5's initial state, without MD5's
/// padding: every full 64-byte block, then the partial last block, if any, filled up with zeros.
/// Nothing else is hashed, so this is not an MD5 digest, and trailing zeros within the last block
/// do not change it. The result is the four state words, each little-endian, as in an MD5 digest.
std::array<std::uint8_t, 16> project_checksum(std::span<const std::uint8_t> bytes);

}  // namespace zentrik

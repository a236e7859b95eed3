// A plain transcription of the project compressor's writer: the backward scan over every candidate
// distance, and a stream written one bit at a time. Slow on purpose; the fast compressor must give
// the same bytes on every input.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zentrik::testing {

std::vector<std::uint8_t> reference_lz_compress(std::span<const std::uint8_t> input);

}  // namespace zentrik::testing

// Synthetic project data: the record stream a project file compresses, with realistic contents,
// for the compressor's tests and benchmarks until large real projects exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentrik::testing {

/// Line records (89 bytes: reference count, address, length, NUL-padded 80-byte instruction text)
/// with their 9-byte label-reference records, then 16-byte data-reference records with 9-byte site
/// records, then 4-byte endpoints; about `size` bytes in all. The same seed gives the same bytes.
std::vector<std::uint8_t> synthetic_project_data(std::size_t size, std::uint32_t seed);

}  // namespace zentrik::testing

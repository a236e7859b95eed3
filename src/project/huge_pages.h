// Large project buffers (the plain records of a big project run to hundreds of megabytes) are
// touched once from start to end; backing them with huge pages spares the kernel a fault for every
// 4 KiB.
#pragma once

#include <cstdint>
#include <vector>

namespace zentrik {

/// Reserves `capacity` bytes for `bytes` (which must be empty) and asks for huge pages under the
/// whole 2 MiB pages of the reserved block, before anything is written there. Only a hint: where
/// the system has no such request, or the block is small, it is an ordinary reserve.
void reserve_on_huge_pages(std::vector<std::uint8_t>& bytes, std::size_t capacity);

}  // namespace zentrik

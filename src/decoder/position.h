// Positions: places in the loaded image, the coordinates every decoder entry point works in.
#pragma once

#include <cstdint>

namespace zentrik {

/// A place in the loaded image: an offset from its first byte. Positions compare as unsigned
/// numbers and are turned into user-visible addresses only through the workspace's conversions.
using Position = std::uint32_t;

}  // namespace zentrik

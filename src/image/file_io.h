// Reading whole files into memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zentrik {

/// Files the tool reads whole: an image's size is a 32-bit number.
inline constexpr std::uint64_t kMaxFileSize = 0xFFFFFFF0u;

enum class ReadStatus { Ok, CannotOpen, TooLarge, ReadError };

/// Reads the whole file at `path` into `bytes`.
ReadStatus read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes);

/// True when the file at `path` can be opened for reading.
bool file_is_readable(const std::string& path);

}  // namespace zentrik

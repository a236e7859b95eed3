// Reading whole files into memory. Only regular files are read: a FIFO, a device or a folder is
// refused at once, without blocking or reading endlessly (a project from elsewhere chooses the
// path of its input).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace zentrik {

/// Files the tool reads whole: an image's size is a 32-bit number.
inline constexpr std::uint64_t kMaxFileSize = 0xFFFFFFF0u;

/// Reads the whole file at `path` into `bytes`. With `streams`, a pipe or character device is read
/// to its end too (the user named it on a command line); a folder never is. A failure is
/// CannotOpen, NotRegular, TooLarge or ReadFailed, its message the system's reason (as errno
/// tells it afterwards).
Status read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes,
                       bool streams = false);

/// True when `path` names a regular file that can be opened for reading.
bool file_is_readable(const std::string& path);

/// True when something that is no regular file (a FIFO, a device, a folder) stands at `path`.
/// Looks without opening it, so nothing waits.
bool is_non_regular_file(const std::string& path);

}  // namespace zentrik

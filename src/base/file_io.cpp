#include "base/file_io.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentrik {

namespace {

/// The failure of `kind` with errno's reason as its message.
Status system_failure(ErrorKind kind) { return {kind, std::strerror(errno)}; }

/// Opens `path` for reading without blocking on a FIFO, and checks that it is a regular file.
/// Returns the descriptor (-1 on failure) and its size.
int open_regular(const std::string& path, Status& status, std::uint64_t& size,
                 bool streams = false) {
  const int fd = ::open(path.c_str(), O_RDONLY | (streams ? 0 : O_NONBLOCK) | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    status = system_failure(ErrorKind::CannotOpen);
    return -1;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    status = system_failure(ErrorKind::CannotOpen);
    return -1;
  }
  const bool stream = S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode);
  if (!S_ISREG(info.st_mode) && !(streams && stream)) {
    ::close(fd);
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    status = system_failure(ErrorKind::NotRegular);
    return -1;
  }
  status = {};
  if (stream) {
    size = UINT64_MAX;  // read to the end
    return fd;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return fd;
}

/// Reads a pipe or device to its end in chunks.
Status read_stream(int fd, std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::size_t size = 0;
  for (;;) {
    if (size > kMaxFileSize) {
      ::close(fd);
      errno = EFBIG;
      return system_failure(ErrorKind::TooLarge);
    }
    bytes.resize(size + kChunk);
    const ssize_t n = ::read(fd, bytes.data() + size, kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      errno = error;
      bytes.resize(size);
      return system_failure(ErrorKind::ReadFailed);
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(size);
  return {};
}

}  // namespace

Status read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes, bool streams) {
  Status status;
  std::uint64_t size = 0;
  const int fd = open_regular(path, status, size, streams);
  if (fd < 0) return status;
  if (size == UINT64_MAX) return read_stream(fd, bytes);
  if (size > kMaxFileSize) {
    ::close(fd);
    errno = EFBIG;
    return system_failure(ErrorKind::TooLarge);
  }
  try {
    bytes.assign(static_cast<std::size_t>(size), 0);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // A regular file never blocks; the size was taken once, so a file that grows meanwhile is read
  // up to that size and one that shrinks is a read error.
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      errno = EIO;  // the file ended before its size
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got == bytes.size()) {
    ::close(fd);
    return {};
  }
  Status failed = system_failure(ErrorKind::ReadFailed);
  const int error = errno;
  ::close(fd);
  errno = error;
  return failed;
}

bool file_is_readable(const std::string& path) {
  Status status;
  std::uint64_t size = 0;
  const int fd = open_regular(path, status, size);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool is_non_regular_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

}  // namespace zentrik

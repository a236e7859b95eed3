/*
 * Loads a regular file into memory in one read, or just tests that one opens, sizing and
 * type-checking the open handle, not the path.
 */
#include "image/file_io.h"

#include <cstdio>
#include <sys/stat.h>

namespace zentrik {

ReadStatus read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return ReadStatus::CannotOpen;
  struct stat info;
  if (::fstat(::fileno(f), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(f);
    return ReadStatus::CannotOpen;
  }
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileSize) {
    std::fclose(f);
    return ReadStatus::TooLarge;
  }
  // The handle is closed by hand, so a failed allocation must close it before the exception goes
  // on.
  try {
    bytes.assign(static_cast<std::size_t>(info.st_size), 0);
  } catch (...) {
    std::fclose(f);
    throw;
  }
  const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
  // A file that shrank since fstat gives a short count, hence ReadError; an empty one compares 0
  // with 0 and passes.
  const bool failed = got != bytes.size() || std::ferror(f) != 0;
  std::fclose(f);
  return failed ? ReadStatus::ReadError : ReadStatus::Ok;
}

bool file_is_readable(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  struct stat info;
  // On POSIX systems fopen can open a directory for reading, so opening alone proves too little.
  const bool regular = ::fstat(::fileno(f), &info) == 0 && S_ISREG(info.st_mode);
  std::fclose(f);
  return regular;
}

}  // namespace zentrik

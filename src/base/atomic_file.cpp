/*
 * Writes a file under a temporary name and renames it over the target at the end. The calls go
 * open, write, commit; once one fails, later writes do nothing and commit reports the first cause.
 * temp_path_ stays set until the rename succeeds, and the destructor removes whatever it still
 * names.
 */
#include "base/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/messages.h"

namespace zentrik {

AtomicFile::~AtomicFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

void AtomicFile::fail(const char* what) {
  if (!failed_) error_ = std::string(what) + ": " + std::strerror(errno);
  failed_ = true;
}

Status AtomicFile::open(const std::string& path) {
  path_ = path;
  temp_path_ = path + ".XXXXXX";
  const int fd = ::mkstemp(temp_path_.data());
  if (fd < 0) {
    temp_path_.clear();
    fail(msg::kCauseCannotCreate);
    return {ErrorKind::WriteFailed, error_};
  }
  // The new file gets the mode the replaced one had, or the usual mode for a new file.
  struct stat existing;
  if (::stat(path.c_str(), &existing) == 0) {
    ::fchmod(fd, existing.st_mode & 07777);
  } else {
    // umask can be read only by setting it, so it is put back at once; a mask of 022 gives mode
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    ::close(fd);
    fail(msg::kCauseCannotCreate);
    return {ErrorKind::WriteFailed, error_};
  }
  static_assert(BUFSIZ > 0);
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  return {};
}

void AtomicFile::write(std::string_view bytes) {
  if (file_ == nullptr || failed_ || bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    fail(msg::kCauseWriteFailed);
  }
}

Status AtomicFile::commit() {
  if (file_ == nullptr) return {ErrorKind::WriteFailed, error_};
  if (std::fflush(file_) != 0) fail(msg::kCauseWriteFailed);
  // The data must reach the disk before the rename, or a crash could leave the target incomplete.
  if (!failed_ && ::fsync(::fileno(file_)) != 0) fail(msg::kCauseWriteFailed);
  if (std::fclose(file_) != 0) fail(msg::kCauseWriteFailed);
  // fclose ends the stream even when it fails, so the destructor must not close it again.
  file_ = nullptr;
  if (failed_) return {ErrorKind::WriteFailed, error_};
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    fail(msg::kCauseCannotReplace);
    return {ErrorKind::WriteFailed, error_};
  }
  temp_path_.clear();
  return {};
}

}  // namespace zentrik

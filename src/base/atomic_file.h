// Writing a file so that a failure never destroys the file it replaces: the bytes go to a
// temporary file in the target's folder, which is renamed over the target only when every byte
// was written and flushed.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/text_sink.h"

namespace zentrik {

class AtomicFile final : public TextSink {
public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  /// Removes the temporary file when commit was not reached.
  ~AtomicFile();

  /// Creates the temporary file beside `path`; fails as WriteFailed, the message the cause.
  Status open(const std::string& path);
  /// Buffered writes; a failure is remembered and reported by commit.
  void write(std::string_view bytes) override;
  void write(const void* bytes, std::size_t n) { write({static_cast<const char*>(bytes), n}); }
  /// Flushes, syncs and renames the temporary file into place. Fails as WriteFailed when anything
  /// failed (the target is then unchanged), the message the first cause.
  Status commit();

private:
  void fail(const char* what);

  std::FILE* file_ = nullptr;
  std::string path_;
  std::string temp_path_;
  std::string error_;
  bool failed_ = false;
};

}  // namespace zentrik

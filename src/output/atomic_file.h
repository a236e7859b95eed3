// Writing a file so that a failure never destroys the file it replaces: the bytes go to a
// temporary file in the target's folder, which is renamed over the target only when every byte
// was written and flushed.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zentrik {

/// Where a writer puts its text.
class TextSink {
public:
  virtual ~TextSink() = default;
  virtual void write(std::string_view bytes) = 0;
};

/// Collects the text in memory.
class StringSink final : public TextSink {
public:
  void write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

/// Gathers small writes into large ones for another sink; flushes when destroyed.
class BufferedSink final : public TextSink {
public:
  explicit BufferedSink(TextSink& inner) : inner_(inner) { buffer_.reserve(kFlushAt + 4096); }
  ~BufferedSink() override { flush(); }
  BufferedSink(const BufferedSink&) = delete;
  BufferedSink& operator=(const BufferedSink&) = delete;
  void write(std::string_view bytes) override {
    buffer_.append(bytes);
    if (buffer_.size() >= kFlushAt) flush();
  }
  /// Direct access for writers that format in place; call flush_if_full() afterwards.
  std::string& buffer() { return buffer_; }
  void flush_if_full() {
    if (buffer_.size() >= kFlushAt) flush();
  }
  void flush() {
    if (!buffer_.empty()) inner_.write(buffer_);
    buffer_.clear();
  }

private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  TextSink& inner_;
  std::string buffer_;
};

/// Writes to an open stdio stream (standard output), remembering whether a write failed.
class StreamSink final : public TextSink {
public:
  explicit StreamSink(std::FILE* stream) : stream_(stream) {}
  void write(std::string_view bytes) override {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) {
      failed_ = true;
    }
  }
  /// Flushes the stream; false when any write failed.
  bool finish() { return std::fflush(stream_) == 0 && !failed_ && std::ferror(stream_) == 0; }

private:
  std::FILE* stream_;
  bool failed_ = false;
};

class AtomicFile final : public TextSink {
public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  /// Removes the temporary file when commit was not reached.
  ~AtomicFile();

  /// Creates the temporary file beside `path`; false (with error()) when that fails.
  bool open(const std::string& path);
  /// Buffered writes; a failure is remembered and reported by commit.
  void write(std::string_view bytes) override;
  void write(const void* bytes, std::size_t n) { write({static_cast<const char*>(bytes), n}); }
  /// Flushes, syncs and renames the temporary file into place. False when anything failed; the
  /// target is then unchanged and error() says why.
  bool commit();

  const std::string& error() const { return error_; }

private:
  void fail(const char* what);

  std::FILE* file_ = nullptr;
  std::string path_;
  std::string temp_path_;
  std::string error_;
  bool failed_ = false;
};

}  // namespace zentrik

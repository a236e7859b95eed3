// Where writers put their text: in memory, into another sink in large pieces, or into a stdio
// stream.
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

}  // namespace zentrik

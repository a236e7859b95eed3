// Where the engine's messages go. Texts end their lines in "\n"; a front end turns them into
// what its log shows (the dialog writes CR LF, the command line writes them to stderr).
#pragma once

#include <string>
#include <string_view>

namespace zentrik {

class LogSink {
public:
  virtual ~LogSink() = default;
  /// Appends `text`; a text without "\n" continues the line.
  virtual void write(std::string_view text) = 0;
};

/// Keeps the log in memory (tests, and front ends that show it later).
class StringLog final : public LogSink {
public:
  void write(std::string_view text) override { text_.append(text); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

private:
  std::string text_;
};

/// Drops everything.
class NullLog final : public LogSink {
public:
  void write(std::string_view) override {}
};

/// A message as a failure carries it: its text without the closing line feed.
inline std::string message_text(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  return std::string(message);
}

/// Logs `message` and returns it as message_text gives it, for the failure that it reports.
inline std::string log_failure(LogSink& log, std::string_view message) {
  log.write(message);
  return message_text(message);
}

/// log.write of a printf-style message (the system's texts use %X, %0X, %02X, %04X, %08X, %s).
void log_format(LogSink& log, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zentrik

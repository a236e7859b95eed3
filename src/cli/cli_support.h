// What the subcommands share: the log on stderr, one-line error reports, and the words for a
// failed open.
#pragma once

#include <string>
#include <string_view>

#include "base/log_sink.h"
#include "session/session.h"

namespace zentrik::cli {

/// The session's log on stderr, unless quiet; the text is kept for reports that include it.
class StderrLog final : public LogSink {
public:
  explicit StderrLog(bool quiet) : quiet_(quiet) {}
  void write(std::string_view text) override;
  const std::string& text() const { return text_; }

private:
  bool quiet_;
  std::string text_;
};

/// Prints "zentrik: <subject>: <message>" on stderr.
void report_error(const std::string& subject, const std::string& message);

/// Writes `text` to stdout; false when the write failed.
bool write_stdout(std::string_view text);

/// The cause of a failed open as the command line words it. `moved_input_given` tells whether
/// --input named where a project's input is now.
std::string open_failure(const Status& status, bool moved_input_given);

/// An address or value as the JSON reports write it: eight hex digits.
std::string hex8(std::uint32_t value);

/// Opens `path` for a subcommand: raw bytes are accepted when `raw`, a moved project input is
/// looked for at `moved_input`. Reports a failure and returns false.
bool open_input(Session& session, const std::string& path, bool raw,
                const std::string& moved_input);

}  // namespace zentrik::cli

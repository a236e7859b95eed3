/*
 * Shared plumbing of the subcommands. Log text and errors go to stderr and only write_stdout
 * writes to stdout, so a JSON document there is not mixed with messages. open_input joins the
 * parts: it opens the session and, on failure, has open_failure word the cause and report_error
 * print it.
 */
#include "cli/cli_support.h"

#include <cstdio>

namespace zentrik::cli {

void StderrLog::write(std::string_view text) {
  // Kept before the quiet test, so a report can include the log even when nothing is shown.
  text_.append(text);
  if (quiet_) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void report_error(const std::string& subject, const std::string& message) {
  std::fprintf(stderr, "zentrik: %s: %s\n", subject.c_str(), message.c_str());
}

bool write_stdout(std::string_view text) {
  // The flush is part of the test: output is buffered, so a full disk may show only then.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

std::string open_failure(const Status& status, bool moved_input_given) {
  switch (status.kind) {
    case ErrorKind::NotPe: return "not a PE file (use --raw to load it as raw bytes)";
    case ErrorKind::NotRegular: return "not a regular file";
    case ErrorKind::InputMissing:
      if (!moved_input_given) {
        return status.message +
               " (the project's input file is not where it was saved; give its new path with "
               "--input)";
      }
      break;
    default: break;
  }
  return status.message.empty() ? std::string("the file could not be opened") : status.message;
}

bool open_input(Session& session, const std::string& path, bool raw,
                const std::string& moved_input) {
  OpenOptions options;
  options.accept_raw = [raw] { return raw; };
  options.locate_input = [&moved_input](const std::string&) { return moved_input; };
  const Status status = session.open(path, options);
  if (status) return true;
  report_error(path, open_failure(status, !moved_input.empty()));
  return false;
}

std::string hex8(std::uint32_t value) { return string_format("%08X", value); }

}  // namespace zentrik::cli

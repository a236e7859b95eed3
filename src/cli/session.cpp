/*
 * Runs the dialog's commands without a window by scripting an in-memory port. The port's log sink
 * strips carriage returns, appends to log_ and, unless quiet, copies to stderr. open() queues the
 * answers to the dialog's questions, runs Browse and, on failure, takes the cause from the log
 * text added since its mark.
 */
#include "cli/session.h"

#include <cstdio>

#include "image/loader.h"
#include "ui/commands.h"
#include "ui/control_ids.h"

namespace zentrik::cli {

Session::Session(bool quiet) {
  port.keep_log = false;
  port.log_sink = [this, quiet](std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (char c : text) {
      if (c != '\r') plain += c;
    }
    log_ += plain;
    if (!quiet) {
      std::fwrite(plain.data(), 1, plain.size(), stderr);
      std::fflush(stderr);
    }
  };
  // What the dialog does when it starts, but the welcome text: a script wants only its job's log.
  port.set_text(IDC_ARRAY_COUNT, "1");
}

void Session::command(int id, int code) { dispatch_command(app, id, code); }

bool Session::open(const std::string& path, bool accept_raw, const std::string& moved_input,
                   std::string& cause) {
  const std::size_t mark = log_mark();
  port.open_file_answers = {path};
  if (!moved_input.empty()) port.open_file_answers.push_back(moved_input);
  port.answers = {accept_raw};
  command(IDC_BROWSE);
  // Answers that were not asked for are dropped, so that a later command cannot pick them up.
  port.open_file_answers.clear();
  port.answers.clear();
  if (app.input_loaded) return true;
  cause = log_since(mark);
  while (!cause.empty() && cause.back() == '\n') cause.pop_back();
  // Joins the lines with spaces so that the cause fits a one-line error report.
  for (char& c : cause) {
    if (c == '\n') c = ' ';
  }
  if (cause.empty()) cause = "not a project file of this tool";
  // A project whose input is not where it was saved: say how to point at it.
  if (is_project_path(path) && moved_input.empty() &&
      cause.find("Error: Unable to open file.") != std::string::npos) {
    cause += " (the project's input file is not where it was saved; give its new path with --input)";
  }
  return false;
}

std::string Session::log_since(std::size_t mark) const { return log_.substr(mark); }

void report_error(const std::string& subject, const std::string& message) {
  std::fprintf(stderr, "zentrik: %s: %s\n", subject.c_str(), message.c_str());
}

bool write_stdout(std::string_view text) {
  // The flush is part of the test, because fwrite may only fill the buffer and a write error can
  // first show there.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

}  // namespace zentrik::cli

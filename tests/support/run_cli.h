// Running the built `zentrik` binary and other command-line tools from a test: exit status,
// standard output and standard error, each in a file of the test's own folder.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace zentrik::testing {

struct CommandResult {
  int status = -1;  ///< the exit status, or -1 when the command did not exit normally
  std::string out;
  std::string err;
};

/// A path quoted for the shell.
inline std::string quoted(const std::string& path) {
  std::string q = "'";
  for (char c : path) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

/// Runs `command` through the shell with stdout and stderr captured in files of `dir`.
inline CommandResult run_command(const TempDir& dir, const std::string& command) {
  const std::string out = dir.path("command.out");
  const std::string err = dir.path("command.err");
  const int raw = std::system((command + " >" + quoted(out) + " 2>" + quoted(err) + " </dev/null").c_str());
  CommandResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = TempDir::read(out);
  r.err = TempDir::read(err);
  return r;
}

/// Runs the built `zentrik` with `args` (already quoted where needed).
inline CommandResult run_zentrik(const TempDir& dir, const std::string& args) {
  return run_command(dir, quoted(ZENTRIK_CLI_PATH) + " " + args);
}

/// True when `tool` is found on the PATH.
inline bool have_tool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace zentrik::testing

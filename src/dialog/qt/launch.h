// What the desktop program's command line asks for: a file to open, or a text to print instead
// of starting the dialog.
#pragma once

#include <string>
#include <vector>

namespace zentrik::qt {

struct LaunchRequest {
  enum class Kind {
    Run,    ///< start the dialog; `file` is the file to open, empty for none
    Print,  ///< print `text` on standard output and end with status 0 (--help, --version)
    Fail,   ///< print `text` on standard error and end with status 2 (a usage error)
  };
  Kind kind = Kind::Run;
  std::string text;
  std::string file;
};

/// Reads the arguments after the program's name. --help and --version win wherever they stand
/// before "--", so that they answer also when the rest would be refused; "--" ends the options,
/// and a lone "-" is a file name. At most one file.
LaunchRequest read_launch_arguments(const std::vector<std::string>& args);

}  // namespace zentrik::qt

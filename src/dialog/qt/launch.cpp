/*
 * Reduces the argument list to one LaunchRequest in two passes: the first looks only for help and
 * version, the second refuses bad options and takes the file.
 */
#include "dialog/qt/launch.h"

#include "base/hex.h"
#include "base/messages.h"

namespace zentrik::qt {

namespace {

bool is_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

LaunchRequest read_launch_arguments(const std::vector<std::string>& args) {
  LaunchRequest request;
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") return {LaunchRequest::Kind::Print, msg::kDialogHelp, {}};
    if (arg == "--version") {
      return {LaunchRequest::Kind::Print,
              string_format(msg::kDialogVersionFormat, ZENTRIK_VERSION),
              {}};
    }
  }
  bool options_end = false;
  int files = 0;
  for (const std::string& arg : args) {
    if (!options_end && arg == "--") {
      options_end = true;
      continue;
    }
    // After "--" this test is skipped, so "-- -x" yields the file "-x", and a second "--" counts
    // as a file too.
    if (!options_end && is_option(arg)) {
      return {LaunchRequest::Kind::Fail, string_format(msg::kDialogUnknownOption, arg.c_str()), {}};
    }
    // Counted rather than tested by request.file, since an empty argument also uses up the one
    // place.
    if (++files > 1) return {LaunchRequest::Kind::Fail, msg::kDialogOneFile, {}};
    request.file = arg;
  }
  return request;
}

}  // namespace zentrik::qt

// `zentrik disasm`: placeholder until the decoder lands.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "cli/commands.h"

namespace zentrik::cli {

Runner setup_disasm(CLI::App& sub) {
  (void)sub;
  return [] {
    std::fputs("zentrik: disasm is not available yet\n", stderr);
    return kExitFailure;
  };
}

}  // namespace zentrik::cli

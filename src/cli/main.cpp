// `zentrik`: the tool's whole job without a window.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "cli/commands.h"

namespace {

struct Subcommand {
  const char* name;
  const char* help;
  zentrik::cli::Runner (*setup)(CLI::App&);
};

constexpr Subcommand kSubcommands[] = {
    {"rip", "Trace a routine and write it as assembler source", zentrik::cli::setup_rip},
    {"check", "Run the original routine in an emulator and report what its rip lacks",
     zentrik::cli::setup_check},
    {"info", "Show what the loader reads from a file", zentrik::cli::setup_info},
    {"disasm", "Decode raw bytes of a file one instruction after another",
     zentrik::cli::setup_disasm},
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Orlex Zentrik: lift a routine out of a 32-bit x86 program as assembler source",
               "zentrik"};
  app.set_version_flag("--version", std::string("zentrik ") + ZENTRIK_VERSION);
  app.require_subcommand(1);

  // Both arrays share the index of kSubcommands. Setup has to run before parsing, as it declares
  // the options; the Runner it returns is only stored.
  zentrik::cli::Runner runners[std::size(kSubcommands)];
  CLI::App* subs[std::size(kSubcommands)];
  for (std::size_t i = 0; i < std::size(kSubcommands); ++i) {
    subs[i] = app.add_subcommand(kSubcommands[i].name, kSubcommands[i].help);
    runners[i] = kSubcommands[i].setup(*subs[i]);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // CLI11 throws Success for --help and --version. It derives from ParseError, so it must be
    // caught first to keep its own exit status.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    // app.exit prints the message, but its return value is dropped so that each parse error gives
    // the tool's own usage status.
    return zentrik::cli::kExitUsage;
  }

  for (std::size_t i = 0; i < std::size(kSubcommands); ++i) {
    // Runs outside the try block, so a Runner has to handle its own exceptions.
    if (subs[i]->parsed()) return runners[i]();
  }
  return zentrik::cli::kExitUsage;
}

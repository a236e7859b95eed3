// Subcommands of the `zentrik` command-line tool.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace zentrik::cli {

/// Exit statuses: success, the job failed (refused file, failed save), wrong usage. `check` gives
/// 1 when a report lists something and 2 for every error.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

/// Runs a parsed subcommand and returns its exit status.
using Runner = std::function<int()>;

/// Each subcommand declares its options on `sub` and returns what runs it once parsing succeeded.
Runner setup_check(CLI::App& sub);
Runner setup_disasm(CLI::App& sub);
Runner setup_info(CLI::App& sub);
Runner setup_rip(CLI::App& sub);

}  // namespace zentrik::cli

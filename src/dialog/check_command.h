// The Check form's commands: the routine at the listing's start called in the emulator with the
// form's convention and arguments, the report in the log, the evidence adopted when asked, and the
// findings listed, each going to its instruction in the listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dialog/app_state.h"

namespace zentrik {

/// What the Check form holds.
struct CheckFormValues {
  std::string convention = "cdecl";  ///< "cdecl", "stdcall", "fastcall" or "thiscall"
  /// The arguments as `check --run` takes them: "int:5 str:hello buf:100".
  std::string arguments;
  /// What imported functions return, NAME=HEX separated by blanks: "GetModuleFileNameA=7".
  std::string import_results;
  bool adopt = false;
};

/// One row of the form's list: what it says, and the instruction a double click goes to.
struct CheckFinding {
  std::string text;
  /// The instruction concerned: the untraced code that ran, the instruction that read or wrote.
  std::uint32_t address = 0;
  /// Where to go while the listing does not hold `address`: the site that reached the code.
  std::optional<std::uint32_t> site;
};

struct CheckOutcome {
  bool ran = false;  ///< the check ran (its report is in the log)
  bool lacking = false;
  /// The untraced code that ran, then the reads and the writes outside the rip, in report order.
  std::vector<CheckFinding> findings;
};

/// Checks the routine that the listing starts with. Values that are not valid, and a listing
/// without a start, are said in the log and nothing runs.
CheckOutcome run_check_form(AppState& app, const CheckFormValues& values);

/// Shows the finding's instruction in the listing, marked: the untraced code once the listing
/// holds it (after Adopt), else the site that reached it; the instruction that read or wrote. Says
/// in the log when no line of the listing holds it; false then.
bool go_to_finding(AppState& app, const CheckFinding& finding);

}  // namespace zentrik

// `zentrik check FILE|PROJECT.qov`: the session shaped as `rip` shapes it, then the routine at the
// start called in an emulator once per set of arguments, the reports in the log (or as JSON), the
// evidence adopted when asked, and the project saved after that.
#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/messages.h"
#include "cli/check_json.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/session_options.h"

namespace zentrik::cli {

namespace {

struct CheckOptions {
  SessionOptions session;
  std::string convention = "cdecl";
  std::vector<std::string> arguments;
  std::vector<std::string> runs;
  std::vector<std::string> import_results;
  std::string cap;
  bool adopt = false;
  bool json = false;
};

/// The requests of the command line, without their start: the --arg list first (when given, or
/// when no --run is), then one per --run. Throws CLI::ValidationError for an argument that is not
/// valid.
std::vector<CheckRequest> requests(const CheckOptions& o) {
  CheckRequest base;
  base.convention = *parse_convention(o.convention);
  std::string error;
  for (const std::string& text : o.import_results) {
    const auto result = parse_import_result(text, error);
    if (!result) throw CLI::ValidationError("--import-result " + error);
    base.import_results.push_back(*result);
  }
  if (!o.cap.empty()) {
    const HexValue cap = parse_hex(o.cap);
    if (!cap.valid || cap.number == 0) {
      throw CLI::ValidationError("--cap '" + o.cap +
                                 "' is not a hexadecimal number from 1 to 8 digits");
    }
    base.instruction_cap = cap.number;
  }
  std::vector<CheckRequest> out;
  if (!o.arguments.empty() || o.runs.empty()) {
    CheckRequest request = base;
    std::uint64_t total = 0;
    for (const std::string& text : o.arguments) {
      std::optional<CheckArgument> a = parse_check_argument(text, error);
      if (!a) throw CLI::ValidationError("--arg " + error);
      total += a->bytes.size();
      request.arguments.push_back(std::move(*a));
    }
    if (total > kMaxArgumentBytes) {
      throw CLI::ValidationError("--arg: " +
                                 string_format(msg::kArgumentsTooLarge, kMaxArgumentBytes));
    }
    out.push_back(std::move(request));
  }
  for (const std::string& text : o.runs) {
    std::optional<std::vector<CheckArgument>> list = parse_check_arguments(text, error);
    if (!list) throw CLI::ValidationError("--run " + error);
    CheckRequest request = base;
    request.arguments = std::move(*list);
    out.push_back(std::move(request));
  }
  return out;
}

int run_check_command(const CheckOptions& c) {
  const SessionOptions& o = c.session;
  // The arguments first: a wrong one is reported before any work is done.
  std::vector<CheckRequest> planned = requests(c);
  StderrLog log(o.quiet);
  TopRow top;
  Session s(log, &top);
  std::optional<std::uint32_t> start;
  // Every failure of a check is an error (2); 1 says that a report lists something.
  if (shape_session(s, top, o, start) != ShapeOutcome::Done) return kExitUsage;
  // A project checked without --start: the routine its listing starts with.
  if (!start) start = s.start_address();
  if (!start) {
    report_error(o.file, "there is no routine to check: give --start");
    return kExitUsage;
  }

  std::vector<CheckRun> runs;
  for (CheckRequest& request : planned) {
    request.start = *start;
    CheckRun run{std::move(request), {}};
    const Status checked = s.check(run.request, run.report);
    if (!checked) {
      report_error(o.file, "the check could not run: " + checked.message);
      return kExitUsage;
    }
    runs.push_back(std::move(run));
  }
  bool lacking = false;
  for (const CheckRun& run : runs) lacking = lacking || run.report.lacking();

  std::optional<Session::Adopted> adopted;
  if (c.adopt) {
    std::vector<CheckReport> reports;
    for (const CheckRun& run : runs) reports.push_back(run.report);
    adopted.emplace();
    s.adopt(reports, *adopted);
  }
  int status = lacking ? kExitFailure : kExitOk;
  if (!o.project.empty() && !s.save_project(o.project, top.row)) {
    report_error(o.project, "the project could not be saved");
    status = kExitUsage;
  }
  s.log_summary();
  if (c.json) {
    if (!write_stdout(check_json(s, o.file, *start, runs, adopted, log.text()))) {
      report_error("stdout", "write failed");
      return kExitUsage;
    }
  }
  return status;
}

}  // namespace

Runner setup_check(CLI::App& sub) {
  auto c = std::make_shared<CheckOptions>();
  add_session_options(sub, c->session);
  sub.add_option("--call", c->convention,
                 "Calling convention of the routine: cdecl (default), stdcall, fastcall, thiscall")
      ->check(CLI::IsMember({"cdecl", "stdcall", "fastcall", "thiscall"}));
  sub.add_option("--arg", c->arguments,
                 "An argument, in order (repeatable): int:HEX (a '-' in front allowed), str:TEXT, "
                 "wstr:TEXT (UTF-16LE), buf:HEX (zero bytes), hex:BYTES; all but int are passed as "
                 "pointers to memory outside the image");
  sub.add_option(
      "--run", c->runs,
      "Another call with these arguments, separated by blanks (\"int:1 str:abc\"; double "
      "quotes keep blanks in a value); repeatable, one report each");
  sub.add_option("--import-result", c->import_results,
                 "What an imported function returns: NAME=HEX (repeatable; default 0)");
  sub.add_option("--cap", c->cap,
                 string_format("Instructions a run may take before it stops (hex; default %X)",
                               kDefaultInstructionCap));
  sub.add_flag("--adopt", c->adopt,
               "Adopt the evidence: trace the untraced code that ran, widen the data items read "
               "or written past their end, process, then save the project (--save-project)");
  sub.add_flag("--json", c->json, "Write the reports as one JSON document to stdout");
  return [c] {
    const SessionOptions& o = c->session;
    if (!session_numbers_valid(o)) return kExitUsage;
    try {
      return run_check_command(*c);
    } catch (const CLI::ValidationError& e) {
      report_error(o.file, e.what());
      return kExitUsage;
    }
  };
}

}  // namespace zentrik::cli

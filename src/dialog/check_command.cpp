/*
 * Turns the form's text into a check request, runs it through the session and flattens the report
 * into rows that can be clicked. Control passes through the start address, the convention and
 * arguments, then the import results; the first stage that fails ends the run with `ran` still
 * false. Rows keep addresses, not listing rows, so each jump looks its row up afresh.
 */
#include "dialog/check_command.h"

#include "base/hex.h"
#include "base/messages.h"
#include "dialog/listing_navigation.h"

namespace zentrik {

namespace {

/// The findings of a report, in the words of the form's list.
void add_findings(const CheckReport& report, std::vector<CheckFinding>& out) {
  for (const UntracedEntry& e : report.untraced) {
    // Code reached as the start has no site, so its row has no second place to go.
    if (e.by == ReachedBy::Start) {
      out.push_back({string_format("Untraced %08X, the start", e.address), e.address, {}});
    } else {
      out.push_back(
          {string_format("Untraced %08X, %s from %08X", e.address, reached_by_name(e.by), e.site),
           e.address, e.site});
    }
  }
  for (const auto* list : {&report.outside_reads, &report.outside_writes}) {
    const char* what = list == &report.outside_reads ? "Read" : "Write";
    for (const OutsideAccess& a : *list) {
      std::string text =
          string_format("%s %08X, %Xh bytes, by %08X", what, a.address, a.size, a.site);
      if (a.reference) text += string_format(", %Xh past %08X", a.past_item, *a.reference);
      // The row's target is the accessing instruction; the address that was read or written
      // appears only in the text.
      out.push_back({std::move(text), a.site, {}});
    }
  }
}

}  // namespace

CheckOutcome run_check_form(AppState& app, const CheckFormValues& values) {
  CheckOutcome outcome;
  Session& s = app.session;
  const std::optional<std::uint32_t> start = s.start_address();
  if (!start) {
    app.log.write(msg::kStartTraceBeforeCheck);
    return outcome;
  }
  CheckRequest request;
  request.start = *start;
  const std::optional<CallConvention> convention = parse_convention(values.convention);
  std::string error;
  const std::optional<std::vector<CheckArgument>> arguments =
      parse_check_arguments(values.arguments, error);
  // With both fields invalid, this replaces the argument error, so the log names the convention
  // alone.
  if (!convention) error = string_format(msg::kNoCallingConvention, values.convention.c_str());
  if (!convention || !arguments) {
    log_format(app.log, msg::kCheckDidNotRun, error.c_str());
    return outcome;
  }
  request.convention = *convention;
  request.arguments = *arguments;
  std::size_t at = 0;
  while (at < values.import_results.size()) {
    const std::size_t begin = values.import_results.find_first_not_of(" \t", at);
    if (begin == std::string::npos) break;
    // The last item has no blank after it, so npos is clamped to the length: "A=1 B=2" gives 0 to
    // 3, then 4 to 7.
    const std::size_t end =
        std::min(values.import_results.find_first_of(" \t", begin), values.import_results.size());
    const auto result =
        parse_import_result(values.import_results.substr(begin, end - begin), error);
    if (!result) {
      log_format(app.log, msg::kCheckDidNotRun, error.c_str());
      return outcome;
    }
    request.import_results.push_back(*result);
    at = end;
  }

  CheckReport report;
  if (!s.check(request, report)) return outcome;
  outcome.ran = true;
  outcome.lacking = report.lacking();
  add_findings(report, outcome.findings);
  if (values.adopt) {
    Session::Adopted adopted;
    s.adopt({report}, adopted);
  }
  return outcome;
}

bool go_to_finding(AppState& app, const CheckFinding& finding) {
  std::optional<std::uint32_t> row = row_of_address(app, finding.address);
  // The site is tried only when no row holds the address itself.
  if (!row && finding.site) row = row_of_address(app, *finding.site);
  if (!row) {
    log_format(app.log, msg::kFindingOnNoLine, finding.address);
    return false;
  }
  go_to_row(app, *row);
  return true;
}

}  // namespace zentrik

// The check's report as the log shows it: what was called, how the run ended, its result, and one
// line for each thing the rip lacks and each imported function called. The words for the report's
// parts are declared with it (check_report.h) and defined here.
#pragma once

#include "base/log_sink.h"
#include "check/check_report.h"
#include "check/check_request.h"

namespace zentrik {

/// Writes the report of one run of `request` to `log`, a line each.
void write_check_report(const CheckRequest& request, const CheckReport& report, LogSink& log);

}  // namespace zentrik

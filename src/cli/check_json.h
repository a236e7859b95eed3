// `check --json`: the runs of a check, what adopting their evidence did and the summary, as one
// JSON document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "session/session.h"

namespace zentrik::cli {

/// One run: what was called and what the check found.
struct CheckRun {
  CheckRequest request;
  CheckReport report;
};

/// The document:
///   input      {file, format}
///   start      the address called
///   checks     one object per run: arguments (as given), convention, ended ("return", "cap",
///              "fault", "import"), instructions, stopped_at, fault ({kind, address, size,
///              instruction, number, text} or null), unknown_import ({name, slot} or null),
///              result ({eax, edx, st0, x87_depth, stack_removed, buffers: [{argument, bytes}]}),
///              untraced_executed (addresses), untraced_sites ([{address, site, by, times}]),
///              untraced_instructions, outside_reads and outside_writes ([{address, size, site,
///              reference, item_size, past_item}]), imports_called (names, first call order),
///              import_calls ([{name, slot, site, arguments: [{value, text}], result}]),
///              indirect_targets ([{site, target, kind}]), bytes_read, bytes_written, lacking
///   adopted    {traced: [addresses], references: [{address, choice, bytes, cut}]}, or null
///              without --adopt
///   summary    what the source still lacks, as `rip --json` gives it
///   log        the run's log
/// Addresses are 8 hex digits; counts and sizes are numbers.
std::string check_json(const Session& session, const std::string& file, std::uint32_t start,
                       const std::vector<CheckRun>& runs,
                       const std::optional<Session::Adopted>& adopted, const std::string& log);

}  // namespace zentrik::cli

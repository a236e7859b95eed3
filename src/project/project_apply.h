// Putting a project's records into the workspace of its loaded input.
#pragma once

#include <cstdint>
#include <optional>

#include "project/project_buffer.h"
#include "database/workspace.h"

namespace zentrik::project {

/// The record counts of a project's header.
struct RecordCounts {
  std::uint32_t lines = 0;
  std::uint32_t data_refs = 0;
  std::uint32_t endpoints = 0;
  bool jump_tables = false;  ///< the switch-table block follows (version 0x0202)
};

/// Checks that every stored address of the (already walked and checked) records in `buffer` maps
/// into the loaded image (lines, label references, sites and switch tables into the image, data
/// references and endpoints as the address conversions map them) and that `start_va`, when given
/// and not 0, is where a stored line starts; then puts the lines, references, data references
/// and endpoints into the workspace, and makes the line at `start_va` the start line. False,
/// with the workspace unchanged, when an address does not map, two lines start at one address or
/// two data references share one.
bool apply_records(Workspace& ws, ProjectBuffer& buffer, const RecordCounts& counts,
                   std::optional<std::uint32_t> start_va);

}  // namespace zentrik::project

// Project files: the whole working state, compressed, tied to its input by a fingerprint.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/log_sink.h"
#include "base/status.h"
#include "trace/input_loading.h"
#include "database/workspace.h"

namespace zentrik {

/// What a project stores besides the workspace.
struct ProjectInfo {
  std::string input_path;     ///< the loaded input's path
  std::string identifier;     ///< the start line's identifier row text, or empty
  std::uint32_t top_row = 0;  ///< the listing's top row
};

/// Writes the project of `ws` to `target` through a temporary file, with the command's log lines.
/// The endpoints stored are the workspace's. Fails as WriteFailed, the message the cause.
Status save_project(const Workspace& ws, const ProjectInfo& info, const std::string& target,
                    LogSink& log);

/// Asked when a project's input file is not where it was saved, with the stored path: where the
/// file is now, or an empty string.
using LocateInput = std::function<std::string(const std::string& stored_path)>;

/// What opening a project gave besides the workspace.
struct ProjectOpen {
  /// No error, or why the open failed: one of load_input's, or NotRegular, NotProject,
  /// ProjectVersion, ProjectCorrupt, InputMissing, ChecksumMismatch. Every failure but CannotOpen
  /// and NotProject of the project file itself was logged with its message.
  Status status;
  std::string input_path;  ///< the input file used (the stored path or the located one)
  bool has_identifier = false;
  std::string identifier;
  std::uint32_t top_row = 0;
  /// The project's input was loaded and freed again (its records did not fit it).
  bool freed_input = false;
};

/// Opens the project at `path` into the empty workspace: checks it, loads its input file again
/// (after `locate` when it moved) and restores the database. On failure nothing is loaded.
ProjectOpen load_project(Workspace& ws, const std::string& path, const LocateInput& locate,
                         const RawChoice& accept_raw, LogSink& log);

}  // namespace zentrik

// Loading an input file into the workspace: a PE image, or any other file as raw bytes when the
// caller allows it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/log_sink.h"
#include "database/workspace.h"

namespace zentrik {

/// Why opening an input or a project failed.
enum class OpenError : std::uint8_t {
  None,
  CannotOpen,        ///< the file cannot be opened or read
  NotRegular,        ///< a FIFO, device or folder: never read
  TooLarge,          ///< larger than any image the tool can load
  NotPe,             ///< no PE header, and raw bytes were not wanted
  BadPe,             ///< a PE header the loader cannot lay out
  NotX86,            ///< a PE image of another machine or a 64-bit one
  OutOfMemory,       ///< the image could not be allocated
  NotProject,        ///< no project file of this tool (no magic, or cut before its header ends)
  ProjectVersion,    ///< a project of another version
  ProjectCorrupt,    ///< a damaged project
  InputMissing,      ///< the project's input file is not where it was saved
  ChecksumMismatch,  ///< the project's input file is not the file it was saved with
};

/// The outcome of an open: no error, or its kind and the system's message for it (without line
/// feed; empty where the system logs nothing).
struct OpenResult {
  OpenError error = OpenError::None;
  std::string message;
  explicit operator bool() const { return error == OpenError::None; }
};

/// Asked when a file has no PE header: true loads it as raw bytes. The dialog asks the user; the
/// command line answers from its options.
using RawChoice = std::function<bool()>;

/// Reads the file at `path` into the (empty) workspace: a PE image with its sections and imports
/// and data references collected while tracing, or after `accept_raw` agrees the raw bytes with
/// file offsets as addresses. The list is prepared for the image. Every step and failure is
/// logged; a failure leaves nothing loaded.
OpenResult load_input(Workspace& ws, const std::string& path, const RawChoice& accept_raw,
                      LogSink& log);

}  // namespace zentrik

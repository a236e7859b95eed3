// Loading an input file into the workspace: a PE image, or any other file as raw bytes when the
// caller allows it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/log_sink.h"
#include "base/status.h"
#include "database/workspace.h"

namespace zentrik {

/// Asked when a file has no PE header: true loads it as raw bytes. The dialog asks the user; the
/// command line answers from its options.
using RawChoice = std::function<bool()>;

/// Reads the file at `path` into the (empty) workspace: a PE image with its sections and imports
/// and data references collected while tracing, or after `accept_raw` agrees the raw bytes with
/// file offsets as addresses. The list is prepared for the image. Every step and failure is
/// logged; a failure (CannotOpen, NotRegular, TooLarge, NotPe, BadPe, NotX86, OutOfMemory) leaves
/// nothing loaded.
Status load_input(Workspace& ws, const std::string& path, const RawChoice& accept_raw,
                  LogSink& log);

}  // namespace zentrik

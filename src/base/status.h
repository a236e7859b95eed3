// How a command failed: one kind of failure for the whole engine, and the message that goes with
// it. Every layer returns a Status, so a failure passes up unchanged from where it was found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/log_sink.h"

namespace zentrik {

/// What went wrong.
enum class ErrorKind : std::uint8_t {
  None,
  // Reading a file, and opening an input or a project.
  CannotOpen,        ///< the file cannot be opened (opening an input: or read)
  ReadFailed,        ///< the file was opened but could not be read to its end
  NotRegular,        ///< a FIFO, device or folder: never read
  TooLarge,          ///< larger than any file the tool reads
  NotPe,             ///< no PE header, and raw bytes were not wanted
  BadPe,             ///< a PE header the loader cannot lay out (cut off, no sections, SizeOfImage)
  NotX86,            ///< a PE image of another machine, or a 64-bit (PE32+) one
  OutOfMemory,       ///< the image could not be allocated
  NotProject,        ///< no project file of this tool (no magic, or cut before its header ends)
  ProjectVersion,    ///< a project of another version
  ProjectCorrupt,    ///< a damaged project
  InputMissing,      ///< the project's input file is not where it was saved
  ChecksumMismatch,  ///< the project's input file is not the file it was saved with
  // The other commands.
  NoInput,           ///< no input is loaded
  Unmapped,          ///< an address that maps to no place of the loaded image
  NotReference,      ///< no unprocessed data reference has that address
  NothingTraced,     ///< there is no line to write
  NothingToProcess,  ///< there is no data reference
  NotRoutine,        ///< no routine of the listing starts at that address
  WriteFailed,       ///< a file could not be written (an existing one is untouched)
  CheckFailed,       ///< a check could not run (the emulator, room for the call's memory)
};

/// An outcome: no error, or its kind and its message. The message is the system's text for the
/// failure without its line feed (the log line it wrote, or for a file the cause the system
/// gives); empty where nothing is said.
struct Status {
  ErrorKind kind = ErrorKind::None;
  std::string message;
  explicit operator bool() const { return kind == ErrorKind::None; }
};

/// The failure of `kind` with `message`, a text of the messages table, as message_text gives it.
inline Status failure(ErrorKind kind, std::string_view message) {
  return {kind, message_text(message)};
}

/// Logs `message` and returns it as the failure of `kind`.
inline Status log_failure(LogSink& log, ErrorKind kind, std::string_view message) {
  return {kind, log_failure(log, message)};
}

}  // namespace zentrik

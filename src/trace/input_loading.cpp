#include "trace/input_loading.h"

#include <vector>

#include "base/checksum.h"
#include "base/messages.h"
#include "base/file_io.h"
#include "image/loader.h"
#include "trace/data_ref_ops.h"

namespace zentrik {

namespace {

/// Logs the failure to read the input and returns it: a file that opened but could not be read
/// to its end fails as one that could not be opened.
Status read_failure(LogSink& log, const Status& read) {
  switch (read.kind) {
    case ErrorKind::TooLarge: return log_failure(log, ErrorKind::TooLarge, msg::kFileTooLarge);
    case ErrorKind::NotRegular:
      return log_failure(log, ErrorKind::NotRegular, msg::kNotRegularFile);
    default: return log_failure(log, ErrorKind::CannotOpen, msg::kCannotOpenFile);
  }
}

}  // namespace

Status load_input(Workspace& ws, const std::string& path, const RawChoice& accept_raw,
                  LogSink& log) {
  std::vector<std::uint8_t> file;
  if (const Status read = read_whole_file(path, file); !read) return read_failure(log, read);

  const PeHeaderCheck check = check_pe_header(file);
  if (check.not_pe == nullptr) {
    if (Status loaded = load_pe_image(ws.input, ws.addresses, file, check.header, log); !loaded) {
      return loaded;
    }
    install_pe_mode(ws);
    ws.disasm.reset(ws.input.image_size);
    ws.input.file_fingerprint = project_checksum(file);
    return {};
  }

  // The reason the file is no PE image is the failure's text when raw bytes are not wanted.
  Status not_pe = log_failure(log, ErrorKind::NotPe, check.not_pe);
  if (!accept_raw || !accept_raw()) {
    log.write(msg::kAbortedByUser);
    return not_pe;
  }
  log.write(msg::kUsingRawOffsets);
  ws.install_raw_mode();
  log.write(msg::kNotUsingDataReferences);
  if (Status loaded = load_raw_image(ws.input, ws.addresses, file, log); !loaded) return loaded;
  ws.disasm.reset(ws.input.image_size);
  ws.input.file_fingerprint = project_checksum(file);
  return {};
}

}  // namespace zentrik

#include "trace/input_loading.h"

#include <vector>

#include "base/checksum.h"
#include "base/messages.h"
#include "base/file_io.h"
#include "image/loader.h"
#include "trace/data_ref_ops.h"

namespace zentrik {

namespace {

OpenResult fail(LogSink& log, OpenError error, const char* message) {
  return {error, log_failure(log, message)};
}

OpenResult from_load(const LoadResult& result) {
  if (result) return {};
  switch (result.error) {
    case LoadError::OutOfMemory: return {OpenError::OutOfMemory, result.message};
    case LoadError::NotX86: return {OpenError::NotX86, result.message};
    default: return {OpenError::BadPe, result.message};
  }
}

}  // namespace

OpenResult load_input(Workspace& ws, const std::string& path, const RawChoice& accept_raw,
                      LogSink& log) {
  std::vector<std::uint8_t> file;
  switch (read_whole_file(path, file)) {
    case ReadStatus::Ok: break;
    case ReadStatus::TooLarge:
      return fail(log, OpenError::TooLarge, msg::kFileTooLarge);
    case ReadStatus::NotRegular:
      return fail(log, OpenError::NotRegular, msg::kNotRegularFile);
    case ReadStatus::CannotOpen:
    case ReadStatus::ReadError: return fail(log, OpenError::CannotOpen, msg::kCannotOpenFile);
  }

  const PeHeaderCheck check = check_pe_header(file);
  if (check.not_pe == nullptr) {
    const LoadResult loaded = load_pe_image(ws.input, ws.addresses, file, check.header, log);
    if (!loaded) return from_load(loaded);
    install_pe_mode(ws);
    ws.disasm.reset(ws.input.image_size);
    ws.input.file_fingerprint = project_checksum(file);
    return {};
  }

  // The reason the file is no PE image is the failure's text when raw bytes are not wanted.
  std::string reason = log_failure(log, check.not_pe);
  if (!accept_raw || !accept_raw()) {
    log.write(msg::kAbortedByUser);
    return {OpenError::NotPe, std::move(reason)};
  }
  log.write(msg::kUsingRawOffsets);
  ws.install_raw_mode();
  log.write(msg::kNotUsingDataReferences);
  const LoadResult loaded = load_raw_image(ws.input, ws.addresses, file, log);
  if (!loaded) return from_load(loaded);
  ws.disasm.reset(ws.input.image_size);
  ws.input.file_fingerprint = project_checksum(file);
  return {};
}

}  // namespace zentrik

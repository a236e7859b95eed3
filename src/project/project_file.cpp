#include "project/project_file.h"

#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "base/messages.h"
#include "base/atomic_file.h"
#include "base/file_io.h"
#include "base/le.h"
#include "image/loader.h"
#include "base/checksum.h"
#include "project/project_apply.h"
#include "project/project_buffer.h"
#include "project/project_format.h"

namespace zentrik {

using namespace project;

namespace {

void write32(ProjectBuffer& buffer, std::uint32_t v) {
  std::uint8_t bytes[4];
  store32(bytes, v);
  buffer_write(buffer, bytes, 4);
}

}  // namespace

Status save_project(const Workspace& ws, const ProjectInfo& info, const std::string& target,
                    LogSink& log) {
  ProjectBuffer buffer;
  buffer_init(buffer);
  std::array<std::uint8_t, kHeaderSize> header{};
  std::memcpy(header.data(), "QOVA", 4);
  // Tables need the newer version; a project without them stays readable by older builds.
  const std::uint16_t version = ws.jump_tables.empty() ? kVersion : kVersionJumpTables;
  header[4] = version & 0xFF;
  header[5] = version >> 8;
  store32(&header[kTopRowOffset], info.top_row);

  std::string input = info.input_path;
  if (input.size() > kInputFileSize - 1) {
    log.write(msg::kInputPathCut);
    input.resize(kInputFileSize - 1);
  }
  std::memcpy(&header[kInputFileOffset], input.data(), input.size());

  // The fingerprint of the bytes the image was loaded from, not of the file as it is now: a file
  // changed since must not vouch for a project made from other bytes.
  if (!ws.input.loaded()) {
    log.write(msg::kNoChecksum);
  } else {
    const auto& fingerprint = ws.input.file_fingerprint;
    std::memcpy(&header[kFingerprintOffset], fingerprint.data(), fingerprint.size());
    header[6] |= kFlagFingerprint;
  }

  AtomicFile file;
  if (Status opened = file.open(target); !opened) {
    log_format(log, msg::kCannotCreateFile, target.c_str(), opened.message.c_str());
    buffer_free(buffer);
    return opened;
  }

  // The records are counted first, so that the buffer is allocated once for all of them.
  std::uint64_t record_bytes = 0;
  for (LineId id = 0; id < ws.disasm.line_count(); ++id) {
    record_bytes += kLineRecord + kRefRecord * std::uint64_t{ws.disasm.line(id).ref_count};
  }
  for (const DataRef& ref : ws.data_refs.refs()) {
    record_bytes += kDataRefRecord + kSiteRecord * std::uint64_t{ref.sites.size()};
  }
  // The endpoints and switch tables too: a few bytes beyond the reserve would double the buffer.
  record_bytes += 4 * std::uint64_t{ws.endpoints.addresses.size()};
  if (!ws.jump_tables.empty()) {
    record_bytes += 4 + kJumpTableRecord * std::uint64_t{ws.jump_tables.tables().size()};
  }
  if (record_bytes < UINT32_MAX) buffer_reserve(buffer, static_cast<std::uint32_t>(record_bytes));

  std::uint32_t line_count = 0;
  ws.disasm.for_each_line([&](LineId id) {
    const DisasmLine& line = ws.disasm.line(id);
    std::uint8_t record[kLineRecord] = {};
    store32(record, line.ref_count);
    store32(record + 4, ws.position_to_va(line.address));
    record[8] = line.length;
    const LineText text = ws.disasm.text(id);
    std::memcpy(record + 9, text.view().data(), text.size());
    buffer_write(buffer, record, kLineRecord);
    ws.disasm.for_each_ref(id, [&](const LabelRef& ref) {
      std::uint8_t bytes[kRefRecord];
      store32(bytes, ws.position_to_va(ref.target));
      store32(bytes + 4, ws.position_to_va(ref.referrer));
      bytes[8] = ref.kind;
      buffer_write(buffer, bytes, kRefRecord);
    });
    ++line_count;
  });

  const std::string& identifier = info.identifier;
  if (!identifier.empty()) {
    header[6] |= kFlagIdentifier;
    std::memcpy(&header[kIdentifierOffset], identifier.data(), identifier.size());
  }
  // The start line is stored with or without an identifier: one typed after reopening stands
  // above the same line.
  if (ws.disasm.trace_start_line != kNoLine) {
    store32(&header[kStartVaOffset],
            ws.position_to_va(ws.disasm.line(ws.disasm.trace_start_line).address));
  }

  std::uint32_t data_ref_count = 0;
  for (const DataRef& ref : ws.data_refs.refs()) {
    std::uint8_t record[kDataRefRecord];
    store32(record, static_cast<std::uint32_t>(ref.sites.size()));
    store32(record + 4, ref.flags);
    store32(record + 8, ref.va);
    store32(record + 12, ref.cursor);
    buffer_write(buffer, record, kDataRefRecord);
    for (const DataRefSite& site : ref.sites) {
      std::uint8_t bytes[kSiteRecord];
      store32(bytes, static_cast<std::uint32_t>(site.row));
      store32(bytes + 4, ws.position_to_va(site.position));
      bytes[8] = site.bound != 0 ? 1 : 0;
      buffer_write(buffer, bytes, kSiteRecord);
    }
    ++data_ref_count;
  }

  for (std::uint32_t address : ws.endpoints.addresses) write32(buffer, address);
  if (!ws.jump_tables.empty()) {
    write32(buffer, static_cast<std::uint32_t>(ws.jump_tables.tables().size()));
    for (const JumpTable& table : ws.jump_tables.tables()) {
      write32(buffer, ws.position_to_va(table.site));
      write32(buffer, ws.position_to_va(table.table));
      write32(buffer, static_cast<std::uint32_t>(table.targets.size()));
      write32(buffer, table.index_table ? ws.position_to_va(*table.index_table) : 0);
      write32(buffer, static_cast<std::uint32_t>(table.index.size()));
      write32(buffer, table.bound_guessed ? kJumpTableGuessed : 0);
    }
  }
  store32(&header[kLineCountOffset], line_count);
  store32(&header[kDataRefCountOffset], data_ref_count);
  store32(&header[kEndpointCountOffset], static_cast<std::uint32_t>(ws.endpoints.addresses.size()));

  log.write(msg::kCompressingProject);
  compress_buffer(buffer);
  header[6] |= kFlagCompressed;

  log.write(msg::kWritingProject);
  file.write(header.data(), header.size());
  file.write(buffer.data.data(), buffer.size);
  buffer_free(buffer);
  if (Status written = file.commit(); !written) {
    log_format(log, msg::kCannotWriteFile, target.c_str(), written.message.c_str());
    return written;
  }
  log.write(msg::kDone);
  return {};
}

ProjectOpen load_project(Workspace& ws, const std::string& path, const LocateInput& locate,
                         const RawChoice& accept_raw, LogSink& log) {
  ProjectOpen out;
  const auto fail = [&out, &log](ErrorKind kind, const char* message, bool logged) {
    out.status = logged ? log_failure(log, kind, message) : failure(kind, message);
    return out;
  };
  std::vector<std::uint8_t> file;
  if (const Status read = read_whole_file(path, file); !read) {
    if (read.kind == ErrorKind::NotRegular) {
      return fail(ErrorKind::NotRegular, msg::kNotRegularFile, true);
    }
    return fail(ErrorKind::CannotOpen, msg::kCannotOpenFile, false);
  }
  if (file.size() < kHeaderSize || std::memcmp(file.data(), "QOVA", 4) != 0) {
    return fail(ErrorKind::NotProject, msg::kNotProject, false);
  }
  const std::uint8_t* header = file.data();
  const std::uint16_t version = static_cast<std::uint16_t>(header[4] | (header[5] << 8));
  if (version != kVersion && version != kVersionJumpTables) {
    return fail(ErrorKind::ProjectVersion, msg::kProjectVersion, true);
  }
  const std::uint8_t flags = header[6];
  const auto stored_input = field_text(header + kInputFileOffset, kInputFileSize);
  const auto stored_identifier = field_text(header + kIdentifierOffset, kIdentifierSize);
  if (!stored_input || !stored_identifier) {
    return fail(ErrorKind::ProjectCorrupt, msg::kCorruptFile, true);
  }
  const std::uint32_t start_va = load32(header + kStartVaOffset);
  out.top_row = load32(header + kTopRowOffset);
  const RecordCounts counts{load32(header + kLineCountOffset), load32(header + kDataRefCountOffset),
                            load32(header + kEndpointCountOffset), version == kVersionJumpTables};

  std::string input = *stored_input;
  // A stored path that names a FIFO or a device is refused as it stands: a project from
  // elsewhere chooses that path, and asking where the file "moved" would not help.
  if (is_non_regular_file(input)) {
    out.input_path = input;
    return fail(ErrorKind::NotRegular, msg::kNotRegularFile, true);
  }
  if (!file_is_readable(input)) {
    input = locate ? locate(input) : std::string();
    if (input.size() > kInputFileSize - 1) input.resize(kInputFileSize - 1);
  }
  out.input_path = input;
  if (is_project_path(input)) return fail(ErrorKind::ProjectCorrupt, msg::kCorruptFile, true);

  std::vector<std::uint8_t> input_bytes;
  if (const Status read = read_whole_file(input, input_bytes); !read) {
    if (read.kind == ErrorKind::NotRegular) {
      return fail(ErrorKind::NotRegular, msg::kNotRegularFile, true);
    }
    return fail(ErrorKind::InputMissing, msg::kProjectInputMissing, true);
  }
  const auto fingerprint = project_checksum(input_bytes);
  input_bytes = {};
  std::array<std::uint8_t, 16> stored_fingerprint{};
  std::memcpy(stored_fingerprint.data(), header + kFingerprintOffset, stored_fingerprint.size());
  if ((flags & kFlagFingerprint) == 0 || fingerprint != stored_fingerprint) {
    return fail(ErrorKind::ChecksumMismatch, msg::kChecksumMismatch, true);
  }

  // The records are read and checked before the input is loaded, so that a damaged project
  // costs nothing and changes nothing.
  // A compressed block is expanded straight from the file's bytes.
  ProjectBuffer buffer;
  buffer_init(buffer);
  const auto data = std::span<const std::uint8_t>(file).subspan(kHeaderSize);
  if ((flags & kFlagCompressed) == 0) {
    buffer_reserve(buffer, static_cast<std::uint32_t>(data.size()));
    buffer_write(buffer, data.data(), static_cast<std::uint32_t>(data.size()));
  } else if (!expand_into_buffer(buffer, data)) {
    return fail(ErrorKind::ProjectCorrupt, msg::kCorruptFile, true);
  }
  file = {};
  if (!walk_records(buffer, counts.lines, counts.data_refs, counts.endpoints, counts.jump_tables,
                    AcceptRecords{})) {
    return fail(ErrorKind::ProjectCorrupt, msg::kCorruptFile, true);
  }

  out.status = load_input(ws, input, accept_raw, log);
  if (!out.status) return out;
  // The file may have changed between the two reads: the bytes loaded are the ones that count.
  if (ws.input.file_fingerprint != stored_fingerprint) {
    ws.reset();
    out.freed_input = true;
    return fail(ErrorKind::ChecksumMismatch, msg::kChecksumMismatch, true);
  }
  const bool has_identifier = (flags & kFlagIdentifier) != 0;
  // A file written without an identifier may hold 0 for "no start line"; any other address, or
  // any address beside an identifier, names the start line.
  const bool has_start = has_identifier || start_va != 0;
  if (!apply_records(ws, buffer, counts,
                     has_start ? std::optional<std::uint32_t>(start_va) : std::nullopt)) {
    // Nothing of the project stays; the input it loaded goes with it. The caller says so in
    // the log unless it freed an input for this open already.
    ws.reset();
    out.freed_input = true;
    return fail(ErrorKind::ProjectCorrupt, msg::kCorruptFile, true);
  }
  buffer_free(buffer);
  out.has_identifier = has_identifier;
  out.identifier = *stored_identifier;
  return out;
}

}  // namespace zentrik

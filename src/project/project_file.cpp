#include "project/project_file.h"

#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "image/file_io.h"
#include "image/loader.h"
#include "output/atomic_file.h"
#include "project/checksum.h"
#include "project/project_buffer.h"
#include "trace/tracer.h"
#include "ui/control_ids.h"
#include "ui/data_ref_panel.h"
#include "ui/file_view.h"
#include "ui/message_log.h"
#include "ui/open_reset.h"

namespace zentrik {

// A project file, every number little-endian:
//
//   offset size  field
//      0     4   magic            "QOVA"
//      4     2   version          0x0201
//      6     1   flags            1: data compressed, 2: identifier stored, 4: fingerprint stored
//      7   260   input_file       path of the input file, NUL-terminated, rest zero
//    267     1   (zero)
//    268    16   fingerprint      project_checksum of the input file's bytes
//    284    80   identifier       NUL-terminated, rest zero
//    364     4   start_va         address of the start line, or 0
//    368     4   top_row          the listing's top row when saved
//    372     4   line_count
//    376     4   data_ref_count
//    380     4   endpoint_count
//    384   ...   project data     a compressed block when flag 1 is set, else plain
//
// The project data holds, in this order: per line an 89-byte record (reference count, address,
// length, 80-byte text) followed by its 9-byte label references (target, referrer, kind); per
// data reference a 16-byte record (site count, flags, va, cursor) followed by its 9-byte sites
// (row, address, bound); per endpoint its 4-byte address. Positions are stored as addresses and
// turned back into positions only after the input file was found unchanged.
//
// Reading trusts nothing: the magic and version are checked first; the input file must be found
// with the stored fingerprint; the data is expanded by a reader that checks its block; every
// count is checked against the bytes left before anything is reserved for it; every text must
// end with its NUL inside its field and be a line of the listing; every stored address must map
// into the image. Only a project that passes every check is applied; otherwise the database
// stays empty.

namespace {

constexpr std::size_t kHeaderSize = 384;
constexpr std::uint16_t kVersion = 0x0201;
constexpr std::uint8_t kFlagCompressed = 1;
constexpr std::uint8_t kFlagIdentifier = 2;
constexpr std::uint8_t kFlagFingerprint = 4;
constexpr std::size_t kInputFileOffset = 7;
constexpr std::size_t kInputFileSize = 260;
constexpr std::size_t kFingerprintOffset = 268;
constexpr std::size_t kIdentifierOffset = 284;
constexpr std::size_t kIdentifierSize = 80;
constexpr std::size_t kLineRecord = 89;
constexpr std::size_t kRefRecord = 9;
constexpr std::size_t kDataRefRecord = 16;
constexpr std::size_t kSiteRecord = 9;

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

void write32(ProjectBuffer& buffer, std::uint32_t v) {
  std::uint8_t bytes[4];
  put32(bytes, v);
  buffer_write(buffer, bytes, 4);
}

/// A NUL-terminated text inside a fixed field, or nothing when the field holds no NUL.
std::optional<std::string_view> field_view(const std::uint8_t* field, std::size_t size) {
  const void* nul = std::memchr(field, 0, size);
  if (nul == nullptr) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(field),
                          static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - field));
}

std::optional<std::string> field_text(const std::uint8_t* field, std::size_t size) {
  const auto text = field_view(field, size);
  if (!text) return std::nullopt;
  return std::string(*text);
}

/// A line text as the tool writes them: one row ending in its line feed.
bool is_line_text(std::string_view text) {
  if (text.empty() || text.back() != '\n') return false;
  return text.find_first_of("\r\n") == text.size() - 1;
}

/// Walks the counted records in the buffer, checking each, and hands them to `visit`: line,
/// ref (of the line before), data_ref, site (of the data reference before) and endpoint, each
/// returning false to stop. False when the data cannot hold what the counts say, a record is not
/// one this tool writes, or `visit` stopped. Walking again from the start sees the same records,
/// so the records are checked, then checked against the image, then applied, straight from the
/// project data.
template <class Visitor>
bool walk_records(ProjectBuffer& buffer, std::uint32_t line_count, std::uint32_t data_ref_count,
                  std::uint32_t endpoint_count, Visitor&& visit) {
  buffer.cursor = 0;
  const auto left = [&buffer] { return std::uint64_t{buffer.size} - buffer.cursor; };
  if (std::uint64_t{line_count} * kLineRecord > left()) return false;
  for (std::uint32_t i = 0; i < line_count; ++i) {
    std::uint8_t record[kLineRecord];
    if (!buffer_read(buffer, record, kLineRecord)) return false;
    const std::uint32_t ref_count = get32(record);
    const std::uint8_t length = record[8];
    const auto text = field_view(record + 9, 80);
    if (!text || !is_line_text(*text)) return false;
    if (length == 0 || length > kMaxInstructionLength) return false;
    if (std::uint64_t{ref_count} * kRefRecord > left()) return false;
    if (!visit.line(get32(record + 4), length, *text)) return false;
    for (std::uint32_t r = 0; r < ref_count; ++r) {
      std::uint8_t ref[kRefRecord];
      if (!buffer_read(buffer, ref, kRefRecord)) return false;
      const std::uint8_t kind = ref[8];
      if (kind != RefCall && kind != RefCondJump && kind != RefJump && kind != RefDataCode &&
          kind != RefLoop) {
        return false;
      }
      if (!visit.ref(get32(ref), get32(ref + 4), kind)) return false;
    }
  }
  if (std::uint64_t{data_ref_count} * kDataRefRecord > left()) return false;
  for (std::uint32_t i = 0; i < data_ref_count; ++i) {
    std::uint8_t record[kDataRefRecord];
    if (!buffer_read(buffer, record, kDataRefRecord)) return false;
    const std::uint32_t site_count = get32(record);
    // Every reference has at least one site: the panel shows one of them.
    if (site_count == 0 || std::uint64_t{site_count} * kSiteRecord > left()) return false;
    if (!visit.data_ref(get32(record + 4), get32(record + 8), get32(record + 12), site_count)) {
      return false;
    }
    for (std::uint32_t k = 0; k < site_count; ++k) {
      std::uint8_t site[kSiteRecord];
      if (!buffer_read(buffer, site, kSiteRecord)) return false;
      if (!visit.site(static_cast<std::int32_t>(get32(site)), get32(site + 4), site[8])) {
        return false;
      }
    }
  }
  if (std::uint64_t{endpoint_count} * 4 > left()) return false;
  for (std::uint32_t i = 0; i < endpoint_count; ++i) {
    std::uint8_t bytes[4];
    if (!buffer_read(buffer, bytes, 4)) return false;
    if (!visit.endpoint(get32(bytes))) return false;
  }
  return true;
}

/// Accepts every record: the walk's own checks are the whole test.
struct AcceptRecords {
  bool line(std::uint32_t, std::uint8_t, std::string_view) { return true; }
  bool ref(std::uint32_t, std::uint32_t, std::uint8_t) { return true; }
  bool data_ref(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return true; }
  bool site(std::int32_t, std::uint32_t, std::uint8_t) { return true; }
  bool endpoint(std::uint32_t) { return true; }
};

/// The position a stored address was made from, when it lies inside the loaded image. Lines and
/// sites are stored through position_to_va, so this is its inverse: traced code may lie outside
/// every section (in the headers' page, or between sections), where va_to_position would refuse
/// what was saved.
std::optional<Position> mapped(const Workspace& ws, std::uint32_t address) {
  const Position p =
      ws.addresses.mode() == AddressMode::PE ? address - ws.input.image_base : address;
  if (p >= ws.input.image_size) return std::nullopt;
  return p;
}

/// Accepts the records whose every stored address maps into the loaded image.
struct RecordsMap {
  const Workspace& ws;
  /// Where the lines start. A trace never decodes a position twice, so no two lines start at one
  /// address; a file that says otherwise is damaged (and such lines would make every lookup, and
  /// every line added, walk all the others).
  std::unordered_set<Position> starts;
  bool line(std::uint32_t address, std::uint8_t length, std::string_view) {
    const auto p = mapped(ws, address);
    return p && std::uint64_t{*p} + length <= ws.input.image_size && starts.insert(*p).second;
  }
  bool ref(std::uint32_t target, std::uint32_t referrer, std::uint8_t) {
    return mapped(ws, target) && mapped(ws, referrer);
  }
  bool data_ref(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return true; }
  bool site(std::int32_t, std::uint32_t address, std::uint8_t) {
    return mapped(ws, address).has_value();
  }
  bool endpoint(std::uint32_t) { return true; }
};

/// Puts the records into the database (every address known to map).
struct ApplyRecords {
  AppState& app;
  LineId line_id = kNoLine;
  DataRef* data_ref_record = nullptr;

  bool line(std::uint32_t address, std::uint8_t length, std::string_view text) {
    line_id = app.ws.disasm.append_line(*mapped(app.ws, address));
    app.ws.disasm.set_decoded(line_id, length, text);
    return true;
  }
  bool ref(std::uint32_t target, std::uint32_t referrer, std::uint8_t kind) {
    app.ws.disasm.append_ref_to_line(line_id, *mapped(app.ws, target), *mapped(app.ws, referrer),
                                     kind);
    return true;
  }
  bool data_ref(std::uint32_t flags, std::uint32_t va, std::uint32_t cursor,
                std::uint32_t site_count) {
    data_ref_record = &app.ws.data_refs.append(flags, va, cursor);
    data_ref_record->sites.reserve(site_count);
    return true;
  }
  bool site(std::int32_t row, std::uint32_t address, std::uint8_t bound) {
    data_ref_record->sites.push_back({row, *mapped(app.ws, address), bound != 0 ? 1u : 0u});
    return true;
  }
  bool endpoint(std::uint32_t address) {
    endpoints.push_back(string_format("%08X", address));
    return true;
  }
  /// The Endpoints list box's items, filled in one go after the walk.
  std::vector<std::string> endpoints;
};

/// Checks that every stored address maps, then puts the records into the database.
bool apply_records(AppState& app, ProjectBuffer& buffer, std::uint32_t line_count,
                   std::uint32_t data_ref_count, std::uint32_t endpoint_count, bool has_identifier,
                   const std::string& identifier, std::uint32_t start_va) {
  Workspace& ws = app.ws;
  if (!walk_records(buffer, line_count, data_ref_count, endpoint_count, RecordsMap{ws, {}})) {
    return false;
  }
  ApplyRecords apply{app, kNoLine, nullptr, {}};
  walk_records(buffer, line_count, data_ref_count, endpoint_count, apply);
  if (has_identifier) {
    app.port.set_text(IDC_IDENTIFIER, identifier);
    const auto start = mapped(ws, start_va);
    ws.disasm.trace_start_line = kNoLine;
    if (start) {
      ws.disasm.for_each_line([&](LineId id) {
        if (ws.disasm.trace_start_line == kNoLine && ws.disasm.line(id).address == *start) {
          ws.disasm.trace_start_line = id;
        }
      });
    }
  }
  // All at once: the list box sorts them once instead of inserting each in order.
  app.port.list_fill(IDC_ENDPOINTS, std::move(apply.endpoints));
  return true;
}

/// The file name part of a stored path, after its last backslash, colon or slash.
std::string file_name_part(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\:/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

int refuse_corrupt(AppState& app) {
  log_message(app.port, "Error: Corrupt file.\n");
  return 0;
}

}  // namespace

void save_project(AppState& app) {
  Workspace& ws = app.ws;
  if (!app.input_loaded) {
    log_message(app.port, "Nothing to save!\n");
    return;
  }
  const std::string target =
      app.port.choose_save_file(save_file_dialog("Zentrik Project-file", "*.QOV", "QOV"));
  if (target.empty()) return;

  ProjectBuffer buffer;
  buffer_init(buffer);
  std::array<std::uint8_t, kHeaderSize> header{};
  std::memcpy(header.data(), "QOVA", 4);
  header[4] = kVersion & 0xFF;
  header[5] = kVersion >> 8;
  put32(&header[368], ws.view.view_top_row);

  std::string input = app.port.get_text(IDC_INPUT_FILE);
  if (input.size() > kInputFileSize - 1) {
    log_message(app.port,
                "Warning: The input file's path is longer than 259 characters and is stored cut; "
                "opening the project will ask where the file is.\n");
    input.resize(kInputFileSize - 1);
  }
  std::memcpy(&header[kInputFileOffset], input.data(), input.size());

  std::vector<std::uint8_t> input_bytes;
  if (read_whole_file(input, input_bytes) != ReadStatus::Ok) {
    log_message(app.port, "ERROR: Could not create file checksum.\n");
  } else {
    const auto fingerprint = project_checksum(input_bytes);
    std::memcpy(&header[kFingerprintOffset], fingerprint.data(), fingerprint.size());
    header[6] |= kFlagFingerprint;
  }
  input_bytes = {};

  AtomicFile file;
  if (!file.open(target)) {
    log_message(app.port, "Unable to create file.\n");
    buffer_free(buffer);
    return;
  }

  // The records are counted first, so that the buffer is allocated once for all of them.
  std::uint64_t record_bytes = 0;
  for (LineId id = 0; id < ws.disasm.line_count(); ++id) {
    record_bytes += kLineRecord + kRefRecord * std::uint64_t{ws.disasm.line(id).ref_count};
  }
  for (const DataRef& ref : ws.data_refs.refs()) {
    record_bytes += kDataRefRecord + kSiteRecord * std::uint64_t{ref.sites.size()};
  }
  if (record_bytes < UINT32_MAX) buffer_reserve(buffer, static_cast<std::uint32_t>(record_bytes));

  std::uint32_t line_count = 0;
  ws.disasm.for_each_line([&](LineId id) {
    const DisasmLine& line = ws.disasm.line(id);
    std::uint8_t record[kLineRecord] = {};
    put32(record, line.ref_count);
    put32(record + 4, ws.position_to_va(line.address));
    record[8] = line.length;
    const LineText text = ws.disasm.text(id);
    std::memcpy(record + 9, text.view().data(), text.size());
    buffer_write(buffer, record, kLineRecord);
    ws.disasm.for_each_ref(id, [&](const LabelRef& ref) {
      std::uint8_t bytes[kRefRecord];
      put32(bytes, ws.position_to_va(ref.target));
      put32(bytes + 4, ws.position_to_va(ref.referrer));
      bytes[8] = ref.kind;
      buffer_write(buffer, bytes, kRefRecord);
    });
    ++line_count;
  });

  const std::string identifier = identifier_text(app.port);
  if (!identifier.empty()) {
    header[6] |= kFlagIdentifier;
    std::memcpy(&header[kIdentifierOffset], identifier.data(), identifier.size());
    if (ws.disasm.trace_start_line != kNoLine) {
      put32(&header[364], ws.position_to_va(ws.disasm.line(ws.disasm.trace_start_line).address));
    }
  }

  std::uint32_t data_ref_count = 0;
  for (const DataRef& ref : ws.data_refs.refs()) {
    std::uint8_t record[kDataRefRecord];
    put32(record, static_cast<std::uint32_t>(ref.sites.size()));
    put32(record + 4, ref.flags);
    put32(record + 8, ref.va);
    put32(record + 12, ref.cursor);
    buffer_write(buffer, record, kDataRefRecord);
    for (const DataRefSite& site : ref.sites) {
      std::uint8_t bytes[kSiteRecord];
      put32(bytes, static_cast<std::uint32_t>(site.row));
      put32(bytes + 4, ws.position_to_va(site.position));
      bytes[8] = site.bound != 0 ? 1 : 0;
      buffer_write(buffer, bytes, kSiteRecord);
    }
    ++data_ref_count;
  }

  load_endpoints(ws, app.port);
  for (std::uint32_t address : ws.endpoints.addresses) write32(buffer, address);
  put32(&header[372], line_count);
  put32(&header[376], data_ref_count);
  put32(&header[380], static_cast<std::uint32_t>(ws.endpoints.addresses.size()));

  log_message(app.port, "Compressing project.\n");
  app.port.repaint(IDC_LOG);
  compress_buffer(buffer);
  header[6] |= kFlagCompressed;

  log_message(app.port, "Writing projectfile.\n");
  file.write(header.data(), header.size());
  file.write(buffer.data.data(), buffer.size);
  buffer_free(buffer);
  if (!file.commit()) {
    log_format(app.port, "Couldn't write file: %s.\n", file.error().c_str());
    return;
  }
  log_message(app.port, "Done.\n");
}

int load_project(AppState& app, const std::string& path) {
  std::vector<std::uint8_t> file;
  if (read_whole_file(path, file) != ReadStatus::Ok) return 0;
  if (file.size() < kHeaderSize) return 0;
  const std::uint8_t* header = file.data();
  if (std::memcmp(header, "QOVA", 4) != 0) return 0;
  if ((header[4] | (header[5] << 8)) != kVersion) {
    log_message(app.port,
                "Error: This project-file is created with another version of Orlex Zentrik.\n");
    return 0;
  }
  const std::uint8_t flags = header[6];
  const auto stored_input = field_text(header + kInputFileOffset, kInputFileSize);
  const auto stored_identifier = field_text(header + kIdentifierOffset, kIdentifierSize);
  if (!stored_input || !stored_identifier) return refuse_corrupt(app);
  const std::uint32_t start_va = get32(header + 364);
  const std::uint32_t top_row = get32(header + 368);
  const std::uint32_t line_count = get32(header + 372);
  const std::uint32_t data_ref_count = get32(header + 376);
  const std::uint32_t endpoint_count = get32(header + 380);

  std::string input = *stored_input;
  if (!file_is_readable(input)) {
    const std::string name = file_name_part(input);
    FileDialogSpec spec;
    spec.title = "Locate " + name + ":";
    spec.filters = {{name, name}};
    spec.default_extension = "exe";
    spec.must_exist = true;
    input = app.port.choose_open_file(spec);
    if (input.size() > kInputFileSize - 1) input.resize(kInputFileSize - 1);
  }
  app.port.set_text(IDC_INPUT_FILE, input);
  if (is_project_path(input)) return refuse_corrupt(app);

  std::vector<std::uint8_t> input_bytes;
  if (read_whole_file(input, input_bytes) != ReadStatus::Ok) {
    log_message(app.port, "Error: Unable to open file.\n");
    return 0;
  }
  const auto fingerprint = project_checksum(input_bytes);
  input_bytes = {};
  if ((flags & kFlagFingerprint) == 0 ||
      std::memcmp(fingerprint.data(), header + kFingerprintOffset, fingerprint.size()) != 0) {
    log_message(app.port, "Error: Checksum mismatch.\n");
    return 0;
  }

  // The records are read and checked before the input is loaded, so that a damaged project
  // costs nothing and changes nothing.
  ProjectBuffer buffer;
  buffer_init(buffer);
  buffer_reserve(buffer, static_cast<std::uint32_t>(file.size() - kHeaderSize));
  buffer_write(buffer, file.data() + kHeaderSize, static_cast<std::uint32_t>(file.size() - kHeaderSize));
  file = {};
  if ((flags & kFlagCompressed) != 0 && !expand_buffer(buffer)) return refuse_corrupt(app);
  if (!walk_records(buffer, line_count, data_ref_count, endpoint_count, AcceptRecords{})) {
    return refuse_corrupt(app);
  }

  if (load_input(app, input) == 0) return 0;
  const bool has_identifier = (flags & kFlagIdentifier) != 0;
  if (!apply_records(app, buffer, line_count, data_ref_count, endpoint_count, has_identifier,
                     *stored_identifier, start_va)) {
    log_message(app.port, "Error: Corrupt file.\n");
    reset_database(app);
    return 0;
  }
  buffer_free(buffer);
  rebuild_file_view(app);
  show_from_row(app, top_row);
  fill_data_ref_list(app);
  return 1;
}

}  // namespace zentrik

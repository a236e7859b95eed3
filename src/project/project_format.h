// The project file's format: its header and the records of its project data.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/le.h"
#include "decoder/control_transfer.h"
#include "decoder/decoder.h"
#include "project/project_buffer.h"

namespace zentrik::project {

// A project file, every number little-endian:
//
//   offset size  field
//      0     4   magic            "QOVA"
//      4     2   version          0x0201, or 0x0202 when switch tables follow the endpoints
//      6     1   flags            1: data compressed, 2: identifier stored, 4: fingerprint stored
//      7   260   input_file       path of the input file, NUL-terminated, rest zero
//    267     1   (zero)
//    268    16   fingerprint      project_checksum of the input file's bytes
//    284    80   identifier       NUL-terminated, rest zero
//    364     4   start_va         address of the start line (the latest trace's start), or 0
//    368     4   top_row          the listing's top row when saved
//    372     4   line_count
//    376     4   data_ref_count
//    380     4   endpoint_count
//    384   ...   project data     a compressed block when flag 1 is set, else plain
//
// The project data holds, in this order: per line an 89-byte record (reference count, address,
// length, 80-byte text) followed by its 9-byte label references (target, referrer, kind); per
// data reference a 16-byte record (site count, flags, va, cursor) followed by its 9-byte sites
// (row, address, bound); per endpoint its 4-byte address. Version 0x0202 goes on with the switch
// tables the traces found: their count (4 bytes), then per table a 24-byte record (address of
// the jump, address of the dword table, its entry count, address of the byte index table and its
// entry count, both 0 for a one-level table, and flags: 1 when the size was guessed). The entries
// themselves are read back from the input, which the fingerprint shows unchanged. A project
// without tables is written as version 0x0201, byte for byte as before tables existed, and files
// of either version are read. Positions are stored as addresses and turned back into positions
// only after the input file was found unchanged.
//
// Reading trusts nothing: the magic and version are checked first; the input file must be found
// with the stored fingerprint; the data is expanded by a reader that checks its block; every
// count is checked against the bytes left before anything is reserved for it; every text must
// end with its NUL inside its field and be a line of the listing; every stored address must map
// into the image. Only a project that passes every check is applied; otherwise the database
// stays empty.

inline constexpr std::size_t kHeaderSize = 384;
inline constexpr std::uint16_t kVersion = 0x0201;
/// The version of a project with switch tables.
inline constexpr std::uint16_t kVersionJumpTables = 0x0202;
inline constexpr std::size_t kJumpTableRecord = 24;
inline constexpr std::uint32_t kJumpTableGuessed = 1;
inline constexpr std::uint8_t kFlagCompressed = 1;
inline constexpr std::uint8_t kFlagIdentifier = 2;
inline constexpr std::uint8_t kFlagFingerprint = 4;
inline constexpr std::size_t kInputFileOffset = 7;
inline constexpr std::size_t kInputFileSize = 260;
inline constexpr std::size_t kFingerprintOffset = 268;
inline constexpr std::size_t kIdentifierOffset = 284;
inline constexpr std::size_t kIdentifierSize = 80;
inline constexpr std::size_t kLineRecord = 89;
inline constexpr std::size_t kRefRecord = 9;
inline constexpr std::size_t kDataRefRecord = 16;
inline constexpr std::size_t kSiteRecord = 9;

/// Header fields after the input path, fingerprint and identifier.
inline constexpr std::size_t kStartVaOffset = 364;
inline constexpr std::size_t kTopRowOffset = 368;
inline constexpr std::size_t kLineCountOffset = 372;
inline constexpr std::size_t kDataRefCountOffset = 376;
inline constexpr std::size_t kEndpointCountOffset = 380;

/// A NUL-terminated text inside a fixed field, or nothing when the field holds no NUL.
inline std::optional<std::string_view> field_view(const std::uint8_t* field, std::size_t size) {
  const void* nul = std::memchr(field, 0, size);
  if (nul == nullptr) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(field),
                          static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - field));
}

inline std::optional<std::string> field_text(const std::uint8_t* field, std::size_t size) {
  const auto text = field_view(field, size);
  if (!text) return std::nullopt;
  return std::string(*text);
}

/// A line text: one row, ending in its line feed as the tool writes them. Another writer may
/// leave the line feed out (a rewritten text cut to 79 characters); such a text is one row all
/// the same, and the listing and the writers end its row.
inline bool is_line_text(std::string_view text) {
  if (text.empty()) return false;
  // One pass over the text: find_first_of with a set looks the set up again for every character,
  // which the three walks over a large project's lines would pay millions of times.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') return i == text.size() - 1 && text[i] == '\n';
  }
  return true;
}

/// One stored switch table.
struct StoredJumpTable {
  std::uint32_t site = 0;
  std::uint32_t table = 0;
  std::uint32_t entry_count = 0;
  std::uint32_t index_table = 0;
  std::uint32_t index_count = 0;
  std::uint32_t flags = 0;
};

/// Walks the counted records in the buffer, checking each, and hands them to `visit`: line,
/// ref (of the line before), data_ref, site (of the data reference before), endpoint and, with
/// `jump_tables` (a version 0x0202 file), jump_table, each returning false to stop. False when the
/// data cannot hold what the counts say, a record is not one this tool writes, or `visit` stopped.
/// Walking again from the start sees the same records, so the records are checked, then checked
/// against the image, then applied, straight from the project data.
template <class Visitor>
bool walk_records(ProjectBuffer& buffer, std::uint32_t line_count, std::uint32_t data_ref_count,
                  std::uint32_t endpoint_count, bool jump_tables, Visitor&& visit) {
  buffer.cursor = 0;
  const auto left = [&buffer] { return std::uint64_t{buffer.size} - buffer.cursor; };
  if (std::uint64_t{line_count} * kLineRecord > left()) return false;
  for (std::uint32_t i = 0; i < line_count; ++i) {
    std::uint8_t record[kLineRecord];
    if (!buffer_read(buffer, record, kLineRecord)) return false;
    const std::uint32_t ref_count = load32(record);
    const std::uint8_t length = record[8];
    const auto text = field_view(record + 9, 80);
    if (!text || !is_line_text(*text)) return false;
    if (length == 0 || length > kMaxInstructionLength) return false;
    if (std::uint64_t{ref_count} * kRefRecord > left()) return false;
    if (!visit.line(load32(record + 4), length, *text)) return false;
    for (std::uint32_t r = 0; r < ref_count; ++r) {
      std::uint8_t ref[kRefRecord];
      if (!buffer_read(buffer, ref, kRefRecord)) return false;
      const std::uint8_t kind = ref[8];
      if (kind != RefCall && kind != RefCondJump && kind != RefJump && kind != RefDataCode &&
          kind != RefLoop) {
        return false;
      }
      if (!visit.ref(load32(ref), load32(ref + 4), kind)) return false;
    }
  }
  if (std::uint64_t{data_ref_count} * kDataRefRecord > left()) return false;
  for (std::uint32_t i = 0; i < data_ref_count; ++i) {
    std::uint8_t record[kDataRefRecord];
    if (!buffer_read(buffer, record, kDataRefRecord)) return false;
    const std::uint32_t site_count = load32(record);
    // Every reference has at least one site: the panel shows one of them.
    if (site_count == 0 || std::uint64_t{site_count} * kSiteRecord > left()) return false;
    if (!visit.data_ref(load32(record + 4), load32(record + 8), load32(record + 12), site_count)) {
      return false;
    }
    for (std::uint32_t k = 0; k < site_count; ++k) {
      std::uint8_t site[kSiteRecord];
      if (!buffer_read(buffer, site, kSiteRecord)) return false;
      if (!visit.site(static_cast<std::int32_t>(load32(site)), load32(site + 4), site[8])) {
        return false;
      }
    }
  }
  if (std::uint64_t{endpoint_count} * 4 > left()) return false;
  for (std::uint32_t i = 0; i < endpoint_count; ++i) {
    std::uint8_t bytes[4];
    if (!buffer_read(buffer, bytes, 4)) return false;
    if (!visit.endpoint(load32(bytes))) return false;
  }
  if (!jump_tables) return true;
  std::uint8_t count_bytes[4];
  if (!buffer_read(buffer, count_bytes, 4)) return false;
  const std::uint32_t table_count = load32(count_bytes);
  if (std::uint64_t{table_count} * kJumpTableRecord > left()) return false;
  for (std::uint32_t i = 0; i < table_count; ++i) {
    std::uint8_t record[kJumpTableRecord];
    if (!buffer_read(buffer, record, kJumpTableRecord)) return false;
    const StoredJumpTable table{load32(record),      load32(record + 4),  load32(record + 8),
                                load32(record + 12), load32(record + 16), load32(record + 20)};
    if (table.entry_count == 0 || (table.flags & ~kJumpTableGuessed) != 0) return false;
    if (!visit.jump_table(table)) return false;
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
  bool jump_table(const StoredJumpTable&) { return true; }
};

}  // namespace zentrik::project

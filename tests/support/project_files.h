// Project files made by hand, field by field and record by record, for the tests that open them
// through the session or the dialog's commands, damaged or sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "database/data_refs.h"
#include "project/lz.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"

namespace zentrik::testing {

/// The little-endian 32-bit value at `at` of a file's bytes.
/// Empty when equal, else the first line that differs (keeps failures short for big texts).
inline std::string first_difference(const std::string& a, const std::string& b) {
  if (a == b) return {};
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t line = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
  return "at byte " + std::to_string(at) + ": '" + a.substr(line, 120) + "' vs '" +
         b.substr(line, 120) + "'";
}

inline std::uint32_t get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<std::uint8_t>(s[at + i])} << (8 * i);
  return v;
}

inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

/// A small input and a valid project for it, built by hand, to be damaged by the cases.
struct HandMade {
  TempDir dir;
  std::string exe;
  std::string header;
  std::string data;  // plain project data

  HandMade() {
    PeBuilder pe;
    pe.sections.push_back({".text", 0x1000, 0, 0x60000020, std::vector<std::uint8_t>(0x20, 0xC3)});
    exe = dir.write("small.exe", pe.build());
    const std::string input = TempDir::read(exe);
    const auto fingerprint =
        project_checksum({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});
    header.assign(384, '\0');
    header.replace(0, 4, "QOVA");
    header[4] = 1;
    header[5] = 2;
    header[6] = 4;
    header.replace(7, exe.size(), exe);
    header.replace(268, 16, std::string(fingerprint.begin(), fingerprint.end()));
  }
  static std::string u32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
  }
  /// A line record: reference count, address, length, and the text in its 80-byte field.
  static std::string line_record(std::uint32_t ref_count, std::uint32_t address,
                                 std::uint8_t length, const std::string& line) {
    std::string text(80, '\0');
    text.replace(0, line.size(), line);
    return u32(ref_count) + u32(address) + std::string(1, static_cast<char>(length)) + text;
  }
  /// A label-reference record of the line before.
  static std::string ref_record(std::uint32_t target, std::uint32_t referrer, std::uint8_t kind) {
    return u32(target) + u32(referrer) + std::string(1, static_cast<char>(kind));
  }
  /// The header with the three record counts.
  std::string counted(std::uint32_t lines, std::uint32_t data_refs, std::uint32_t endpoints) const {
    std::string h = header;
    h.replace(372, 4, u32(lines));
    h.replace(376, 4, u32(data_refs));
    h.replace(380, 4, u32(endpoints));
    return h;
  }
  /// One line at 00401000 with one reference, one data reference with one site, one endpoint.
  void add_records(std::uint32_t address = 0x00401000) {
    data = line_record(1, address, 1, "\tRETN               \n");
    data += ref_record(0x00401000, 0x00401010, 4);
    data += u32(1) + u32(DataRefDword) + u32(0x00401004) + u32(0);
    data += u32(0) + u32(0x00401000) + std::string(1, '\0');
    data += u32(0x00401010);
    header = counted(1, 1, 1);
  }
  std::string write(const std::string& h, const std::string& d, const std::string& name = "p.qov") {
    const std::string bytes = h + d;
    return dir.write(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
};

/// A program with a little code at 00401000, and project files for it made record by record.
struct ProjectFiles {
  TempDir dir;
  std::string exe;
  std::vector<std::uint8_t> exe_bytes;

  ProjectFiles() {
    PeBuilder pe;
    // The section spans 40000h bytes in memory: room for many endpoints that map.
    pe.sections = {{".text", 0x1000, 0x40000, 0x60000020, {0x55, 0x8B, 0xEC, 0x5D, 0xC3}}};
    exe_bytes = pe.build();
    exe = dir.write("program.exe", exe_bytes);
  }

  /// A compressed project with the given counts and records, tied to the program.
  std::string write(const std::vector<std::uint8_t>& records, std::uint32_t lines,
                    std::uint32_t endpoints) {
    std::vector<std::uint8_t> file(384, 0);
    std::memcpy(file.data(), "QOVA", 4);
    file[4] = 0x01;
    file[5] = 0x02;
    file[6] = 1 | 4;
    std::memcpy(&file[7], exe.data(), exe.size());
    const auto fingerprint = project_checksum(exe_bytes);
    std::memcpy(&file[268], fingerprint.data(), fingerprint.size());
    put32(file, 372, lines);
    put32(file, 380, endpoints);
    const std::vector<std::uint8_t> block = lz_compress(records);
    file.insert(file.end(), block.begin(), block.end());
    return dir.write("work.qov", file);
  }
};

}  // namespace zentrik::testing

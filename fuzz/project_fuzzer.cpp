// load_project on arbitrary project data behind a valid header: the input file exists and carries
// the stored fingerprint, so every run gets past the header to the records. A project that loads
// must be usable like any other: saved again and reopened identically, its references shown in the
// panel, processed, traced further and written as source.
//
// Input layout:
//   byte 0      bit 0: flag 1 (data compressed), bit 1: flag 2 (identifier stored), bit 7: the
//               data below is compressed by the harness before it is stored (with flag 1 set)
//   bytes 1-20  line_count, data_ref_count, endpoint_count, start_va, top_row (little-endian)
//   bytes 21-   the project data
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/text_sink.h"
#include "fuzz_support.h"
#include "base/checksum.h"
#include "project/lz.h"
#include "sample_pe.h"

namespace zentrik::fuzz {
namespace {

constexpr std::size_t kControlSize = 21;

/// The input program and its fingerprint, written once per process.
struct ProjectInput {
  const ScratchDir& dir;
  std::string path;
  std::array<std::uint8_t, 16> fingerprint{};

  explicit ProjectInput(const ScratchDir& d) : dir(d) {
    const std::vector<std::uint8_t> pe = sample_pe();
    path = dir.write("input.exe", pe.data(), pe.size());
    fingerprint = project_checksum(pe);
  }
};

std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

std::vector<std::uint8_t> project_file(const ProjectInput& input, const std::uint8_t* data,
                                       std::size_t size) {
  const std::uint8_t control = data[0];
  std::vector<std::uint8_t> file(384, 0);
  std::memcpy(file.data(), "QOVA", 4);
  file[4] = 0x01;
  file[5] = 0x02;
  file[6] = static_cast<std::uint8_t>(4 | (control & 3) | ((control & 0x80) != 0 ? 1 : 0));
  std::memcpy(&file[7], input.path.data(), input.path.size());
  std::memcpy(&file[268], input.fingerprint.data(), 16);
  if ((control & 2) != 0) std::memcpy(&file[284], "main", 4);
  std::memcpy(&file[364], data + 1 + 12, 8);  // start_va, top_row
  std::memcpy(&file[372], data + 1, 12);      // the three counts
  const std::span<const std::uint8_t> records(data + kControlSize, size - kControlSize);
  if ((control & 0x80) != 0) {
    const std::vector<std::uint8_t> block = lz_compress(records);
    file.insert(file.end(), block.begin(), block.end());
  } else {
    file.insert(file.end(), records.begin(), records.end());
  }
  return file;
}

}  // namespace
}  // namespace zentrik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zentrik;
  using fuzz::check;
  static const fuzz::ScratchDir dir;
  static const fuzz::ProjectInput input(dir);
  if (size < fuzz::kControlSize) return 0;

  const std::vector<std::uint8_t> file = fuzz::project_file(input, data, size);
  const std::string path = dir.write("project.qov", file.data(), file.size());

  fuzz::Dialog s;
  if (!s.open(path, false)) {
    check(!s.ws().input.loaded() && s.ws().disasm.line_count() == 0 &&
              s.ws().data_refs.count_data_refs() == 0,
          "a refused project left something loaded", s.log());
    return 0;
  }
  check(fuzz::get32(data + 1) == s.ws().disasm.line_count(), "loaded a different line count");

  // Saved again and reopened, the project is the same.
  const std::string before = s.snapshot();
  const std::string again = dir.path("again.qov");
  s.port.clear_log();
  s.port.save_file_answers = {again};
  dispatch_command(s.app, IDC_SAVE_PROJECT, NOTIFY_CLICKED);
  check(s.log().find("Done.") != std::string::npos, "saving a loaded project failed", s.log());
  {
    fuzz::Dialog reopened;
    check(reopened.open(again, false), "a saved project does not open", reopened.log());
    const std::string diff = fuzz::first_difference(before, reopened.snapshot());
    check(diff.empty(), "the reopened project differs", diff);
  }

  // Go on working with it: look at a few references, process them, trace on, write the source.
  const int shown = std::min(s.port.list_count(IDC_DATAREF_LIST), 8);
  for (int i = 0; i < shown; ++i) {
    s.port.list_select(IDC_DATAREF_LIST, i);
    dispatch_command(s.app, IDC_DATAREF_LIST, NOTIFY_SELCHANGE);
    dispatch_command(s.app, IDC_DATAREF_LIST, NOTIFY_DBLCLK);
  }
  dispatch_command(s.app, IDC_PROCESS, NOTIFY_CLICKED);
  s.port.set_text(IDC_VIRTUAL_ADDRESS, string_format("%X", fuzz::kSampleEntry));
  dispatch_command(s.app, IDC_START_TRACE, NOTIFY_CLICKED);
  for (std::uint32_t row : {0u, 5u, 0xFFFFFFFFu}) {
    scroll_file_view(s.app, SB_THUMBPOSITION, row);
    scroll_file_view(s.app, SB_LINEDOWN, 0);
  }
  StringSink sink;
  s.app.session.write_source(sink);
  return 0;
}

// Writes the generated seed files of the fuzz corpora: `fuzz_make_seeds <corpus folder>`.
// The stripped mingw fixtures in corpus/pipeline and corpus/loader are copied by hand (see
// fuzz/CMakeLists.txt); everything else is made here from the sample program.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "project/lz.h"
#include "sample_pe.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void write(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The project target's input: the control byte, the header's counts, start and top row, the data.
Bytes project_seed(std::uint8_t control, const Bytes& header, const Bytes& records) {
  Bytes seed{control};
  seed.insert(seed.end(), header.begin() + 372, header.begin() + 384);
  seed.insert(seed.end(), header.begin() + 364, header.begin() + 372);
  seed.insert(seed.end(), records.begin(), records.end());
  return seed;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zentrik;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const Bytes pe = fuzz::sample_pe();

  // Decoder: a prologue, a prefixed memory operand, a long immediate form, x87, a branch, and
  // SIMD forms behind their prefixes (the longest of them take all 12 bytes).
  write(root / "decoder/prologue", {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10});
  write(root / "decoder/fs_store", {0x64, 0x89, 0x25, 0x00, 0x00, 0x00, 0x00});
  write(root / "decoder/imul_sib",
        {0x2E, 0x69, 0x84, 0x8D, 0x78, 0x56, 0x34, 0x12, 0x44, 0x33, 0x22, 0x11});
  write(root / "decoder/x87", {0xDD, 0x05, 0x00, 0x20, 0x40, 0x00});
  write(root / "decoder/jcc_near", {0x0F, 0x85, 0x10, 0x00, 0x00, 0x00});
  write(root / "decoder/lock_xadd", {0xF0, 0x0F, 0xC1, 0x08});
  write(root / "decoder/movd_xmm", {0x66, 0x0F, 0x6E, 0xDA});
  write(root / "decoder/palignr_sib",
        {0x2E, 0x66, 0x0F, 0x3A, 0x0F, 0x84, 0x24, 0x78, 0x56, 0x34, 0x12, 0x04});
  write(root / "decoder/crc32_prefixes",
        {0x36, 0x66, 0xF2, 0x0F, 0x38, 0xF1, 0x84, 0x8D, 0x78, 0x56, 0x34, 0x12});

  // Loader and pipeline: the sample program, and a file without PE header.
  write(root / "loader/sample.exe", pe);
  Bytes cut(pe.begin(), pe.begin() + 0x200);
  write(root / "loader/headers_only.exe", cut);
  write(root / "loader/mz_only", {'M', 'Z', 0x90, 0x00});
  write(root / "pipeline/sample.exe", pe);
  Bytes raw = {0x55, 0x8B, 0xEC, 0xE8, 0x03, 0x00, 0x00, 0x00,
               0x5D, 0xC3, 0xCC, 0x33, 0xC0, 0x75, 0xFC, 0xC3};
  write(root / "pipeline/raw_code.bin", raw);

  // A project of the sample program, traced and processed, as the project target reads it.
  fuzz::ScratchDir dir;
  const std::string exe = dir.write("input.exe", pe.data(), pe.size());
  fuzz::Dialog s;
  if (!s.open(exe, false)) {
    std::fprintf(stderr, "the sample program does not open:\n%s", s.log().c_str());
    return 1;
  }
  s.port.set_text(IDC_IDENTIFIER, "main");
  s.port.set_text(IDC_VIRTUAL_ADDRESS, string_format("%X", fuzz::kSampleEntry));
  dispatch_command(s.app, IDC_START_TRACE, NOTIFY_CLICKED);
  dispatch_command(s.app, IDC_PROCESS, NOTIFY_CLICKED);
  s.port.endpoint_answers = {std::string("401022")};
  dispatch_command(s.app, IDC_ADD_ENDPOINT, NOTIFY_CLICKED);
  const std::string project = dir.path("sample.qov");
  s.port.save_file_answers = {project};
  dispatch_command(s.app, IDC_SAVE_PROJECT, NOTIFY_CLICKED);
  const Bytes file = read(project);
  if (file.size() < 384) {
    std::fprintf(stderr, "the project was not saved:\n%s", s.log().c_str());
    return 1;
  }
  const Bytes header(file.begin(), file.begin() + 384);
  const Bytes block(file.begin() + 384, file.end());
  const auto records = lz_expand(block);
  if (!records) {
    std::fprintf(stderr, "the saved project does not expand\n");
    return 1;
  }
  write(root / "project/compressed", project_seed(0x03, header, block));
  write(root / "project/plain", project_seed(0x02, header, *records));
  write(root / "project/harness_compressed", project_seed(0x83, header, *records));

  // The compressor: the saved block, an empty one, and plain data to compress.
  write(root / "lz/project_block", block);
  write(root / "lz/empty_block", {0, 0, 0, 0, 9, 0, 0, 0, 0});
  write(root / "lz/abcabc_block", {6, 0, 0, 0, 14, 0, 0, 0, 0x10, 'a', 'b', 'c', 3, 0});
  write(root / "lz/records", *records);
  std::printf("seeds written to %s\n", root.c_str());
  return 0;
}

// Project files: compressing the project data and fingerprinting the input file.
//
// The compressor is measured on 10 MB of project records: synthetic ones by default, or the first
// 10 MB of the project data in the file named by ZENTRIK_PROJECT_DATA: raw, uncompressed project
// data, or a project file (.qov, recognised by its magic "QOVA"), whose compressed block after the
// 384-byte header is expanded first. It is compared with the plain backward scan it must match, on
// the first megabyte.
//
// The checksum is compared with the md5sum program on the same 256 MiB file in the page cache:
// ProjectChecksumFile maps the file and checksums it, which like md5sum's chunked reads takes the
// bytes straight from the page cache (reading it whole into a buffer would add a 256 MiB copy that
// md5sum never makes); ProjectChecksum checksums bytes already in memory. Md5sumFile runs md5sum
// through the shell once per iteration. All three are timed in CPU time (user + system; for md5sum
// the children's time from getrusage, which adds the shell's start, about a millisecond), so that
// other jobs on a shared machine do not blur the comparison; wall-clock rates are counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "project/lz.h"
#include "project/lz_reference.h"
#include "project/project_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kProjectSize = 10'000'000;
constexpr std::size_t kReferenceSize = 1'000'000;
constexpr std::size_t kChecksumSize = 256u << 20;

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  in.seekg(0, std::ios::end);
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

/// The plain project data in a file: the file itself, or the expanded block of a project file.
Bytes plain_project_data(const std::filesystem::path& path) {
  Bytes bytes = read_file(path);
  constexpr std::size_t kHeaderSize = 384;
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), "QOVA", 4) != 0) return bytes;
  auto expanded = zentrik::lz_expand(std::span<const std::uint8_t>(bytes).subspan(kHeaderSize));
  if (!expanded) throw std::runtime_error("damaged project data in " + path.string());
  return std::move(*expanded);
}

const Bytes& project_data() {
  static const Bytes data = [] {
    if (const char* path = std::getenv("ZENTRIK_PROJECT_DATA"); path != nullptr && *path != 0) {
      Bytes bytes = plain_project_data(path);
      if (bytes.size() > kProjectSize) bytes.resize(kProjectSize);
      std::fprintf(stderr, "project_bench: %zu bytes of project data from %s\n", bytes.size(),
                   path);
      return bytes;
    }
    return zentrik::testing::synthetic_project_data(kProjectSize, 1);
  }();
  return data;
}

void report_sizes(benchmark::State& state, std::size_t in, std::size_t out) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in));
  state.counters["input_bytes"] = static_cast<double>(in);
  state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(in);
}

void BM_LzCompress(benchmark::State& state) {
  const Bytes& data = project_data();
  std::size_t out = 0;
  for (auto _ : state) {
    const Bytes block = zentrik::lz_compress(data);
    out = block.size();
    benchmark::DoNotOptimize(block.data());
  }
  report_sizes(state, data.size(), out);
}
BENCHMARK(BM_LzCompress)->Unit(benchmark::kMillisecond);

// The same first megabyte through the fast search and the plain scan, for the speed-up.
template <Bytes (*Compress)(std::span<const std::uint8_t>)>
void BM_LzCompressFirstMegabyte(benchmark::State& state) {
  const Bytes& all = project_data();
  const std::span<const std::uint8_t> data(all.data(), std::min(all.size(), kReferenceSize));
  std::size_t out = 0;
  for (auto _ : state) {
    const Bytes block = Compress(data);
    out = block.size();
    benchmark::DoNotOptimize(block.data());
  }
  report_sizes(state, data.size(), out);
}
BENCHMARK_TEMPLATE(BM_LzCompressFirstMegabyte, zentrik::lz_compress)
    ->Name("BM_LzCompressFirstMegabyte/fast")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LzCompressFirstMegabyte, zentrik::testing::reference_lz_compress)
    ->Name("BM_LzCompressFirstMegabyte/backward_scan")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_LzExpand(benchmark::State& state) {
  const Bytes& data = project_data();
  const Bytes block = zentrik::lz_compress(data);
  for (auto _ : state) {
    auto out = zentrik::lz_expand(block);
    if (!out || *out != data) state.SkipWithError("expanded data differs");
    benchmark::DoNotOptimize(out);
  }
  report_sizes(state, data.size(), block.size());
}
BENCHMARK(BM_LzExpand)->Unit(benchmark::kMillisecond);

// A file of kChecksumSize random bytes, written once, read by both checksums.
const std::filesystem::path& checksum_file() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "zentrik_checksum_bench.bin";
    Bytes bytes(kChecksumSize);
    std::mt19937_64 random(5);
    for (std::size_t k = 0; k + 8 <= bytes.size(); k += 8) {
      const std::uint64_t r = random();
      std::memcpy(bytes.data() + k, &r, 8);
    }
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  }();
  return path;
}

void BM_ProjectChecksum(benchmark::State& state) {
  const Bytes bytes = read_file(checksum_file());
  for (auto _ : state) benchmark::DoNotOptimize(zentrik::project_checksum(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ProjectChecksum)->Unit(benchmark::kMillisecond)->MinTime(2.0);

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ProjectChecksumFile(benchmark::State& state) {
  const std::string path = checksum_file().string();
  read_file(path);  // into the page cache
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_RDONLY);
    void* map = fd >= 0 ? mmap(nullptr, kChecksumSize, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    if (map == MAP_FAILED) {
      state.SkipWithError("cannot map the checksum file");
    } else {
      madvise(map, kChecksumSize, MADV_SEQUENTIAL);
      benchmark::DoNotOptimize(
          zentrik::project_checksum({static_cast<const std::uint8_t*>(map), kChecksumSize}));
      munmap(map, kChecksumSize);
    }
    if (fd >= 0) close(fd);
    wall += seconds_since(start);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChecksumSize));
  state.counters["wall_MBps"] =
      static_cast<double>(state.iterations() * kChecksumSize) / wall / 1e6;
}
BENCHMARK(BM_ProjectChecksumFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_Md5sumFile(benchmark::State& state) {
  const std::string command = "md5sum '" + checksum_file().string() + "' > /dev/null";
  read_file(checksum_file());  // into the page cache
  double wall = 0;
  for (auto _ : state) {
    const double cpu_before = children_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("md5sum failed");
    wall += seconds_since(start);
    state.SetIterationTime(children_cpu_seconds() - cpu_before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChecksumSize));
  state.counters["wall_MBps"] =
      static_cast<double>(state.iterations() * kChecksumSize) / wall / 1e6;
}
BENCHMARK(BM_Md5sumFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::temp_directory_path() / "zentrik_checksum_bench.bin",
                          ignored);
  return 0;
}

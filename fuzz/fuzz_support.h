// What the fuzz targets share: checks that stop the run, a scratch folder for the files a run
// writes, and the tests' headless dialog (testing::Dialog) with its snapshot of everything a user
// sees of a database.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "dialog/commands.h"
#include "dialog/control_ids.h"
#include "dialog/file_view.h"
#include "support/dialog.h"

namespace zentrik::fuzz {

using testing::Dialog;

/// Stops the run with a message: libFuzzer reports the abort as a crash and keeps the input.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

inline void check(bool condition, const char* what, std::string_view detail = {}) {
  if (!condition) fail(what, detail);
}

/// A folder of this process for the files each run writes, in memory-backed /dev/shm where there
/// is one; each run writes the same names again, and the folder goes when the process ends.
class ScratchDir {
public:
  ScratchDir() {
    std::filesystem::path base = "/dev/shm";
    std::error_code ec;
    if (!std::filesystem::is_directory(base, ec)) base = std::filesystem::temp_directory_path();
    dir_ = base / ("zentrik-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_, ec);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  /// Writes `size` bytes to the file `name` (replacing it) and returns its path.
  std::string write(const std::string& name, const std::uint8_t* data, std::size_t size) const {
    const std::string p = path(name);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr) fail("cannot create a scratch file", p);
    if (size != 0 && std::fwrite(data, 1, size, f) != size) fail("cannot write a scratch file", p);
    if (std::fclose(f) != 0) fail("cannot write a scratch file", p);
    return p;
  }

private:
  std::filesystem::path dir_;
};

/// Empty when equal, else where the two texts first differ.
inline std::string first_difference(const std::string& a, const std::string& b) {
  if (a == b) return {};
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t rfind = a.rfind('\n', at);
  const std::size_t line = rfind == std::string::npos ? 0 : rfind + 1;
  return "at byte " + std::to_string(at) + ":\n  '" + a.substr(line, 160) + "'\nvs\n  '" +
         b.substr(line, 160) + "'";
}

}  // namespace zentrik::fuzz

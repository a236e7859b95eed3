// Reading whole files: what is read, and the kind and the system's reason of each refusal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/file_io.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

using testing::TempDir;

// Runs one table of paths through read_whole_file. The FIFO has no writer, so an ordinary blocking
// open for reading would hang the test rather than fail it.
TEST(ReadWholeFile, ReadsRegularFilesAndRefusesEverythingElseWithItsKindAndReason) {
  TempDir dir;
  const std::string file = dir.write_text("input.bin", "MZ\x90");
  const std::string empty = dir.write_text("empty.bin", "");
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The messages are the system's error texts, so a refusal has to carry the matching reason as
  // well as its kind. The flag `streams` is set in one row only, to show that it does not let a
  // folder through.
  const struct {
    const char* name;
    std::string path;
    bool streams;
    ErrorKind kind;
    std::string message;
    std::string bytes;
  } cases[] = {
      {"regular file", file, false, ErrorKind::None, "", "MZ\x90"},
      {"empty file", empty, false, ErrorKind::None, "", ""},
      {"missing file", dir.path("missing.bin"), false, ErrorKind::CannotOpen,
       "No such file or directory", ""},
      {"folder", dir.path(""), false, ErrorKind::NotRegular, "Is a directory", ""},
      {"folder, streams allowed", dir.path(""), true, ErrorKind::NotRegular, "Is a directory", ""},
      // Refused without waiting for a writer.
      {"FIFO", fifo, false, ErrorKind::NotRegular, "Invalid argument", ""},
      {"character device", "/dev/zero", false, ErrorKind::NotRegular, "Invalid argument", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so bytes from an earlier read cannot make a later one pass.
    std::vector<std::uint8_t> bytes;
    const Status status = read_whole_file(c.path, bytes, c.streams);
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.message, c.message);
    // A Status has to convert to true exactly when its kind is None.
    EXPECT_EQ(static_cast<bool>(status), c.kind == ErrorKind::None);
    // After a refusal the test makes no demand on what the vector holds.
    if (status) {
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
    }
  }
}

}  // namespace
}  // namespace zentrik

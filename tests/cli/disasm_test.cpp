// `zentrik disasm` as a user runs it: real files on disk, the built executable, its output,
// messages and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DisasmCommand : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zentrik_disasm_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  RunResult run(const std::string& args) {
    const fs::path out = dir_ / "stdout.txt";
    const fs::path err = dir_ / "stderr.txt";
    const std::string command = std::string("'") + ZENTRIK_CLI_PATH + "' disasm " + args + " >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    RunResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }

  static std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

  fs::path dir_;
};

// A short routine: prologue, a call, a conditional jump, a string move, a return.
const std::vector<std::uint8_t> kRoutine = {0x55, 0x8B, 0xEC, 0xE8, 0x02, 0x00, 0x00, 0x00,
                                            0x74, 0xFE, 0xF3, 0xA5, 0xC2, 0x08, 0x00};

TEST_F(DisasmCommand, PrintsOneRowPerInstruction) {
  const RunResult r = run(quoted(write("routine.bin", kRoutine)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "00000000  55                      \tPUSH               EBP\n"
            "00000001  8BEC                    \tMOV                EBP,ESP\n"
            "00000003  E802000000              \tCALL               LOC_0000000A\n"
            "00000008  74FE                    \tJZ                 LOC_00000008\n"
            "0000000A  F3A5                    \tREP MOVSD          \n"
            "0000000C  C20800                  \tRETN               00008h\n");
}

TEST_F(DisasmCommand, OffsetAndCount) {
  const fs::path file = write("routine.bin", kRoutine);
  RunResult r = run(quoted(file) + " --offset 3 --count 2");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "00000003  E802000000              \tCALL               LOC_0000000A\n"
            "00000008  74FE                    \tJZ                 LOC_00000008\n");
  r = run(quoted(file) + " --offset c");
  EXPECT_EQ(r.out, "0000000C  C20800                  \tRETN               00008h\n");
  r = run(quoted(file) + " --count 0");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // The count is hexadecimal like every number of the tool: 10 decodes sixteen lines.
  const fs::path nops = write("nops.bin", std::vector<std::uint8_t>(0x40, 0x90));
  r = run(quoted(nops) + " --count 10");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 0x10);
  r = run(quoted(nops) + " --count a");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10);
  // Starting at the end of the file prints nothing.
  r = run(quoted(file) + " --offset F");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

// An instruction cut off by the end of the file: the bytes that are there become "DB" lines,
// shown as the decoder shows a byte it cannot decode, and nothing past the file is read.
TEST_F(DisasmCommand, InstructionCutOffAtTheEndBecomesDataBytes) {
  RunResult r = run(quoted(write("cut.bin", {0x90, 0xE8, 0x01, 0x02})));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "00000000  90                      \tNOP                \n"
            "00000001  E8                      \tDB                 0E8h\n"
            "00000002  01                      \tDB                 001h\n"
            "00000003  02                      \tDB                 002h\n");
  r = run(quoted(write("prefix.bin", {0x64, 0xA1, 0x00})));
  EXPECT_EQ(r.out,
            "00000000  64                      \tDB                 FS:064h\n"
            "00000001  A1                      \tDB                 0A1h\n"
            "00000002  00                      \tDB                 000h\n");
  // --count still counts lines.
  r = run(quoted(write("cut2.bin", {0xE8, 0x01, 0x02})) + " --count 2");
  EXPECT_EQ(r.out,
            "00000000  E8                      \tDB                 0E8h\n"
            "00000001  01                      \tDB                 001h\n");
  // An instruction whose zero bytes are really in the file is decoded normally.
  r = run(quoted(write("zeros.bin", {0x00, 0x00})));
  EXPECT_EQ(r.out, "00000000  0000                    \tADD                BYTE PTR [EAX],AL\n");
}

// A pipe is read to its end like a file.
TEST_F(DisasmCommand, ReadsFromAPipe) {
  const RunResult r = run("/dev/stdin < " + quoted(write("routine.bin", kRoutine)) + " --count 1");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "00000000  55                      \tPUSH               EBP\n");
}

TEST_F(DisasmCommand, EmptyFile) {
  const RunResult r = run(quoted(write("empty.bin", {})));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(DisasmCommand, FailuresNameTheFileAndTheCause) {
  const fs::path missing = dir_ / "missing.bin";
  RunResult r = run(quoted(missing));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(missing.string()), std::string::npos);
  EXPECT_NE(r.err.find("No such file"), std::string::npos);
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);  // one line

  r = run(quoted(dir_));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(dir_.string()), std::string::npos);

  const fs::path file = write("routine.bin", kRoutine);
  r = run(quoted(file) + " --offset 10");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("beyond the end"), std::string::npos);
  EXPECT_NE(r.err.find(file.string()), std::string::npos);
}

// A listing that cannot be written is a failure, not a silent success.
TEST_F(DisasmCommand, WriteFailureIsReported) {
  const fs::path file = write("routine.bin", kRoutine);
  const std::string command = std::string("'") + ZENTRIK_CLI_PATH + "' disasm " + quoted(file) +
                              " >/dev/full 2>'" + (dir_ / "stderr.txt").string() + "'";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string err = read_file(dir_ / "stderr.txt");
  EXPECT_NE(err.find("cannot write"), std::string::npos);
  EXPECT_NE(err.find(file.string()), std::string::npos);
}

TEST_F(DisasmCommand, UsageErrors) {
  const std::string file = quoted(write("routine.bin", kRoutine));
  for (const std::string& args : {file + " --offset XYZ", file + " --offset 123456789",
                                  file + " --offset 0x10", file + " --offset ''",
                                  file + " --count -1", file + " --count many",
                                  file + " --count 123456789", file + " --count 1.5e300",
                                  std::string(""), file + " --bogus"}) {
    SCOPED_TRACE(args);
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    // One line that names what is wrong, not a range with a float of hundreds of digits.
    EXPECT_LT(r.err.size(), 200u) << r.err;
  }
}

// A file larger than the output block: every row arrives, in order.
TEST_F(DisasmCommand, LargeOutputIsComplete) {
  std::vector<std::uint8_t> bytes(300'000, 0x90);
  bytes.back() = 0xC3;
  const RunResult r = run(quoted(write("big.bin", bytes)));
  EXPECT_EQ(r.status, 0);
  const std::string nop = "\tNOP                \n";
  const std::size_t row = 34 + nop.size();
  ASSERT_EQ(r.out.size(), row * bytes.size());
  EXPECT_EQ(r.out.substr(0, row), "00000000  90                      " + nop);
  EXPECT_EQ(r.out.substr(r.out.size() - row),
            "000493DF  C3                      \tRETN               \n");
}

}  // namespace

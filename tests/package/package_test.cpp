// The Debian package as a fresh machine gets it: the .deb that cpack built from this tree (the
// package_deb test) is taken apart into a scratch root, and what it holds is checked there: the
// files and nothing else, the control fields with the Qt libraries among the dependencies, both
// programs running from the scratch root, the desktop entry, the MIME type of project files and
// the manual pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/oracle.h"
#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::run_command;
using testing::TempDir;

/// The one package that cpack wrote into the package_deb test's folder, or an empty path.
std::string built_package() {
  // A folder that cannot be opened sets ec and leaves the iterator at its end, so the loop does
  // not run and the result is the empty path, not an exception.
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ZENTRIK_DEB_DIR, ec)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 is a prefix test. The underscore ends the package name, so a name such
    // as orlex-zentrik-extra_1.deb does not count.
    if (name.rfind("orlex-zentrik_", 0) == 0 && entry.path().extension() == ".deb") {
      found.push_back(entry.path().string());
    }
  }
  // With two matching packages it would be unclear which one is under test, so that case gives an
  // empty path too, and SetUp stops on it.
  return found.size() == 1 ? found.front() : std::string();
}

// Cuts the text at each separator, trims spaces and newlines from both ends of a piece and drops
// blank pieces; spaces inside a piece stay. "a (>= 1), b" cut at commas gives "a (>= 1)" and "b".
std::vector<std::string> split_words(const std::string& text, char separator) {
  std::vector<std::string> words;
  std::string word;
  // The separator added at the end flushes the last word through the same branch as the others.
  for (char c : text + separator) {
    if (c == separator) {
      const auto first = word.find_first_not_of(" \n");
      const auto last = word.find_last_not_of(" \n");
      if (first != std::string::npos) words.push_back(word.substr(first, last - first + 1));
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

/// The package unpacked into a scratch root, as dpkg would lay it out under /.
struct Package : ::testing::Test {
  // Members are initialised in the order they are declared, so dir has to stand before root, which
  // asks it for a path.
  TempDir dir;
  std::string deb = built_package();
  std::string root = dir.path("root");

  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests can take an
    // unpacked root for granted.
    ASSERT_FALSE(deb.empty()) << "no single orlex-zentrik_*.deb in " << ZENTRIK_DEB_DIR;
    // dpkg-deb -x extracts the file tree only: nothing is installed and no maintainer script runs.
    const CommandResult r = run_command(dir, "dpkg-deb -x " + testing::quoted(deb) + " " + testing::quoted(root));
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The value of one control field, without the newlines that end dpkg-deb's output. A failed
  // command is reported with EXPECT, since ASSERT cannot be used in a function that returns a
  // value; the caller then goes on with whatever was printed.
  std::string field(const std::string& name) {
    const CommandResult r = run_command(dir, "dpkg-deb -f " + testing::quoted(deb) + " " + name);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string value = r.out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  // The path is given without a leading slash, as in "usr/bin/zentrik".
  std::string at(const std::string& path) const { return root + "/" + path; }
};

TEST_F(Package, HoldsBothProgramsTheirDesktopFilesAndManualPagesAndNothingElse) {
  const std::set<std::string> expected = {
      "usr/bin/zentrik",
      "usr/bin/orlex-zentrik",
      "usr/share/applications/orlex-zentrik.desktop",
      "usr/share/mime/packages/orlex-zentrik.xml",
      "usr/share/icons/hicolor/scalable/apps/orlex-zentrik.svg",
      "usr/share/icons/hicolor/48x48/apps/orlex-zentrik.png",
      "usr/share/icons/hicolor/128x128/apps/orlex-zentrik.png",
      "usr/share/icons/hicolor/256x256/apps/orlex-zentrik.png",
      "usr/share/man/man1/zentrik.1.gz",
      "usr/share/man/man1/orlex-zentrik.1.gz",
  };
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Directories are left out, so an empty one goes unnoticed. Paths are made relative to the
    // root to compare with the list above.
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  }
  EXPECT_EQ(files, expected);
  for (const char* program : {"usr/bin/zentrik", "usr/bin/orlex-zentrik"}) {
    const auto perms = fs::status(at(program)).permissions();
    // The execute bit for others is the one that lets users besides the owner and group run an
    // installed program.
    EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none) << program;
  }
  // Each PNG is as large as the folder it lies in says.
  for (int size : {48, 128, 256}) {
    const std::string png = TempDir::read(
        at("usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
           "/apps/orlex-zentrik.png"));
    // A PNG starts with an 8-byte signature, then the header chunk's length and type (4 bytes
    // each), the width at offset 16 and the height at 20. The reads below go up to byte 23, so a
    // shorter file has to stop the test here.
    ASSERT_GE(png.size(), 24u);
    // Byte 0 of the signature is not ASCII, so the comparison starts at byte 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Reads a big-endian number: 00 00 01 00 gives 256. The casts to unsigned char matter where
    // char is signed, as the byte 80h of width 128 would otherwise turn negative. The parameter
    // hides the fixture's at() inside the lambda.
    auto be32 = [&](std::size_t at) {
      return static_cast<int>((static_cast<unsigned char>(png[at]) << 24) |
                              (static_cast<unsigned char>(png[at + 1]) << 16) |
                              (static_cast<unsigned char>(png[at + 2]) << 8) |
                              static_cast<unsigned char>(png[at + 3]));
    };
    EXPECT_EQ(be32(16), size);
    EXPECT_EQ(be32(20), size);
  }
}

TEST_F(Package, ControlNamesTheVersionAndDependsOnTheQtLibraries) {
  EXPECT_EQ(field("Package"), "orlex-zentrik");
  EXPECT_EQ(field("Version"), ZENTRIK_VERSION);
  const CommandResult arch = run_command(dir, "dpkg --print-architecture");
  ASSERT_EQ(arch.status, 0);
  // field() has taken the newline off its value while arch.out still has it, so one is added for
  // the comparison.
  EXPECT_EQ(field("Architecture") + "\n", arch.out);

  std::set<std::string> names;
  for (const std::string& alternative : split_words(field("Depends"), ',')) {
    // Keeps the bare name: "a (>= 1)" becomes "a", and of alternatives such as "a | b" only the
    // first is kept. Without a space or bracket the whole text is the name.
    names.insert(alternative.substr(0, alternative.find_first_of(" (")));
  }
  for (const char* needed : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6",
                             "libunicorn2"}) {
    EXPECT_EQ(names.count(needed), 1u) << needed << " missing from: " << field("Depends");
  }
  // Every dependency is a package this Debian knows (the programs were linked against them here).
  for (const std::string& name : names) {
    // dpkg-query -W fails for a name that dpkg's database does not hold.
    const CommandResult r = run_command(dir, "dpkg-query -W " + testing::quoted(name));
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  }
}

TEST_F(Package, BothProgramsRunFromTheScratchRoot) {
  // An empty out means that standard output is not compared, and an empty err_part matches any
  // error text.
  struct Case {
    const char* program;
    const char* args;
    int status;
    std::string out;
    const char* err_part;
  };
  const std::string version = ZENTRIK_VERSION;
  const Case cases[] = {
      {"zentrik", "--version", 0, "zentrik " + version + "\n", ""},
      {"orlex-zentrik", "--version", 0, "orlex-zentrik " + version + "\n", ""},
      {"orlex-zentrik", "--help", 0, "", ""},
      // An option it does not know is refused after Qt has started on the offscreen platform:
      // the packaged program finds its Qt libraries and platform plugin.
      {"orlex-zentrik", "--no-such-option", 2, "", "unknown option '--no-such-option'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    // With both display variables unset and the offscreen platform chosen, the result does not
    // depend on a desktop session around the test.
    const CommandResult r = run_command(
        dir, "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen " +
                 testing::quoted(at(std::string("usr/bin/") + c.program)) + " " + c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    if (std::string(c.args) == "--help") {
      EXPECT_EQ(r.out.rfind("Usage: orlex-zentrik", 0), 0u) << r.out;
    }
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
  }
  // Every library the programs need is found on this machine.
  for (const char* program : {"zentrik", "orlex-zentrik"}) {
    // ldd can exit with 0 although a library is missing, so its output is searched as well.
    const CommandResult r = run_command(dir, "ldd " + testing::quoted(at(std::string("usr/bin/") + program)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("not found"), std::string::npos) << r.out;
  }
}

TEST_F(Package, DesktopEntryOpensExecutablesDllsAndProjectsWithTheDialog) {
  const std::string entry = TempDir::read(at("usr/share/applications/orlex-zentrik.desktop"));
  for (const char* line : {"Type=Application\n", "Exec=orlex-zentrik %f\n", "Icon=orlex-zentrik\n",
                           "Terminal=false\n"}) {
    // The newline in each pattern pins the end of the value, so "Terminal=false" followed by more
    // text would not match.
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  }
  // The newline in front ties the key to the start of a line. "\nMimeType=" is 10 characters long,
  // hence the offset below, and the search for the line's end starts one further on to skip that
  // same newline.
  const auto mime_at = entry.find("\nMimeType=");
  ASSERT_NE(mime_at, std::string::npos);
  const std::string mime_line = entry.substr(mime_at + 10, entry.find('\n', mime_at + 1) - mime_at - 10);
  const std::vector<std::string> types = split_words(mime_line, ';');
  for (const char* type : {"application/x-ms-dos-executable", "application/x-msdownload",
                           "application/vnd.microsoft.portable-executable",
                           "application/x-orlex-zentrik-project"}) {
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
  }

  const bool validator = testing::have_tool("desktop-file-validate");
  ZENTRIK_REQUIRE_ORACLE(validator, "desktop-file-validate (desktop-file-utils) is not installed");
  const CommandResult r = run_command(
      dir, "desktop-file-validate " + testing::quoted(at("usr/share/applications/orlex-zentrik.desktop")));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The validator may print warnings and still exit with 0, so silence is required too.
  EXPECT_EQ(r.out, "");
}

TEST_F(Package, MimeDatabaseKnowsProjectFilesBySuffixAndMagic) {
  const bool updater = testing::have_tool("update-mime-database");
  ZENTRIK_REQUIRE_ORACLE(updater, "update-mime-database (shared-mime-info) is not installed");
  // The package's MIME file alone, compiled as the desktop's database is after installing.
  const std::string mime = at("usr/share/mime");
  // The tool writes its results, globs2 and magic among them, into the folder it is given, here
  // inside the scratch root.
  const CommandResult r = run_command(dir, "update-mime-database " + testing::quoted(mime));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string globs = TempDir::read(mime + "/globs2");
  // A line of globs2 is weight:type:pattern. Starting the search at the first colon leaves the
  // weight open.
  EXPECT_NE(globs.find(":application/x-orlex-zentrik-project:*.qov"), std::string::npos) << globs;
  const std::string magic = TempDir::read(mime + "/magic");
  EXPECT_NE(magic.find("application/x-orlex-zentrik-project"), std::string::npos);
  EXPECT_NE(magic.find("QOVA"), std::string::npos);
}

TEST_F(Package, ManualPagesComeFromTheProgramsOwnHelp) {
  struct Case {
    const char* page;
    const char* title;
    std::vector<std::string> parts;
  };
  const std::string version = ZENTRIK_VERSION;
  // The parts are searched in roff source, where a hyphen can be escaped: the last one for zentrik
  // is orlex\-zentrik in the page.
  const Case cases[] = {
      {"zentrik", "ZENTRIK",
       {".SH COMMANDS", ".SS \"zentrik rip\"", ".SS \"zentrik info\"", ".SS \"zentrik disasm\"",
        "--identifier", "orlex\\-zentrik"}},
      {"orlex-zentrik", "ORLEX-ZENTRIK", {"FILE", "Browse", ".BR zentrik (1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const CommandResult r =
        run_command(dir, "gzip -dc " + testing::quoted(at(std::string("usr/share/man/man1/") + c.page + ".1.gz")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(".\\\"", 0), 0u);  // help2man's comment line comes first
    const std::string th = std::string(".TH ") + c.title + " \"1\"";
    // Only the first 400 characters are shown on failure, enough for the title line without the
    // whole page.
    EXPECT_NE(r.out.find(th), std::string::npos) << r.out.substr(0, 400);
    EXPECT_NE(r.out.find(version), std::string::npos);
    for (const std::string& part : c.parts) EXPECT_NE(r.out.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace zentrik

// The loader's facts about real mingw-built programs against an independent PE parser
// (python3-pefile, through tests/image/pe_facts.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>

#include "base/file_io.h"
#include "base/log_sink.h"
#include "image/loader.h"
#include "support/fixtures.h"
#include "support/oracle.h"

namespace zentrik {
namespace {

// Runs each fixture executable through two readers and compares the results: a Python script whose
// standard output is parsed as JSON, and the loader working on the bytes read from the same file.
// The helper gathers that output and returns an empty string when the pipe can't be opened or
// nothing is printed, which the test takes to mean the oracle is unavailable. The header check
// comes before the load because the load needs the header it yields. Header fields are compared
// first, then sections, imports and relocations.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

class PeOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(PeOracle, SectionsImageBaseImportsAndRelocationsMatchPefile) {
  const std::string exe = testing::fixture_path(GetParam());
  ZENTRIK_REQUIRE_ORACLE(std::filesystem::exists(exe), "fixture not built: " << exe);
  const std::string json = run("/usr/bin/python3 " ZENTRIK_SOURCE_DIR "/tests/image/pe_facts.py " + exe);
  ZENTRIK_REQUIRE_ORACLE(!json.empty(), "python3-pefile is not available");
  const nlohmann::json facts = nlohmann::json::parse(json);

  std::vector<std::uint8_t> file;
  ASSERT_TRUE(read_whole_file(exe, file));
  const PeHeaderCheck check = check_pe_header(file);
  ASSERT_EQ(check.not_pe, nullptr) << check.not_pe;
  InputImage input;
  AddressMap addresses;
  StringLog log;
  ASSERT_TRUE(load_pe_image(input, addresses, file, check.header, log)) << log.text();
  EXPECT_EQ(input.image_base, facts["image_base"].get<std::uint32_t>());
  // The loader keeps the entry point relative to the image base, while the script reports it as an
  // absolute address, so the base is added before comparing.
  EXPECT_EQ(input.image_base + input.entry_point_rva, facts["entry_point"].get<std::uint32_t>());
  EXPECT_EQ(input.image_size, facts["size_of_image"].get<std::uint32_t>());

  const auto& sections = facts["sections"];
  // A fatal check, since the loop indexes both lists by the same position.
  ASSERT_EQ(input.sections.size(), sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const SectionInfo& s = input.sections[i];
    const auto& f = sections[i];
    // A section name that fills all 8 bytes has no terminating zero, so the length is capped at 8.
    const std::string name(s.Name, strnlen(s.Name, 8));
    EXPECT_EQ(name, f["name"].get<std::string>()) << i;
    EXPECT_EQ(s.VirtualSize, f["VirtualSize"].get<std::uint32_t>()) << name;
    EXPECT_EQ(s.VirtualAddress, f["VirtualAddress"].get<std::uint32_t>()) << name;
    EXPECT_EQ(s.SizeOfRawData, f["SizeOfRawData"].get<std::uint32_t>()) << name;
    EXPECT_EQ(s.PointerToRawData, f["PointerToRawData"].get<std::uint32_t>()) << name;
    EXPECT_EQ(s.Characteristics, f["Characteristics"].get<std::uint32_t>()) << name;
  }

  const auto& imports = facts["imports"];
  ASSERT_EQ(input.imports.size(), imports.size());
  for (std::size_t i = 0; i < imports.size(); ++i) {
    EXPECT_EQ(input.imports[i].iat_va, imports[i]["iat_va"].get<std::uint32_t>()) << i;
    // An import without a name is not a string in the JSON; the loader must then hold an empty
    // name.
    const auto& name = imports[i]["name"];
    EXPECT_EQ(input.imports[i].name, name.is_string() ? name.get<std::string>() : "") << i;
  }

  const auto relocations = facts["relocations"].get<std::vector<std::uint32_t>>();
  EXPECT_FALSE(relocations.empty());  // every fixture is linked with a relocation directory
  // Vector equality also checks order and duplicates.
  EXPECT_EQ(input.relocations, relocations);
  for (std::size_t i = 0; i < input.sections.size(); ++i) {
    const SectionInfo& s = input.sections[i];
    const bool any = std::any_of(relocations.begin(), relocations.end(), [&](std::uint32_t rva) {
      // The first test keeps the unsigned subtraction from wrapping. With VirtualAddress 0x1000
      // and VirtualSize 0x200, 0x11FF is inside and 0x1200 is not.
      return rva >= s.VirtualAddress && rva - s.VirtualAddress < s.VirtualSize;
    });
    EXPECT_EQ(input.relocated_sections[i], any) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PeOracle,
                         ::testing::Values("calls.exe", "floats.exe", "datarefs.exe", "imports.exe",
                                           "ordinals.exe", "ripme.exe"),
                         [](const auto& info) {
                           // Test names can't contain a dot, so "calls.exe" becomes "calls".
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace zentrik

// The table of argument sizes that a check steps over imported functions with: well-known
// functions of the system DLLs, and the whole of kernel32 and msvcrt against what the i686
// mingw-w64 import libraries hold as llvm-nm reads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "check/import_sizes.h"
#include "support/oracle.h"
#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

struct Known {
  const char* name;
  std::uint16_t stack_bytes;
  bool cdecl;
};

TEST(ImportSizes, KnowsTheCommonFunctions) {
  for (const Known& k : {
           Known{"CreateFileA", 28, false},       Known{"GetModuleFileNameA", 12, false},
           Known{"lstrlenA", 4, false},           Known{"lstrlenW", 4, false},
           Known{"MessageBoxA", 16, false},       Known{"RegOpenKeyExA", 20, false},
           Known{"GetTickCount", 0, false},       Known{"CreateSolidBrush", 4, false},
           Known{"wsprintfA", 0, true},           Known{"printf", 0, true},
           Known{"strlen", 0, true},              Known{"qsort", 0, true},
           Known{"_CIacos", 0, true},
       }) {
    SCOPED_TRACE(k.name);
    const ImportSize* size = find_import_size(k.name);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->name, k.name);
    EXPECT_EQ(size->stack_bytes, k.stack_bytes);
    EXPECT_EQ(size->cdecl, k.cdecl);
  }
}

TEST(ImportSizes, LeavesOutWhatItCannotKnow) {
  // A DLL of no system, case that differs, a data import (msvcrt's _iob), a decorated name, and
  // a name two decorations of one library disagree on.
  for (const char* name : {"helper_answer", "createfilea", "_iob", "CreateFileA@28",
                           "NetpOpenConfigData", ""}) {
    EXPECT_EQ(find_import_size(name), nullptr) << name;
  }
  EXPECT_GT(import_size_count(), 10000u);
}

/// The functions an import library defines as nm reads them: name -> "stdcall N" or "cdecl".
std::map<std::string, std::string> nm_functions(const std::string& library, bool all_cdecl) {
  testing::TempDir dir;
  const testing::CommandResult r =
      testing::run_command(dir, "llvm-nm-16 -g --defined-only " + testing::quoted(library));
  // Rows "00000000 T _CreateFileA@28" (the call thunk) and "00000000 I __imp__CreateFileA@28"
  // (the slot); a function has both.
  std::set<std::string> thunks;
  std::set<std::string> slots;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream row(line);
    std::string address, type, symbol, more;
    if (!(row >> address >> type >> symbol) || (row >> more)) continue;
    if (type == "I" && symbol.starts_with("__imp__")) slots.insert(symbol.substr(7));
    if (type == "T" && symbol.starts_with("_")) thunks.insert(symbol.substr(1));
  }
  std::map<std::string, std::string> out;
  for (const std::string& thunk : thunks) {
    if (!slots.contains(thunk)) continue;
    const std::size_t at = thunk.find('@');
    if (at == std::string::npos) {
      out[thunk] = "cdecl";
    } else if (at != 0 && thunk.find_first_not_of("0123456789", at + 1) == std::string::npos) {
      out[thunk.substr(0, at)] = all_cdecl ? "cdecl" : "stdcall " + std::to_string(std::stoul(thunk.substr(at + 1)));
    }
  }
  return out;
}

std::string table_entry(const std::string& name) {
  const ImportSize* size = find_import_size(name);
  if (size == nullptr) return "missing";
  return size->cdecl ? "cdecl" : "stdcall " + std::to_string(size->stack_bytes);
}

// The generator reads the archives' symbol index itself; llvm-nm reads every member.
TEST(ImportSizes, AgreesWithNmOnKernel32AndMsvcrt) {
  ZENTRIK_REQUIRE_ORACLE(testing::have_tool("llvm-nm-16"),
                         "llvm-nm-16 (package llvm-16) is not installed");
  for (const auto& [library, all_cdecl] :
       {std::pair{"/usr/i686-w64-mingw32/lib/libkernel32.a", false},
        std::pair{"/usr/i686-w64-mingw32/lib/libmsvcrt.a", true}}) {
    SCOPED_TRACE(library);
    const std::map<std::string, std::string> functions = nm_functions(library, all_cdecl);
    EXPECT_GT(functions.size(), 1000u);
    std::size_t missing = 0;
    for (const auto& [name, expected] : functions) {
      const std::string got = table_entry(name);
      // A name left out is one that another library gives a different size.
      if (got == "missing") {
        ++missing;
        continue;
      }
      // A cdecl function and a stdcall one of 0 bytes remove as much: the table keeps cdecl
      // where two libraries say one and the other.
      const bool same_bytes = (got == "cdecl" && expected == "stdcall 0") ||
                              (got == "stdcall 0" && expected == "cdecl");
      if (!same_bytes) {
        EXPECT_EQ(got, expected) << name;
      }
    }
    EXPECT_LE(missing, 3u);
  }
}

}  // namespace
}  // namespace zentrik

// Traces of real mingw-built programs against an independent disassembly (objdump): every traced
// line starts where a real instruction starts, and every instruction that a traced function's
// direct control flow reaches is traced.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/engine.h"
#include "support/fixtures.h"
#include "support/objdump.h"
#include "support/oracle.h"

namespace zentrik {
namespace {

using testing::Instruction;
using testing::objdump;

/// The instructions a function's direct control flow reaches from its entry, staying inside
/// [entry, end): fall-through, conditional and direct jumps; not through returns, indirect jumps.
std::set<std::uint32_t> reachable(const std::map<std::uint32_t, Instruction>& code,
                                  std::uint32_t entry, std::uint32_t end) {
  // A work list of branch targets still to follow; the inner loop walks one straight run until it
  // leaves [entry, end), hits an address with no decoded instruction, or meets one already seen.
  // That last test is what ends loops in the traced code.
  std::set<std::uint32_t> seen;
  std::vector<std::uint32_t> work{entry};
  while (!work.empty()) {
    std::uint32_t at = work.back();
    work.pop_back();
    while (at >= entry && at < end && code.count(at) && seen.insert(at).second) {
      const Instruction& in = code.at(at);
      const bool jump = in.mnemonic[0] == 'j' || in.mnemonic.rfind("loop", 0) == 0;
      std::uint32_t target = 0;
      // "%x" also accepts the start of non-addresses: "DWORD PTR [...]" parses as 0xD and "eax" as
      // 0xEA, so memory and register operands are ruled out separately.
      const bool direct = jump && std::sscanf(in.operands.c_str(), "%x", &target) == 1 &&
                          in.operands.find("PTR") == std::string::npos &&
                          in.operands.find('e') != 0;
      if (in.mnemonic == "ret" || in.mnemonic == "iret" || in.mnemonic == "lret") break;
      if (in.mnemonic == "jmp") {
        if (!direct) break;  // indirect: a switch table, not followed
        at = target;
        continue;
      }
      // A conditional jump queues its target and carries on with the fall-through. A call just
      // falls through as well: the callee is not entered here.
      if (direct) work.push_back(target);
      at += in.length;
    }
  }
  return seen;
}

struct Symbols {
  std::map<std::uint32_t, std::string> by_address;
  // A function ends where the next symbol begins. The last symbol has no successor, so its own
  // address comes back and the range is empty: reachable() then yields nothing for it.
  std::uint32_t end_of(std::uint32_t entry) const {
    auto it = by_address.upper_bound(entry);
    return it == by_address.end() ? entry : it->first;
  }
};

// Swaps the extension, "calls.exe" to "calls.syms", and reads pairs of hex address and name. If
// two names share an address, the later one stays.
Symbols read_symbols(const std::string& exe) {
  Symbols s;
  std::ifstream in(testing::fixture_path(exe.substr(0, exe.rfind('.')) + ".syms"));
  for (std::string address, name; in >> address >> name;) {
    s.by_address[static_cast<std::uint32_t>(std::stoul(address, nullptr, 16))] = name;
  }
  return s;
}

class ObjdumpOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(ObjdumpOracle, TracedLinesAreRealInstructionsAndReachedCodeIsTraced) {
  const std::string exe = testing::fixture_path(GetParam());
  ZENTRIK_REQUIRE_ORACLE(std::filesystem::exists(exe), "fixture not built: " << exe);
  const auto code = objdump(exe);
  ZENTRIK_REQUIRE_ORACLE(!code.empty(), "i686-w64-mingw32-objdump is not available");
  const Symbols symbols = read_symbols(GetParam());
  const auto main_address = testing::symbol_address(GetParam(), "main");
  ASSERT_TRUE(main_address);

  testing::Engine engine;
  ASSERT_TRUE(engine.open(exe)) << engine.take_log();
  ASSERT_TRUE(engine.trace(*main_address)) << engine.take_log();
  const Workspace& ws = engine.ws();

  std::set<std::uint32_t> traced;
  ws.disasm.for_each_line(
      [&](LineId id) { traced.insert(ws.position_to_va(ws.disasm.line(id).address)); });
  // Without a minimum, a trace that stopped early would pass the loops below almost unchecked.
  ASSERT_GT(traced.size(), 50u);

  std::size_t checked = 0;
  for (std::uint32_t va : traced) {
    // Lines are looked up by address relative to the image base, while objdump's map is keyed by
    // full virtual address.
    const LineId id = ws.disasm.find_line_containing(va - ws.input.image_base);
    const auto it = code.find(va);
    // Must be fatal, since the next line dereferences the iterator.
    ASSERT_NE(it, code.end()) << std::hex << va << " is no instruction start for objdump";
    EXPECT_EQ(it->second.length, ws.disasm.line(id).length) << std::hex << va;
    ++checked;
  }

  std::size_t functions = 0;
  for (const auto& [entry, name] : symbols.by_address) {
    // Skips symbols the trace from main never got to and those where objdump has no instruction.
    if (!traced.count(entry) || !code.count(entry)) continue;
    ++functions;
    for (std::uint32_t va : reachable(code, entry, symbols.end_of(entry))) {
      EXPECT_TRUE(traced.count(va)) << name << ": " << std::hex << va << " reached but not traced";
    }
  }
  EXPECT_GT(functions, 3u);
  EXPECT_EQ(checked, traced.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ObjdumpOracle,
                         ::testing::Values("calls.exe", "floats.exe", "datarefs.exe", "ripme.exe"),
                         [](const auto& info) {
                           // gtest allows no dot in a parameter name, so "calls.exe" becomes
                           // "calls".
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace zentrik

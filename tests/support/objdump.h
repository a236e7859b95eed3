// objdump's reading of a PE fixture's code, the independent disassembly that oracle tests
// compare the tool with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace zentrik::testing {

struct Instruction {
  std::uint32_t length = 0;
  std::string mnemonic;
  std::string operands;
};

/// objdump's linear disassembly of the code: address -> instruction.
inline std::map<std::uint32_t, Instruction> objdump(const std::string& exe) {
  std::map<std::uint32_t, Instruction> code;
  FILE* pipe = ::popen(("i686-w64-mingw32-objdump -d -M intel " + exe + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return code;
  static const std::regex row(R"(^\s+([0-9a-f]+):\t([0-9a-f ]+)\t?([a-z0-9]*)\s*(.*)$)");
  char buf[1024];
  std::uint32_t last = 0;
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
    std::smatch m;
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!std::regex_match(line, m, row)) continue;
    const std::uint32_t address = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
    std::istringstream hex(m[2].str());
    std::uint32_t bytes = 0;
    std::string first;
    for (std::string pair; hex >> pair;) {
      if (bytes++ == 0) first = pair;
    }
    if (m[3].str().empty()) {  // a continuation row of a long instruction's bytes
      code[last].length += bytes;
      continue;
    }
    // objdump shows the waiting x87 forms (FSTSW, FSTCW, FINIT, ...) as one instruction with their
    // 9Bh byte; the tool decodes that byte as a WAIT of its own, as the x86 manuals list it.
    if (first == "9b" && bytes > 1 && m[3].str()[0] == 'f') {
      code[address] = {1, "wait", ""};
      code[address + 1] = {bytes - 1, m[3], m[4]};
      last = address + 1;
      continue;
    }
    code[address] = {bytes, m[3], m[4]};
    last = address;
  }
  ::pclose(pipe);
  return code;
}

}  // namespace zentrik::testing

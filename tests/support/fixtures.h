// The mingw-built PE fixtures and their symbol files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zentrik::testing {

inline std::string fixture_path(const std::string& name) {
  return std::string(ZENTRIK_FIXTURE_DIR) + "/" + name;
}

/// The virtual address of a function symbol of fixture `exe` (for example "calls.exe", "main").
inline std::optional<std::uint32_t> symbol_address(const std::string& exe, const std::string& symbol) {
  const std::string syms = fixture_path(exe.substr(0, exe.rfind('.')) + ".syms");
  std::ifstream in(syms);
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    std::string address, name;
    if (row >> address >> name && name == symbol) return static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
  }
  return std::nullopt;
}

/// An address as the tool prints it: 8 upper-case hexadecimal digits.
inline std::string hex8(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", value);
  return buf;
}

}  // namespace zentrik::testing

// A small PE program for the fuzz targets and their seeds: a routine with a call, a conditional
// jump, a loop, a call through the import table, and references to a string, a dword and code.
#pragma once

#include <cstdint>
#include <vector>

#include "support/pe_builder.h"

namespace zentrik::fuzz {

inline constexpr std::uint32_t kSampleImageBase = 0x00400000;
inline constexpr std::uint32_t kSampleEntry = kSampleImageBase + 0x1000;

inline std::vector<std::uint8_t> sample_pe() {
  testing::PeBuilder pe;
  pe.image_base = kSampleImageBase;
  pe.entry_rva = 0x1000;
  pe.imports = {{"KERNEL32.dll", {"GetTickCount", "ExitProcess", "#17"}}};
  // The import section's layout does not depend on the code, so a first build tells the slot.
  pe.sections = {{".text", 0x1000, 0, 0x60000020, {}}};
  pe.build();
  const std::uint32_t slot = pe.slot_va(0, 0);

  std::vector<std::uint8_t> code = {
      0x55,                             // 00 PUSH EBP
      0x8B, 0xEC,                       // 01 MOV EBP,ESP
      0x68, 0x00, 0x20, 0x40, 0x00,     // 03 PUSH 00402000h (string)
      0xE8, 0x23, 0x00, 0x00, 0x00,     // 08 CALL 30h
      0xA1, 0x10, 0x20, 0x40, 0x00,     // 0D MOV EAX,[00402010h] (dword)
      0xFF, 0x15, 0,    0,    0,    0,  // 12 CALL [slot]
      0x85, 0xC0,                       // 18 TEST EAX,EAX
      0x74, 0x04,                       // 1A JZ 20h
      0x33, 0xC0,                       // 1C XOR EAX,EAX
      0xEB, 0x02,                       // 1E JMP 22h
      0x31, 0xC9,                       // 20 XOR ECX,ECX
      0x5D,                             // 22 POP EBP
      0xC3,                             // 23 RETN
  };
  for (int i = 0; i < 4; ++i) code[0x14 + i] = static_cast<std::uint8_t>(slot >> (8 * i));
  code.resize(0x30, 0xCC);
  const std::vector<std::uint8_t> sub = {
      0x8B, 0x44, 0x24, 0x04,              // 30 MOV EAX,[ESP+4]
      0xB9, 0x40, 0x10, 0x40, 0x00,        // 34 MOV ECX,00401040h (code)
      0xC3,                                // 39 RETN
      0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,  // 3A
      0x40,                                // 40 INC EAX
      0xE2, 0xFD,                          // 41 LOOP 40h
      0xC3,                                // 43 RETN
  };
  code.insert(code.end(), sub.begin(), sub.end());

  std::vector<std::uint8_t> data(0x20, 0);
  const char hello[] = "Hello, fuzz";
  std::copy(hello, hello + sizeof hello, data.begin());
  testing::PeBuilder::put32(data, 0x10, 0x00402000);
  testing::PeBuilder::put32(data, 0x14, 0x00401030);

  pe.sections = {{".text", 0x1000, 0, 0x60000020, code}, {".data", 0x2000, 0, 0xC0000040, data}};
  return pe.build();
}

}  // namespace zentrik::fuzz

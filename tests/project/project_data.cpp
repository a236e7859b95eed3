/*
 * Builds a byte stream of fake disassembly records from a seed, so that it repeats and compresses
 * somewhat like a real listing. One generator holds the random engine and the running instruction
 * address; small helpers draw registers, operands and labels, and the record writers append them
 * to the caller's vector. Line records come first, then data references, then eight endpoint
 * addresses. Every draw advances the same engine, so adding, removing or reordering one changes
 * the output that follows for a given seed. Referenced addresses are drawn at random and need not
 * match a line that was written.
 */
#include "project/project_data.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace zentrik::testing {

namespace {

// The order matters: reg() looks names up here by the index numbers in its own table.
constexpr std::array<const char*, 8> kRegisters = {"EAX", "ECX", "EDX", "EBX",
                                                   "ESP", "EBP", "ESI", "EDI"};
constexpr std::array<const char*, 4> kByteRegisters = {"AL", "CL", "DL", "BL"};
constexpr std::array<const char*, 10> kConditions = {"JZ", "JNZ", "JB",  "JNB", "JBE",
                                                     "JA", "JL",  "JGE", "JLE", "JG"};
constexpr std::array<const char*, 8> kArithmetic = {"ADD", "OR",  "ADC", "SBB",
                                                    "AND", "SUB", "XOR", "CMP"};
constexpr std::array<const char*, 12> kImports = {
    "KERNEL32.CreateFileA",  "KERNEL32.ReadFile",         "KERNEL32.CloseHandle",
    "KERNEL32.GetFileSize",  "KERNEL32.GetModuleHandleA", "KERNEL32.HeapAlloc",
    "USER32.SendMessageA",   "USER32.GetDlgItemTextA",    "USER32.MessageBoxA",
    "USER32.SetWindowTextA", "GDI32.SelectObject",        "KERNEL32.lstrcpyA"};

struct Generator {
  std::mt19937 random;
  std::uint32_t address = 0x00401000;

  // Gives 0 to bound - 1, because the distribution includes both its ends. The bound must be at
  // least 1, since 0 - 1 would wrap to the largest 32-bit value.
  std::uint32_t below(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
  }
  template <typename Table>
  const char* pick(const Table& table) {
    return table[below(static_cast<std::uint32_t>(table.size()))];
  }
  // Registers as compilers use them: EAX, ECX, EDX and EBP far more often than the rest.
  const char* reg() {
    // Indexes into kRegisters, repeated to set the odds: EAX has 4 chances in 12, ECX and EDX 2
    // each, EBX, EBP, ESI and EDI 1 each. ESP (index 4) is left out.
    static constexpr std::array<int, 12> kSkewed = {0, 0, 0, 1, 1, 2, 2, 3, 5, 6, 7, 0};
    return kRegisters[static_cast<std::size_t>(kSkewed[below(kSkewed.size())])];
  }
  std::string frame_slot() {
    char text[32];
    // Three times in four the offset is one of the 8 nearest slots, 4 to 32; otherwise it may
    // reach 4 * 60 = 240, which still fits two hex digits.
    const std::uint32_t offset = 4 * (1 + below(below(4) == 0 ? 60 : 8));
    if (below(3) == 0) {
      // The extra 4 makes positive offsets start at 8, past the saved EBP and the return address
      // of a usual x86 frame.
      std::snprintf(text, sizeof text, "[EBP+0%02Xh]", offset + 4);
    } else {
      std::snprintf(text, sizeof text, "[EBP-0%02Xh]", offset);
    }
    return text;
  }
  std::string memory() {
    char text[48];
    switch (below(5)) {
      case 0:
        std::snprintf(text, sizeof text, "[0%08Xh]", 0x0040A000 + 4 * below(0x400));
        return text;
      case 1:
        std::snprintf(text, sizeof text, "[%s+0%02Xh]", reg(), 4 * below(16));
        return text;
      case 2:
        std::snprintf(text, sizeof text, "[%s]", reg());
        return text;
      // Cases 3 and 4 both land here, so two operands in five are frame slots.
      default:
        return frame_slot();
    }
  }
  std::string label() {
    char text[16];
    std::snprintf(text, sizeof text, "LOC_%08X", 0x00401000 + below(0xC000));
    return text;
  }

  // One instruction: mnemonic and operands, and the instruction's length in bytes.
  std::pair<std::string, std::string> instruction(std::uint8_t& length) {
    char text[64];
    // The tests below are cumulative limits, so a form's share in percent is its limit minus the
    // one before: PUSH of a register has 38 - 30 = 8. Changing one limit also changes the share of
    // the next form.
    const std::uint32_t kind = below(100);
    // The length is drawn without regard to the mnemonic. It is at least 1, which keeps line
    // addresses strictly rising.
    length = static_cast<std::uint8_t>(1 + below(6));
    if (kind < 22) {
      if (below(2) == 0) return {"MOV", std::string(reg()) + ",DWORD PTR " + memory()};
      return {"MOV", "DWORD PTR " + memory() + "," + reg()};
    }
    if (kind < 30) return {"MOV", std::string(reg()) + "," + reg()};
    if (kind < 38) return {"PUSH", reg()};
    if (kind < 44) return {"POP", reg()};
    if (kind < 50)
      return {"CALL", below(3) == 0 ? "DWORD PTR [" + std::string(pick(kImports)) + "]" : label()};
    if (kind < 58) return {pick(kConditions), label()};
    if (kind < 62) return {"JMP", label()};
    if (kind < 70) {
      // The leading 0 keeps a constant such as 0FFh from reading as a name in assembler syntax.
      std::snprintf(text, sizeof text, "%s,0%02Xh", reg(), below(0x100));
      return {pick(kArithmetic), text};
    }
    if (kind < 74) return {"TEST", std::string(reg()) + "," + reg()};
    if (kind < 78) return {"LEA", std::string(reg()) + "," + frame_slot()};
    if (kind < 81) {
      std::snprintf(text, sizeof text, "0%08Xh", 0x0040A000 + 4 * below(0x400));
      return {"PUSH", text};
    }
    if (kind < 84) return {"MOVZX", std::string(reg()) + ",BYTE PTR " + memory()};
    if (kind < 86) return {"MOV", std::string(pick(kByteRegisters)) + ",BYTE PTR " + memory()};
    if (kind < 88) return {"INC", reg()};
    if (kind < 90) return {"DEC", reg()};
    if (kind < 92) {
      std::snprintf(text, sizeof text, "%s,0%02Xh", reg(), 1 + below(8));
      return {below(2) == 0 ? "SHL" : "SAR", text};
    }
    if (kind < 94) return {"RETN", below(2) == 0 ? "" : "00008h"};
    if (kind < 96) return {below(2) == 0 ? "FLD" : "FSTP", "QWORD PTR " + frame_slot()};
    if (kind < 98) return {"IMUL", std::string(reg()) + "," + reg()};
    return {"XOR", "EAX,EAX"};
  }

  void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // Lowest byte first: 0x00401000 becomes 00 10 40 00.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
  }

  void line(std::vector<std::uint8_t>& out) {
    std::uint8_t length = 0;
    const auto [mnemonic, operands] = instruction(length);
    std::string text = "\t" + mnemonic;
    if (!operands.empty()) {
      // Operands start at index 20, after the tab and a padded mnemonic: "MOV" gets 16 spaces.
      // Without operands the padding is left out.
      text.resize(20, ' ');
      text += operands;
    }
    text += "\n";
    const std::uint32_t refs = below(8) == 0 ? 1 + below(3) : 0;
    put32(out, refs);
    put32(out, address);
    out.push_back(length);
    std::uint8_t field[80] = {};
    // Copying at most 79 bytes into the zeroed field leaves its last byte NUL whatever the text's
    // length.
    std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), 79));
    out.insert(out.end(), field, field + 80);
    for (std::uint32_t k = 0; k < refs; ++k) {
      // The target is this line's own address, so the address may only move on after the
      // references are written.
      put32(out, address);
      put32(out, 0x00401000 + below(0xC000));
      out.push_back(static_cast<std::uint8_t>(below(4)));
    }
    address += length;
  }

  void data_ref(std::vector<std::uint8_t>& out, std::uint32_t row) {
    const std::uint32_t sites = 1 + below(3);
    put32(out, sites);
    // Exactly one bit is set, from 0x01 to 0x40.
    put32(out, 1u << below(7));
    put32(out, 0x0040A000 + 4 * below(0x400));
    put32(out, below(4) == 0 ? below(64) : 0);
    for (std::uint32_t k = 0; k < sites; ++k) {
      put32(out, row + below(50));
      put32(out, 0x00401000 + below(0xC000));
      out.push_back(below(8) == 0 ? 0 : 1);
    }
  }
};

}  // namespace

std::vector<std::uint8_t> synthetic_project_data(std::size_t size, std::uint32_t seed) {
  // Only the engine is given here; the address keeps its default of 0x00401000.
  Generator generator{std::mt19937(seed)};
  std::vector<std::uint8_t> out;
  out.reserve(size + 128);
  // Line records make up most of a project; data references and endpoints follow them.
  const std::size_t lines_end = size - size / 16;
  while (out.size() < lines_end) generator.line(out);
  std::uint32_t row = 0;
  // Keeps room for the eight 4-byte endpoints. Adding 32 on the left avoids the unsigned wrap that
  // size - 32 would give for small sizes. The loop ends with at most 32 bytes to go, so the result
  // is never shorter than the size asked for, but can be a little longer.
  while (out.size() + 4 * 8 < size) {
    generator.data_ref(out, row);
    // The base row rises by 1 to 40 while sites lie up to 49 rows past it, so sites of
    // neighbouring references can interleave.
    row += 1 + generator.below(40);
  }
  for (int k = 0; k < 8; ++k) generator.put32(out, 0x00401000 + generator.below(0xC000));
  return out;
}

}  // namespace zentrik::testing

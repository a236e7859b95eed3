// One instruction in module spelling, from its bytes' record and its line: prefixes kept or
// written as bytes, respellings, instructions written as bytes, lines that name labels and
// imports, and lines whose text is not the one of their bytes. (That every spelling assembles to
// its instruction is checked against llvm-ml in the command-line tests.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decoder/decode_step.h"
#include "output/module_instruction.h"

namespace zentrik {
namespace {

struct QuietSink final : BranchSink {
  std::uint32_t position_to_va(Position position) override { return position + 0x00401000; }
  void add_label_ref(Position, Position, LabelRefKind) override {}
};

std::vector<std::uint8_t> hex_bytes(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    const std::string pair(hex.substr(i, 2));
    out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    i += 2;
  }
  return out;
}

/// A module row: tab, head padded to 19 characters, operands, optional comment, CR LF.
std::string row(std::string head, std::string_view operands = {}, std::string_view comment = {}) {
  std::string out = "\t" + head;
  if (!operands.empty() || !comment.empty()) {
    out.append(head.size() < 19 ? 19 - head.size() : 1, ' ');
    out += operands;
    if (!comment.empty()) out += (operands.empty() ? "; " : " ; ") + std::string(comment);
  }
  return out + "\r\n";
}

struct Case {
  const char* bytes;
  const char* text;  ///< the line as processing left it; null: the decoder's line of the bytes
  bool symbolic;
  std::string expected;
  std::size_t available = 99;  ///< bytes of the instruction left in the image
};

std::string spell(const Case& c) {
  std::vector<std::uint8_t> image = hex_bytes(c.bytes);
  const auto size = static_cast<std::uint32_t>(image.size());
  image.resize(size + kDecodePadding);
  DecoderState state;
  QuietSink sink;
  char text[kLineTextSize];
  std::int32_t displacement = 0;
  const std::uint32_t length =
      decode_step(state, sink, {image.data(), size}, 0, text, displacement);
  const std::span<const std::uint8_t> bytes(image.data(),
                                            std::min<std::size_t>(length, c.available));
  return module_instruction(state.instruction, c.text != nullptr ? c.text : text, bytes,
                            c.symbolic);
}

TEST(ModuleInstruction, PrefixBytes) {
  const Case cases[] = {
      {"8B 03", nullptr, false, row("MOV", "EAX,DWORD PTR [EBX]")},
      // LOCK before a lockable instruction whose first operand is memory stays, with the
      // mnemonic in lower case; anywhere else it is a byte of its own.
      {"F0 01 08", nullptr, false, row("LOCK add", "DWORD PTR [EAX],ECX")},
      {"F0 87 08", nullptr, false, row("DB", "0F0h") + row("XCHG", "ECX,DWORD PTR [EAX]")},
      {"F0 8B 00", nullptr, false, row("DB", "0F0h") + row("MOV", "EAX,DWORD PTR [EAX]")},
      // A segment override stays on a memory operand, unless it is the default DS: or SS:;
      // without a memory operand it is a byte of its own.
      {"64 8B 00", nullptr, false, row("MOV", "EAX,DWORD PTR FS:[EAX]")},
      {"3E 8B 00", nullptr, false, row("DB", "03Eh") + row("MOV", "EAX,DWORD PTR [EAX]")},
      {"36 8B 00", nullptr, false, row("DB", "036h") + row("MOV", "EAX,DWORD PTR [EAX]")},
      {"2E 40", nullptr, false, row("DB", "02Eh") + row("INC", "EAX")},
      // 67h changes nothing the decoder shows.
      {"67 8B 00", nullptr, false, row("DB", "067h") + row("MOV", "EAX,DWORD PTR [EAX]")},
      // 66h: in the text when it shows a 16-bit operand, a byte of its own otherwise.
      {"66 8B C3", nullptr, false, row("MOV", "AX,BX")},
      {"66 90", nullptr, false, row("DB", "066h") + row("NOP")},
      {"66 0F 00 10", nullptr, false, row("DB", "066h") + row("LLDT", "WORD PTR [EAX]")},
      // The repeated string forms carry their repeat word in the mnemonic; LOCK in front of one
      // is a byte of its own.
      {"F3 AB", nullptr, false, row("REP stosd")},
      {"F0 F3 A5", nullptr, false, row("DB", "0F0h") + row("REP movsd")},
      {"F0 F2 AE", nullptr, false, row("DB", "0F0h") + row("REPNE scasb")},
      // The decoder's "DB" lines: the byte alone, whatever prefix text it showed.
      {"D6", nullptr, false, row("DB", "0D6h")},
      {"F0 D6", nullptr, false, row("DB", "0F0h")},
      {"64 D6", nullptr, false, row("DB", "064h")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(spell(c), c.expected);
  }
}

TEST(ModuleInstruction, RespellingsAndBytes) {
  const Case cases[] = {
      {"D7", nullptr, false, row("XLATB")},
      {"DF E0", nullptr, false, row("FNSTSW", "AX")},
      {"DB F1", nullptr, false, row("FCOMI", "ST(0),ST(1)")},
      {"D9 20", nullptr, false, row("FLDENV", "[EAX]")},
      {"FF 28", nullptr, false, row("JMP", "FWORD PTR [EAX]")},
      {"0F 02 00", nullptr, false, row("LAR", "EAX,WORD PTR [EAX]")},
      {"0F 01 38", nullptr, false, row("INVLPG", "BYTE PTR [EAX]")},
      {"C4 00", nullptr, false, row("LES", "EAX,FWORD PTR [EAX]")},
      // No spelling assembles to these bytes: the bytes, the text as a comment.
      {"FF E8", nullptr, false, row("DB", "0FFh,0E8h", "JMP FAR EAX")},
      {"FF D8", nullptr, false, row("DB", "0FFh,0D8h", "CALL EAX")},  // the far CALL (FFh /3)
      {"FF D0", nullptr, false, row("CALL", "EAX")},
      {"8D C0", nullptr, false, row("DB", "08Dh,0C0h", "LEA EAX,EAX")},
      {"8D 76 00", nullptr, false, row("DB", "08Dh,076h,000h", "LEA ESI,DWORD PTR [ESI+000h]")},
      {"8B 04 8D 00 00 00 00", nullptr, false,
       row("DB", "08Bh,004h,08Dh,000h,000h,000h,000h", "MOV EAX,DWORD PTR [ECX*4+000000000h]")},
      {"66 68 34 12", nullptr, false, row("DB", "066h,068h,034h,012h", "PUSH 01234h")},
      {"66 D9 00", nullptr, false, row("DB", "066h,0D9h,000h", "FLD WORD PTR [EAX]")},
      {"0F 20 C8", nullptr, false, row("DB", "00Fh,020h,0C8h", "MOV EAX,INVALID")},
      {"06", nullptr, false, row("DB", "006h", "PUSH ES")},
      // A zero displacement after EBP, and an absolute address of zero, are what assemblers
      // write themselves.
      {"8B 45 00", nullptr, false, row("MOV", "EAX,DWORD PTR [EBP+000h]")},
      {"A1 00 00 00 00", nullptr, false, row("MOV", "EAX,DWORD PTR [000000000h]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(spell(c), c.expected);
  }
}

// Lines that name labels and imports keep their text (bytes would lose the name); a text that is
// not the line of its bytes, or bytes cut short by the image's end, are written as the bytes.
TEST(ModuleInstruction, LabelsImportsAndForeignTexts) {
  const Case cases[] = {
      {"E8 FB 0F 00 00", nullptr, true, row("CALL", "LOC_00402000")},
      {"8B 04 8D 00 20 40 00", "\tMOV                EAX,DWORD PTR [ECX*4+OFFSET LOC_00402000]\n",
       true, row("MOV", "EAX,DWORD PTR [ECX*4+LOC_00402000]")},
      {"FF 15 00 20 40 00", "\tCALL               MessageBoxA\n", true, row("CALL", "MessageBoxA")},
      {"8D 80 00 00 00 00", "\tLEA                EAX,DWORD PTR [EAX+OFFSET LOC_00000000]\n", true,
       row("LEA", "EAX,DWORD PTR [EAX+LOC_00000000]")},
      // The far direct forms as data; the offset keeps its label.
      {"EA 00 20 40 00 1B 00", "\tJMP                0001Bh:OFFSET LOC_00402000\n", true,
       row("DB", "0EAh", "JMP FAR 0001Bh:OFFSET LOC_00402000") + row("DD", "LOC_00402000") +
           row("DW", "0001Bh")},
      {"9A 78 56 34 12 08 00", nullptr, false,
       row("DB", "09Ah", "CALL FAR 00008h:012345678h") + row("DD", "012345678h") +
           row("DW", "00008h")},
      // Texts of other bytes (a project file can hold any text).
      {"8B 03", "\tNOP                \n", false, row("DB", "08Bh,003h", "NOP")},
      {"F0 01 08", "\tADD                DWORD PTR [EAX],ECX\n", true,
       row("DB", "0F0h,001h,008h", "ADD DWORD PTR [EAX],ECX")},
      {"0F B6 C0", "\tMOVZXX             EAX,AL\n", false,
       row("DB", "00Fh,0B6h,0C0h", "MOVZXX EAX,AL")},
      // The image ends inside the instruction.
      {"8B 05 00 10 40 00", nullptr, false,
       row("DB", "08Bh,005h", "MOV EAX,DWORD PTR [000401000h]"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(spell(c), c.expected);
  }
}

}  // namespace
}  // namespace zentrik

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
  std::vector<RelocatedField> fields = {};
};

std::string spell(const Case& c, bool* as_bytes = nullptr) {
  std::vector<std::uint8_t> image = hex_bytes(c.bytes);
  const auto size = static_cast<std::uint32_t>(image.size());
  image.resize(size + kDecodePadding);
  DecoderState state;
  QuietSink sink;
  char text[kLineTextSize];
  const std::uint32_t length = decode_step(state, sink, {image.data(), size}, 0, text);
  const std::span<const std::uint8_t> bytes(image.data(),
                                            std::min<std::size_t>(length, c.available));
  return module_instruction(state.instruction, c.text != nullptr ? c.text : text, bytes,
                            c.symbolic, c.fields, as_bytes);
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
      {"66 89 D8", nullptr, false, row("MOV", "AX,BX")},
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

// Texts that an assembler encodes otherwise than the bytes they were decoded from: the bytes, or a
// spelling that pins the choice down.
TEST(ModuleInstruction, EncodingsTheAssemblerWouldChange) {
  const Case cases[] = {
      // With scale 1 the index keeps its "*1", or the assembler takes it for the base.
      {"88 0C 10", nullptr, false, row("MOV", "BYTE PTR [EDX*1+EAX],CL")},
      {"8D 4C 35 00", nullptr, false, row("LEA", "ECX,DWORD PTR [ESI*1+EBP+000h]")},
      {"8B 04 05 00 10 40 00", nullptr, false, row("MOV", "EAX,DWORD PTR [EAX*1+000401000h]")},
      {"8B 04 48", nullptr, false, row("MOV", "EAX,DWORD PTR [ECX*2+EAX]")},
      // Without a base the displacement is a dword whatever its value.
      {"8B 04 8D 00 00 00 00", nullptr, false, row("MOV", "EAX,DWORD PTR [ECX*4+000000000h]")},
      // The encodings an assembler reads the text as: kept.
      {"83 C0 05", nullptr, false, row("ADD", "EAX,005h")},
      {"05 78 56 34 12", nullptr, false, row("ADD", "EAX,012345678h")},
      {"89 C8", nullptr, false, row("MOV", "EAX,ECX")},
      {"A1 00 10 40 00", nullptr, false, row("MOV", "EAX,DWORD PTR [000401000h]")},
      {"8B 49 F0", nullptr, false, row("MOV", "ECX,DWORD PTR [ECX-010h]")},
      {"87 CA", nullptr, false, row("XCHG", "ECX,EDX")},
      // The others: bytes.
      {"8B C1", nullptr, false, row("DB", "08Bh,0C1h", "MOV EAX,ECX")},
      {"81 C1 05 00 00 00", nullptr, false,
       row("DB", "081h,0C1h,005h,000h,000h,000h", "ADD ECX,000000005h")},
      {"81 C0 78 56 34 12", nullptr, false,
       row("DB", "081h,0C0h,078h,056h,034h,012h", "ADD EAX,012345678h")},
      {"05 05 00 00 00", nullptr, false, row("DB", "005h,005h,000h,000h,000h", "ADD EAX,000000005h")},
      {"8B 80 10 00 00 00", nullptr, false,
       row("DB", "08Bh,080h,010h,000h,000h,000h", "MOV EAX,DWORD PTR [EAX+000000010h]")},
      {"8B 04 20", nullptr, false, row("DB", "08Bh,004h,020h", "MOV EAX,DWORD PTR [EAX]")},
      {"8B 05 00 10 40 00", nullptr, false,
       row("DB", "08Bh,005h,000h,010h,040h,000h", "MOV EAX,DWORD PTR [000401000h]")},
      {"C1 E0 01", nullptr, false, row("DB", "0C1h,0E0h,001h", "SHL EAX,001h")},
      {"FF C0", nullptr, false, row("DB", "0FFh,0C0h", "INC EAX")},
      {"87 C1", nullptr, false, row("DB", "087h,0C1h", "XCHG EAX,ECX")},
      {"CD 03", nullptr, false, row("DB", "0CDh,003h", "INT 003h")},
      {"68 05 00 00 00", nullptr, false, row("DB", "068h,005h,000h,000h,000h", "PUSH 000000005h")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(spell(c), c.expected);
  }
}

// Each rule of the assembler's choice between twin encodings, on either side of its condition:
// whether the instruction goes as bytes. `symbol_at` names the offset of a dword that holds a
// label (0 for none).
TEST(ModuleInstruction, TwinRules) {
  const struct {
    const char* bytes;
    bool as_bytes;
    std::uint8_t symbol_at = 0;
  } cases[] = {
      {"82 C0 01", true},           // ADD AL,1 by the alias of 80h
      {"DC D1", true},              // FCOM ST(1) by the alias of D8h D1h
      {"DC C0", true},              // FADD ST(0),ST(0): D8h C0h
      {"DC C1", false},             // FADD ST(1),ST(0)
      {"02 C1", true},              // ADD AL,CL by 02h
      {"02 01", false},             // ADD AL,[ECX]
      {"0F 29 C1", true},           // MOVAPS XMM1,XMM0 by the store
      {"0F 29 01", false},          // MOVAPS [ECX],XMM0
      {"66 0F D6 C1", true},        // MOVQ XMM1,XMM0 by the store
      {"0F 22 18", true},           // MOV CR3,EAX with mod 0
      {"0F 22 D8", false},          // MOV CR3,EAX
      {"8A 05 00 10 40 00", true},  // MOV AL,[401000h]: A0h
      {"8A 0D 00 10 40 00", false},  // MOV CL,[401000h]
      {"8A 00", false},             // MOV AL,[EAX]
      {"80 C0 01", true},           // ADD AL,1: 04h
      {"80 C1 01", false},          // ADD CL,1
      {"F7 C0 01 00 00 00", true},  // TEST EAX,1: A9h
      {"F6 C1 01", false},          // TEST CL,1
      {"81 C0 00 01 00 00", true},  // ADD EAX,100h: 05h
      {"81 C0 00 30 40 00", false, 2},  // ADD EAX,OFFSET label keeps 81h
      {"69 C0 01 00 00 00", true},  // IMUL EAX,EAX,1: 6Bh
      {"69 C0 00 01 00 00", false},
      {"69 C0 00 30 40 00", false, 2},
      {"66 69 C0 80 FF", true},     // IMUL AX,AX,-80h: a word that a byte holds
      {"66 69 C0 7F FF", false},
      {"C6 C0 01", true},           // MOV AL,1: B0h
      {"C6 00 01", false},          // MOV BYTE PTR [EAX],1
      {"8F C0", true},              // POP EAX: 58h
      {"8F 00", false},
      {"C0 E0 01", true},           // SHL AL,1: D0h
      {"C0 E0 02", false},
      {"CD 21", false},
      {"66 8C C0", true},           // MOV AX,ES: assemblers leave out 66h
      {"8C C0", true},              // MOV AX,ES without 66h names a 16-bit register
      {"66 8C 00", false},          // 66h before MOV [EAX],ES: a byte of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Case spelt{c.bytes, nullptr, false, {}};
    if (c.symbol_at != 0) spelt.fields.push_back({c.symbol_at, "LOC_00403000", {}});
    bool as_bytes = false;
    spell(spelt, &as_bytes);
    EXPECT_EQ(as_bytes, c.as_bytes);
  }
}

// A dword that holds a labelled address goes as a DD of the label when the instruction goes as
// bytes: PUSH OFFSET, which llvm-ml refuses, and forms the assembler would encode otherwise.
TEST(ModuleInstruction, RelocatedDwordsInBytes) {
  const Case cases[] = {
      {"68 A8 E1 40 00", "\tPUSH               OFFSET LOC_0040E1A8\n", false,
       row("DB", "068h", "PUSH OFFSET LOC_0040E1A8") + row("DD", "LOC_0040E1A8"), 99,
       {{1, "LOC_0040E1A8", {}}}},
      // ADD EAX,imm32 by 05h: a label makes the assembler take 81h.
      {"05 48 A0 40 00", "\tADD                EAX,OFFSET LOC_0040A048\n", false,
       row("DB", "005h", "ADD EAX,OFFSET LOC_0040A048") + row("DD", "LOC_0040A048"), 99,
       {{1, "LOC_0040A048", {}}}},
      // An import slot read into EAX by 8Bh: the accumulator's A1h would be chosen.
      {"8B 05 0C 72 40 00", "\tMOV                EAX,GetTickCount\n", false,
       row("DB", "08Bh,005h", "MOV EAX,GetTickCount") + row("DD", "__imp_GetTickCount"), 99,
       {{2, "__imp_GetTickCount", {}}}},
      // Both an address and an immediate.
      {"C7 05 00 20 40 00 00 30 40 00",
       "\tMOV                DWORD PTR [LOC_00402000],OFFSET LOC_00403000\n", false,
       row("MOV", "DWORD PTR [LOC_00402000],OFFSET LOC_00403000"), 99,
       {{2, "LOC_00402000", {}}, {6, "LOC_00403000", {}}}},
      {"C7 C0 00 30 40 00", "\tMOV                EAX,OFFSET LOC_00403000\n", false,
       row("DB", "0C7h,0C0h", "MOV EAX,OFFSET LOC_00403000") + row("DD", "LOC_00403000"), 99,
       {{2, "LOC_00403000", {}}}},
      // A label with a relocation keeps the 81h form that assemblers choose for it.
      {"81 C1 00 30 40 00", "\tADD                ECX,OFFSET LOC_00403000\n", false,
       row("ADD", "ECX,OFFSET LOC_00403000"), 99, {{2, "LOC_00403000", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(spell(c), c.expected);
  }
}

// A branch's rel32 as the distance from a label after the instruction.
TEST(ModuleInstruction, RelativeFieldInBytes) {
  const std::vector<std::uint8_t> bytes = {0x0F, 0x84, 0x10, 0x00, 0x00, 0x00};
  const RelocatedField rel32{2, "LOC_00401020", "NEXT_00401000"};
  EXPECT_EQ(module_bytes_rows(bytes, "\tJE                 LOC_00401020\n", {&rel32, 1}),
            row("DB", "00Fh,084h", "JE LOC_00401020") + row("DD", "LOC_00401020-NEXT_00401000") +
                "NEXT_00401000:\r\n");
}

}  // namespace
}  // namespace zentrik

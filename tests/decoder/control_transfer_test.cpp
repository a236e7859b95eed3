// Jumps, calls and loops through the tracer's order of entry points, with a recording sink: the
// label text, the reference made, the displacement and the flow bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/control_transfer.h"
#include "decoder/decode_step.h"
#include "decoder/decoder_harness.h"

namespace zentrik {
namespace {

using testing::decode_traced;
using testing::expected_line;
using testing::HookCall;
using testing::hex_bytes;
using testing::kBaseAddress;
using testing::LabelCall;

// One expected decode per row. Since hooks defaults to empty, a row that leaves it out still
// asserts that no hook call was recorded.
struct TransferCase {
  const char* bytes;
  std::uint32_t length;
  const char* mnemonic;
  const char* operand;
  // Signed distance counted from the end of the instruction, so the label position is start +
  // length + displacement. The bytes 7F FE give 0 + 2 - 2 = 0, a jump to itself.
  std::int32_t displacement;
  std::vector<LabelCall> labels;
  // Compared as a whole word. DF_FLOW_END is expected on the rows without a relative target,
  // indirect and far CALL among them; direct jumps, calls and loops expect it clear.
  std::uint32_t flags;
  std::vector<HookCall> hooks = {};
};

// The instruction sits at address 00401000h; labels are relative targets shown at that base.
TEST(ControlTransfer, EveryForm) {
  // Worked row: 72 80 holds the byte 80h, which sign-extends to -128. The target is 2 - 128 =
  // -126, and 00401000h - 7Eh gives the label LOC_00400F82. A decoder that zero-extended the byte
  // would print LOC_00401082 instead.
  const TransferCase cases[] = {
      // Conditional forms.
      {"74 05", 2, "JZ", "LOC_00401007", 5, {{7, 0, RefCondJump}}, DF_CONDITIONAL},
      {"70 00", 2, "JO", "LOC_00401002", 0, {{2, 0, RefCondJump}}, DF_CONDITIONAL},
      {"7F FE", 2, "JG", "LOC_00401000", -2, {{0, 0, RefCondJump}}, DF_CONDITIONAL},
      {"72 80", 2, "JB", "LOC_00400F82", -128, {{2 - 128, 0, RefCondJump}}, DF_CONDITIONAL},
      {"E3 10", 2, "JECXZ", "LOC_00401012", 16, {{0x12, 0, RefCondJump}}, DF_CONDITIONAL},
      {"0F 85 00 01 00 00", 6, "JNZ", "LOC_00401106", 0x100, {{0x106, 0, RefCondJump}},
       DF_CONDITIONAL},
      {"0F 8C 00 F0 FF FF", 6, "JL", "LOC_00400006", -0x1000, {{6 - 0x1000, 0, RefCondJump}},
       DF_CONDITIONAL},
      // Unconditional direct forms.
      {"EB FE", 2, "JMP", "LOC_00401000", -2, {{0, 0, RefJump}}, 0},
      {"EB 7F", 2, "JMP", "LOC_00401081", 127, {{0x81, 0, RefJump}}, 0},
      {"E9 FB FF FF FF", 5, "JMP", "LOC_00401000", -5, {{0, 0, RefJump}}, 0},
      {"E8 00 00 00 00", 5, "CALL", "LOC_00401005", 0, {{5, 0, RefCall}}, 0},
      {"E8 F6 FF FF FF", 5, "CALL", "LOC_00400FFB", -10, {{-5, 0, RefCall}}, 0},
      // Loops.
      {"E0 FE", 2, "LOOPNZ", "LOC_00401000", -2, {{0, 0, RefLoop}}, 0},
      {"E1 02", 2, "LOOPZ", "LOC_00401004", 2, {{4, 0, RefLoop}}, 0},
      {"E2 F0", 2, "LOOP", "LOC_00400FF2", -16, {{-14, 0, RefLoop}}, 0},
      // Indirect forms: no reference, displacement 0, the flow ends; addresses are data.
      {"FF 25 00 10 40 00", 6, "JMP", "DWORD PTR [000401000h]", 0, {}, DF_FLOW_END,
       {{0x00401000, 1}}},
      {"FF E0", 2, "JMP", "EAX", 0, {}, DF_FLOW_END},
      {"FF 24 85 00 20 40 00", 7, "JMP", "DWORD PTR [EAX*4+000402000h]", 0, {}, DF_FLOW_END,
       {{0x00402000, 1}}},
      {"FF 28", 2, "JMP", "FAR [EAX]", 0, {}, DF_FLOW_END},
      {"FF E9", 2, "JMP", "FAR ECX", 0, {}, DF_FLOW_END},
      {"FF 15 00 10 40 00", 6, "CALL", "DWORD PTR [000401000h]", 0, {}, DF_FLOW_END,
       {{0x00401000, 1}}},
      {"FF D0", 2, "CALL", "EAX", 0, {}, DF_FLOW_END},
      {"FF 55 08", 3, "CALL", "DWORD PTR [EBP+008h]", 0, {}, DF_FLOW_END},
      {"FF 18", 2, "CALL", "FWORD PTR [EAX]", 0, {}, DF_FLOW_END},
      {"FF D8", 2, "CALL", "EAX", 0, {}, DF_FLOW_END},
      // Far direct forms: offset offered as data, selector as a word.
      {"EA 00 10 40 00 1B 00", 7, "JMP", "0001Bh:000401000h", 0, {},
       DF_FLOW_END | DF_OPSIZE16, {{0x00401000, 1}}},
      {"9A 78 56 34 12 08 00", 7, "CALL", "00008h:012345678h", 0, {},
       DF_FLOW_END | DF_OPSIZE16, {{0x12345678, 1}}},
  };
  for (const TransferCase& c : cases) {
    // Names the failing row by its bytes, since the EXPECT lines are shared by the whole table.
    SCOPED_TRACE(c.bytes);
    const auto d = decode_traced(hex_bytes(c.bytes));
    EXPECT_EQ(d.text, expected_line(c.mnemonic, c.operand));
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.displacement, c.displacement);
    EXPECT_EQ(d.labels, c.labels);
    // Equality rather than a bit test, so a stray extra flag fails as surely as a missing one.
    EXPECT_EQ(d.flags, c.flags);
    EXPECT_EQ(d.hooks, c.hooks);
  }
}

// The low four bits of the opcode pick the condition in both encodings, so one table indexed by cc
// serves 70h-7Fh and 0Fh 80h-8Fh. With cc = 5 the bytes are 75 and 0F 85, and both must read JNZ.
TEST(ControlTransfer, ConditionMnemonics) {
  const char* names[16] = {"JO", "JNO", "JB", "JNB", "JZ", "JNZ", "JBE", "JA",
                           "JS", "JNS", "JP", "JNP", "JL", "JGE", "JLE", "JG"};
  for (int cc = 0; cc < 16; ++cc) {
    SCOPED_TRACE(cc);
    // The cast is required: 0x70 + cc is an int, and narrowing it inside a braced list does not
    // compile. A zero displacement puts the label right behind the instruction, at +2 here and at
    // +6 for the near form.
    const auto short_form = decode_traced({static_cast<std::uint8_t>(0x70 + cc), 0x00});
    EXPECT_EQ(short_form.text, expected_line(names[cc], "LOC_00401002"));
    const auto near_form =
        decode_traced({0x0F, static_cast<std::uint8_t>(0x80 + cc), 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(near_form.text, expected_line(names[cc], "LOC_00401006"));
  }
}

// A sink that maps positions to addresses one to one and keeps the last target.
struct LastTargetSink final : BranchSink {
  // Stays 0 until a reference arrives, so 0 alone cannot tell "no reference" from "a reference to
  // position 0".
  Position target = 0;
  std::uint32_t position_to_va(Position position) override { return position; }
  void add_label_ref(Position t, Position, LabelRefKind) override { target = t; }
};

// Targets wrap modulo 2^32 and need not lie inside the image.
TEST(ControlTransfer, TargetsWrapAroundTheAddressSpace) {
  struct Row {
    const char* hex;
    Position target;
    const char* label;
  };
  // All rows decode at position 0, so the target is length + displacement in 32 bits: EB 80 gives
  // 2 - 128 = -126, which is FFFFFF82h, and E8 FA FF FF FF gives 5 - 6 = -1, which is FFFFFFFFh.
  const Row rows[] = {
      {"EB 80", 0xFFFFFF82, "LOC_FFFFFF82"},
      {"E9 00 00 00 80", 0x80000005, "LOC_80000005"},
      {"0F 84 F0 FF FF FF", 0xFFFFFFF6, "LOC_FFFFFFF6"},
      {"E8 FA FF FF FF", 0xFFFFFFFF, "LOC_FFFFFFFF"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.hex);
    std::vector<std::uint8_t> bytes = hex_bytes(r.hex);
    // Taken before the resize, so the decoder is told the real code length and the padding is not
    // counted as code. The data pointer is read only afterwards, because resize may move the
    // buffer.
    const auto size = static_cast<std::uint32_t>(bytes.size());
    bytes.resize(bytes.size() + kDecodePadding);
    DecoderState state;
    LastTargetSink sink;
    char text[kLineTextSize];
    EXPECT_EQ(decode_step(state, sink, {bytes.data(), size}, 0, text), size);
    EXPECT_EQ(sink.target, r.target);
    // Looks for the label alone; the layout of the full line is covered by the table tests.
    EXPECT_NE(std::string(text).find(r.label), std::string::npos);
  }
}

// Each entry point declines what is not its own, leaving text, displacement and flags alone.
TEST(ControlTransfer, EntryPointsDeclineOtherBytes) {
  // Several rows are near misses. FF 00, FF 30 and FF 38 share the opcode FFh with indirect jumps
  // and calls but carry 0, 6 and 7 in the ModRM reg field, where calls use 2 and 3 and jumps 4 and
  // 5. 0F 05 shares only the first byte with the near conditional jumps.
  const char* others[] = {"90", "66 E9 00 00 00 00", "2E 74 05", "FF 00", "FF 30", "FF 38",
                          "C3", "E4 10", "F3 A4", "0F 05"};
  using Entry = std::uint32_t (*)(DecoderState&, BranchSink&, CodeBytes, Position, char*,
                                  std::int32_t&);
  // The order matters: the owner numbers in the table further down are indexes into this array.
  const Entry entries[] = {decode_jump, decode_call, decode_loop};
  struct NoSink final : BranchSink {
    std::uint32_t position_to_va(Position) override {
      // ADD_FAILURE records the failure without returning, so it can be used in a function that
      // must return a value.
      ADD_FAILURE() << "no label expected";
      return 0;
    }
    void add_label_ref(Position, Position, LabelRefKind) override {
      ADD_FAILURE() << "no reference expected";
    }
  } sink;
  for (const char* hex : others) {
    std::vector<std::uint8_t> bytes = hex_bytes(hex);
    bytes.resize(bytes.size() + kDecodePadding);
    for (Entry entry : entries) {
      SCOPED_TRACE(hex);
      DecoderState state;
      // Starts from a set bit so that an entry point which clears the flags is caught as well as
      // one which adds to them. The text and the 77 below serve the same purpose.
      state.DecodeFlags = DF_LOCK;
      char text[kLineTextSize] = "untouched";
      std::int32_t displacement = 77;
      // Each row is offered as two code bytes; for 90 and C3 the second one is a zero from the
      // padding.
      EXPECT_EQ(entry(state, sink, {bytes.data(), 2}, 0, text, displacement), 0u);
      EXPECT_STREQ(text, "untouched");
      EXPECT_EQ(displacement, 77);
      EXPECT_EQ(state.DecodeFlags, DF_LOCK);
    }
  }
  // Jumps belong to decode_jump only, calls to decode_call, loops to decode_loop.
  const struct {
    const char* hex;
    // Index into entries: 0 for jumps, 1 for calls, 2 for loops.
    int owner;
  } owned[] = {{"74 00", 0}, {"E3 00", 0}, {"EB 00", 0}, {"E9 00 00 00 00", 0}, {"FF 20", 0},
               {"FF 28", 0}, {"EA 00 00 00 00 00 00", 0}, {"E8 00 00 00 00", 1}, {"FF 10", 1},
               {"FF 18", 1}, {"9A 00 00 00 00 00 00", 1}, {"E0 00", 2}, {"E1 00", 2},
               {"E2 00", 2}};
  LastTargetSink quiet;
  for (const auto& o : owned) {
    std::vector<std::uint8_t> bytes = hex_bytes(o.hex);
    bytes.resize(bytes.size() + kDecodePadding);
    for (int e = 0; e < 3; ++e) {
      SCOPED_TRACE(std::string(o.hex) + " entry " + std::to_string(e));
      DecoderState state;
      char text[kLineTextSize];
      std::int32_t displacement = 0;
      const std::uint32_t n =
          entries[e](state, quiet, {bytes.data(), static_cast<std::uint32_t>(bytes.size())}, 0,
                     text, displacement);
      // Checks both directions at once: the owner must return a nonzero length and the other two
      // must return 0. The length itself is not compared here.
      EXPECT_EQ(n != 0, e == o.owner);
    }
  }
}

// Raw input: labels are whatever the sink's conversion gives, here file offsets.
TEST(ControlTransfer, LabelsUseTheSinksConversion) {
  // The jump at 30h is two bytes long with displacement 2, so its target is 30h + 2 + 2 = 34h,
  // which LastTargetSink passes through unchanged.
  std::vector<std::uint8_t> image(0x40 + kDecodePadding, 0x90);
  image[0x30] = 0x75;
  image[0x31] = 0x02;
  LastTargetSink sink;
  DecoderState state;
  char text[kLineTextSize];
  // The result is the instruction's length, not the next position, hence 2 and not 32h.
  EXPECT_EQ(decode_step(state, sink, {image.data(), 0x40}, 0x30, text), 2u);
  EXPECT_EQ(std::string(text), expected_line("JNZ", "LOC_00000034"));
  EXPECT_EQ(state.DecodeFlags, DF_CONDITIONAL);
}

// The step clears the flag word before the control-transfer decoders run.
TEST(ControlTransfer, StepClearsFlagsFirst) {
  std::vector<std::uint8_t> image = {0xEB, 0x00};
  image.resize(image.size() + kDecodePadding);
  LastTargetSink sink;
  DecoderState state;
  // A short direct jump sets none of these three bits, so any that survives the step must be left
  // over from here.
  state.DecodeFlags = DF_FLOW_END | DF_CONDITIONAL | DF_OPSIZE16;
  char text[kLineTextSize];
  EXPECT_EQ(decode_step(state, sink, {image.data(), 2}, 0, text), 2u);
  EXPECT_EQ(state.DecodeFlags, 0u);
  EXPECT_EQ(state.instruction.branch_displacement, 0);
}

}  // namespace
}  // namespace zentrik

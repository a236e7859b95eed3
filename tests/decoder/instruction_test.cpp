// The decoded-instruction record: bytes -> length, flow, branch target, prefixes, memory operand
// and immediates, through the tracer's order of entry points. Offsets count from the
// instruction's first byte; targets are given relative to it.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "decoder/control_transfer.h"
#include "decoder/decode_step.h"
#include "decoder/decoder_harness.h"

namespace zentrik {
namespace {

using testing::decode_traced;
using testing::hex_bytes;
using testing::kBase;

constexpr std::uint8_t N = kNoRegister;
constexpr std::uint8_t EAX = 0, ECX = 1, EBX = 3, ESP = 4, EBP = 5;

struct FlowCase {
  const char* bytes;
  std::uint32_t length;
  FlowKind flow;
  std::optional<std::int32_t> displacement = std::nullopt;  ///< direct transfers only
  bool is_far = false;
  std::optional<std::uint16_t> selector = std::nullopt;
};

TEST(InstructionRecord, FlowKindsAndBranchTargets) {
  const FlowCase cases[] = {
      {"90", 1, FlowKind::Next},
      {"CF", 1, FlowKind::Next},  // IRETD: the tracer goes on after it
      {"F4", 1, FlowKind::Next},  // HLT likewise
      {"C3", 1, FlowKind::Return},
      {"C2 08 00", 3, FlowKind::Return},
      {"CB", 1, FlowKind::Return},
      {"CA 04 00", 3, FlowKind::Return},
      {"74 05", 2, FlowKind::ConditionalJump, 5},
      {"7F FE", 2, FlowKind::ConditionalJump, -2},
      {"E3 10", 2, FlowKind::ConditionalJump, 16},
      {"0F 84 00 01 00 00", 6, FlowKind::ConditionalJump, 0x100},
      {"0F 8C 00 F0 FF FF", 6, FlowKind::ConditionalJump, -0x1000},
      {"EB 80", 2, FlowKind::DirectJump, -128},
      {"E9 FB FF FF FF", 5, FlowKind::DirectJump, -5},
      {"E8 10 00 00 00", 5, FlowKind::DirectCall, 0x10},
      {"E0 00", 2, FlowKind::Loop, 0},
      {"E1 02", 2, FlowKind::Loop, 2},
      {"E2 F0", 2, FlowKind::Loop, -16},
      {"FF E0", 2, FlowKind::IndirectOrFarJump},
      {"FF 25 00 10 40 00", 6, FlowKind::IndirectOrFarJump},
      {"FF 28", 2, FlowKind::IndirectOrFarJump, std::nullopt, true},
      {"FF E9", 2, FlowKind::IndirectOrFarJump, std::nullopt, true},
      {"EA 00 10 40 00 1B 00", 7, FlowKind::IndirectOrFarJump, std::nullopt, true, 0x1B},
      {"FF D0", 2, FlowKind::IndirectOrFarCall},
      {"FF 55 08", 3, FlowKind::IndirectOrFarCall},
      {"FF 18", 2, FlowKind::IndirectOrFarCall, std::nullopt, true},
      {"FF D8", 2, FlowKind::IndirectOrFarCall, std::nullopt, true},
      {"9A 78 56 34 12 08 00", 7, FlowKind::IndirectOrFarCall, std::nullopt, true, 0x08},
      // Bytes no table takes, and transfers behind a prefix (the control-transfer decoders do not
      // read prefixes): one "DB" byte.
      {"D6", 1, FlowKind::Undecodable},
      {"0F FF", 1, FlowKind::Undecodable},
      {"2E 74 05", 1, FlowKind::Undecodable},
      {"66 E9 00 00 00 00", 1, FlowKind::Undecodable},
      {"F0 F0 01 08", 1, FlowKind::Undecodable},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto d = decode_traced(hex_bytes(c.bytes));
    const DecodedInstruction& r = d.record;
    EXPECT_EQ(r.position, kBase);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(r.flow, c.flow);
    EXPECT_EQ(r.is_far, c.is_far);
    EXPECT_EQ(r.has_selector, c.selector.has_value());
    EXPECT_EQ(r.selector, c.selector.value_or(0));
    if (c.displacement) {
      EXPECT_EQ(r.branch_displacement, *c.displacement);
      EXPECT_EQ(static_cast<std::int32_t>(r.target - kBase),
                static_cast<std::int32_t>(c.length) + *c.displacement);
      EXPECT_EQ(d.displacement, *c.displacement);
    } else {
      EXPECT_EQ(r.branch_displacement, 0);
      EXPECT_EQ(r.target, 0u);
    }
    // The flow bits the tracer reads say the same.
    const bool ends = c.flow == FlowKind::IndirectOrFarJump ||
                      c.flow == FlowKind::IndirectOrFarCall || c.flow == FlowKind::Return;
    EXPECT_EQ((d.flags & DF_FLOW_END) != 0, ends);
    EXPECT_EQ((d.flags & DF_CONDITIONAL) != 0, c.flow == FlowKind::ConditionalJump);
    EXPECT_EQ(std::string(r.mnemonic),
              c.flow == FlowKind::Undecodable ? "DB" : d.text.substr(1, std::strlen(r.mnemonic)));
  }
}

// The far direct forms: the offset is the immediate, the selector is not one.
TEST(InstructionRecord, FarPointerOffsetIsTheImmediate) {
  const auto d = decode_traced(hex_bytes("EA 00 10 40 00 1B 00"));
  ASSERT_EQ(d.record.immediate_count, 1u);
  EXPECT_EQ(d.record.immediates[0].value, 0x00401000u);
  EXPECT_EQ(d.record.immediates[0].size, 4u);
  EXPECT_EQ(d.record.immediates[0].offset, 1u);
  EXPECT_FALSE(d.record.has_memory);
}

struct MemoryCase {
  const char* bytes;
  std::uint8_t operand;  ///< which operand of the line shows it (0: shown otherwise)
  std::uint8_t base;
  std::uint8_t index;
  std::uint8_t scale;
  std::uint32_t displacement;
  std::uint8_t displacement_size;
  std::uint8_t displacement_offset;
  std::uint8_t modrm_offset;
};

TEST(InstructionRecord, MemoryOperands) {
  const MemoryCase cases[] = {
      // ModR/M without SIB: register, register + disp8 (sign-extended), + disp32, absolute.
      {"8B 00", 2, EAX, N, 1, 0, 0, 0, 1},
      {"89 45 FC", 1, EBP, N, 1, 0xFFFFFFFC, 1, 2, 1},
      {"89 45 7F", 1, EBP, N, 1, 0x7F, 1, 2, 1},
      {"8B 85 F0 FF FF FF", 2, EBP, N, 1, 0xFFFFFFF0, 4, 2, 1},
      {"8B 05 00 10 40 00", 2, N, N, 1, 0x00401000, 4, 2, 1},
      // SIB: no index and base 5 under mod 0 (absolute), scaled index with an absolute address,
      // ESP base, index 4 with its scale ignored, base and scaled index with disp32.
      {"8B 04 25 00 10 40 00", 2, N, N, 1, 0x00401000, 4, 3, 1},
      {"8B 04 8D 00 20 40 00", 2, N, ECX, 4, 0x00402000, 4, 3, 1},
      {"8B 44 24 08", 2, ESP, N, 1, 8, 1, 3, 1},
      {"8B 0C E3", 2, EBX, N, 1, 0, 0, 0, 1},
      {"8B 84 C8 78 56 34 12", 2, EAX, ECX, 8, 0x12345678, 4, 3, 1},
      {"8B 04 48", 2, EAX, ECX, 2, 0, 0, 0, 1},
      {"8B 4C 8D 00", 2, EBP, ECX, 4, 0, 1, 3, 1},
      // Behind a prefix every offset moves by one; 67h leaves the addressing 32-bit.
      {"66 C7 45 08 34 12", 1, EBP, N, 1, 8, 1, 3, 2},
      {"67 8B 00", 2, EAX, N, 1, 0, 0, 0, 2},
      {"64 8B 0D 18 00 00 00", 2, N, N, 1, 0x18, 4, 3, 2},
      // MOV A0h-A3h: the address after the opcode, no ModR/M byte.
      {"A1 00 20 40 00", 2, N, N, 1, 0x00402000, 4, 1, 0},
      {"A2 00 20 40 00", 1, N, N, 1, 0x00402000, 4, 1, 0},
      {"64 A1 18 00 00 00", 2, N, N, 1, 0x18, 4, 2, 0},
      // Two-byte opcodes, x87, joined operands, indirect transfers.
      {"0F B7 45 08", 2, EBP, N, 1, 8, 1, 3, 2},
      {"DD 05 00 10 40 00", 1, N, N, 1, 0x00401000, 4, 2, 1},
      {"69 44 24 04 10 00 00 00", 2, ESP, N, 1, 4, 1, 3, 1},
      {"0F A5 10", 1, EAX, N, 1, 0, 0, 0, 2},
      {"FF 24 85 00 20 40 00", 1, N, EAX, 4, 0x00402000, 4, 3, 1},
      {"FF 28", 0, EAX, N, 1, 0, 0, 0, 1},  // "FAR [EAX]": no keyword, no override
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto d = decode_traced(hex_bytes(c.bytes));
    const DecodedInstruction& r = d.record;
    ASSERT_TRUE(r.has_memory);
    EXPECT_EQ(r.memory_operand, c.operand);
    EXPECT_EQ(r.memory.base, c.base);
    EXPECT_EQ(r.memory.index, c.index);
    EXPECT_EQ(r.memory.scale, c.scale);
    EXPECT_EQ(r.memory.displacement, c.displacement);
    EXPECT_EQ(r.memory.displacement_size, c.displacement_size);
    EXPECT_EQ(r.memory.displacement_offset, c.displacement_offset);
    EXPECT_EQ(r.memory.modrm_offset, c.modrm_offset);
  }
  for (const char* bytes : {"8B C1", "FF E0", "90", "DF E0", "0F 20 00", "C3"}) {
    SCOPED_TRACE(bytes);
    const auto d = decode_traced(hex_bytes(bytes));
    EXPECT_FALSE(d.record.has_memory);
    EXPECT_EQ(d.record.memory_operand, 0u);
  }
}

// Where the ModR/M byte is and whether a SIB byte follows: what tells apart two encodings of one
// text (8Bh or 89h between registers, [EAX] with or without a SIB byte).
TEST(InstructionRecord, ModrmAndSib) {
  struct Case {
    const char* bytes;
    std::uint8_t modrm_offset;
    bool has_sib;
  };
  const Case cases[] = {
      {"8B C1", 1, false},          {"89 C8", 1, false},       {"66 8B C1", 2, false},
      {"0F B6 C1", 2, false},       {"8B 00", 1, false},       {"8B 04 20", 1, true},
      {"8B 04 24", 1, true},        {"8B 44 24 08", 1, true},  {"8B 04 25 00 10 40 00", 1, true},
      {"8B 05 00 10 40 00", 1, false}, {"81 C0 01 00 00 00", 1, false}, {"FF E0", 1, false},
      {"90", 0, false},             {"05 01 00 00 00", 0, false}, {"A1 00 20 40 00", 0, false},
      {"E9 00 00 00 00", 0, false}, {"DE C1", 0, false},      {"F3 0F 10 04 24", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto d = decode_traced(hex_bytes(c.bytes));
    EXPECT_EQ(d.record.modrm_offset, c.modrm_offset);
    EXPECT_EQ(d.record.memory.has_sib, c.has_sib);
  }
}

struct ImmediateCase {
  const char* bytes;
  std::vector<Immediate> immediates;
};

TEST(InstructionRecord, Immediates) {
  const ImmediateCase cases[] = {
      // Signed bytes are sign-extended; unsigned bytes and words are not.
      {"6A FF", {{0xFFFFFFFF, 1, 1, true}}},
      {"6A 7F", {{0x7F, 1, 1, true}}},
      {"83 C4 F0", {{0xFFFFFFF0, 1, 2, true}}},
      {"80 38 FF", {{0xFFFFFFFF, 1, 2, true}}},
      {"C6 00 FF", {{0xFF, 1, 2, false}}},
      {"C1 E0 04", {{4, 1, 2, false}}},
      {"CD 21", {{0x21, 1, 1, false}}},
      {"E4 60", {{0x60, 1, 1, false}}},
      {"0F BA E0 05", {{5, 1, 3, false}}},
      {"0F A4 C2 04", {{4, 1, 3, false}}},
      {"6B C0 0C", {{0x0C, 1, 2, true}}},
      // Dwords, and words under 66h or a forced word size.
      {"68 00 10 40 00", {{0x00401000, 4, 1, false}}},
      {"B8 78 56 34 12", {{0x12345678, 4, 1, false}}},
      {"66 68 34 12", {{0x1234, 2, 2, false}}},
      {"66 05 34 12", {{0x1234, 2, 2, false}}},
      {"C2 08 00", {{8, 2, 1, false}}},
      // Two immediates; an immediate after a SIB byte and a displacement.
      {"C8 10 00 02", {{0x10, 2, 1, false}, {2, 1, 3, false}}},
      {"81 84 88 00 01 00 00 78 56 34 12", {{0x12345678, 4, 7, false}}},
      {"66 C7 45 08 34 12", {{0x1234, 2, 4, false}}},
      // No immediate: fixed operands, shifts by one, the moffs address, branches.
      {"D1 E0", {}},
      {"CC", {}},
      {"A1 00 20 40 00", {}},
      {"74 05", {}},
      {"E8 10 00 00 00", {}},
  };
  for (const ImmediateCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto d = decode_traced(hex_bytes(c.bytes));
    const DecodedInstruction& r = d.record;
    ASSERT_EQ(r.immediate_count, c.immediates.size());
    for (std::size_t i = 0; i < c.immediates.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(r.immediates[i].value, c.immediates[i].value);
      EXPECT_EQ(r.immediates[i].size, c.immediates[i].size);
      EXPECT_EQ(r.immediates[i].offset, c.immediates[i].offset);
      EXPECT_EQ(r.immediates[i].is_signed, c.immediates[i].is_signed);
    }
  }
}

struct RegisterCase {
  const char* bytes;
  std::uint8_t reg;
  std::uint8_t reg_size;
  std::uint8_t rm;
  std::uint8_t rm_size;
  bool reg_is_first;
};

// The general registers of the ModR/M operands with their sizes, and which way the reg operand
// goes: what a reader of the code in front of a switch jump follows.
TEST(InstructionRecord, RegisterOperands) {
  constexpr std::uint8_t EDX = 2;
  const RegisterCase cases[] = {
      {"8B 45 08", EAX, 4, N, 0, true},           // MOV EAX,[EBP+8]
      {"89 45 08", EAX, 4, N, 0, false},          // MOV [EBP+8],EAX
      {"89 C8", ECX, 4, EAX, 4, false},           // MOV EAX,ECX (r/m first)
      {"8B C1", EAX, 4, ECX, 4, true},            // MOV EAX,ECX (reg first)
      {"0F B6 C0", EAX, 4, EAX, 1, true},         // MOVZX EAX,AL
      {"0F B6 80 3C 10 40 00", EAX, 4, N, 0, true},  // MOVZX EAX,BYTE PTR [EAX+..]
      {"66 8B C1", EAX, 2, ECX, 2, true},         // MOV AX,CX
      {"83 FA 07", N, 0, EDX, 4, false},          // CMP EDX,7: /7 is no register
      {"3C 0A", EAX, 1, N, 0, true},              // CMP AL,0Ah
      {"3D 00 01 00 00", EAX, 4, N, 0, true},     // CMP EAX,100h
      {"05 00 20 40 00", EAX, 4, N, 0, true},     // ADD EAX,..
      {"C1 E0 02", N, 0, EAX, 4, false},          // SHL EAX,2
      {"FF E0", N, 0, EAX, 4, false},             // JMP EAX
      {"FF 24 85 00 20 40 00", N, 0, N, 0, false},  // JMP DWORD PTR [EAX*4+..]
      {"6B C0 0C", EAX, 4, EAX, 4, true},         // IMUL EAX,EAX,0Ch
      {"0F 28 C1", N, 0, N, 0, true},             // MOVAPS XMM0,XMM1
      {"0F 29 C1", N, 0, N, 0, false},            // MOVAPS XMM1,XMM0
      {"F3 0F B8 C1", EAX, 4, ECX, 4, true},      // POPCNT EAX,ECX
      {"0F 50 C1", EAX, 4, N, 0, true},           // MOVMSKPS EAX,XMM1
      {"0F 6E C0", N, 0, EAX, 4, true},           // MOVD MM0,EAX: EAX is read
      {"0F 7E C0", N, 0, EAX, 4, false},          // MOVD EAX,MM0: EAX is written
      {"8E D8", N, 0, EAX, 2, true},              // MOV DS,AX: DS is no general register
      {"8C D8", N, 0, EAX, 2, false},             // MOV AX,DS
      {"8E 18", N, 0, N, 0, true},                // MOV DS,WORD PTR [EAX]
      {"90", N, 0, N, 0, false},
  };
  for (const RegisterCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    const DecodedInstruction& r = decode_traced(hex_bytes(c.bytes)).record;
    EXPECT_EQ(r.reg_register, c.reg);
    EXPECT_EQ(r.reg_register_size, c.reg_size);
    EXPECT_EQ(r.rm_register, c.rm);
    EXPECT_EQ(r.rm_register_size, c.rm_size);
    EXPECT_EQ(r.reg_is_first, c.reg_is_first);
  }
}

struct OperandFactCase {
  const char* bytes;
  std::uint8_t register_sizes;
  bool segment_register;
  bool invalid_register;
};

// Which sizes of general register a line names as operands, and its segment and unnamed
// registers: what a writer needs to know of a line's operands without reading its text.
TEST(InstructionRecord, RegisterSizesAndSpecialRegisters) {
  const OperandFactCase cases[] = {
      {"8B 45 08", 4, false, false},        // MOV EAX,[EBP+8]: address registers do not count
      {"66 89 D8", 2, false, false},        // MOV AX,BX
      {"0F B6 C0", 5, false, false},        // MOVZX EAX,AL
      {"66 0F B7 00", 2, false, false},     // MOVZX AX,WORD PTR [EAX]
      {"66 40", 2, false, false},           // INC AX: the register of the opcode
      {"66 93", 2, false, false},           // XCHG AX,BX
      {"66 B8 34 12", 2, false, false},     // MOV AX,1234h
      {"66 A1 00 10 40 00", 2, false, false},  // MOV AX,[401000h]
      {"66 05 34 12", 2, false, false},     // ADD AX,1234h
      {"66 ED", 2, false, false},           // IN AX,DX: the port is no operand size
      {"EC", 1, false, false},              // IN AL,DX
      {"E7 10", 4, false, false},           // OUT 10h,EAX
      {"DF E0", 2, false, false},           // FSTSW AX
      {"0F 20 C0", 4, false, false},        // MOV EAX,CR0
      {"0F 20 C8", 4, false, true},         // MOV EAX,INVALID (CR1)
      {"0F 23 E0", 4, false, true},         // MOV INVALID,EAX (DR4)
      {"8C C0", 2, true, false},            // MOV AX,ES
      {"8E 18", 0, true, false},            // MOV DS,WORD PTR [EAX]
      {"8C F0", 2, false, true},            // MOV AX,INVALID (segment register 6)
      {"0F A0", 0, true, false},            // PUSH FS
      {"0F 00 C8", 2, false, false},        // STR AX
      {"0F 28 C1", 0, false, false},        // MOVAPS XMM0,XMM1
      {"66 F3 0F B8 C1", 2, false, false},  // POPCNT AX,CX
      {"90", 0, false, false},
  };
  for (const OperandFactCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    const DecodedInstruction& r = decode_traced(hex_bytes(c.bytes)).record;
    EXPECT_EQ(r.register_sizes, c.register_sizes);
    EXPECT_EQ(r.segment_register, c.segment_register);
    EXPECT_EQ(r.invalid_register, c.invalid_register);
  }
}

// The twins of an encoding come from the entry that took the bytes, whatever the operands: the
// entries that share a mnemonic and operand form with a twin-less one (83h, 04h, 01h, the loads,
// PCMPEQQ at 0F 38 29h, MOVQ2DQ beside MOVQ at 0F D6h, D8h's forms) have none.
TEST(InstructionRecord, Twins) {
  const struct {
    const char* bytes;
    std::uint16_t twins;
  } cases[] = {
      {"82 C0 01", twin::kAlias},
      {"DC D1", twin::kAlias},
      {"DC C1", twin::kStackTopTwice},
      {"DC 00", 0},  // FADD QWORD PTR [EAX]
      {"D8 C1", 0},
      {"DE C1", 0},
      {"03 C1", twin::kRegToRm},
      {"01 C8", 0},
      {"8B C1", twin::kRegToRm | twin::kAccumulatorAddress},
      {"89 05 00 10 40 00", twin::kAccumulatorAddress},
      {"0F 29 C1", twin::kStoreToLoad},
      {"66 0F D6 C1", twin::kStoreToLoad},
      {"F3 0F 7F C1", twin::kStoreToLoad},
      {"0F 28 C1", 0},
      {"F3 0F D6 C1", 0},
      {"66 0F 38 29 C1", 0},
      {"0F 22 18", twin::kModIgnored},
      {"05 00 01 00 00", twin::kAccumulatorWide},
      {"04 01", 0},
      {"80 C0 01", twin::kAccumulatorRm},
      {"F7 C0 01 00 00 00", twin::kAccumulatorRm},
      {"F7 D0", 0},  // NOT EAX
      {"87 C1", twin::kAccumulatorRm},
      {"81 C1 00 01 00 00", twin::kWideRm},
      {"83 C1 01", 0},
      {"69 C0 00 01 00 00", twin::kWide},
      {"68 00 01 00 00", twin::kPushWide},
      {"C7 C0 01 00 00 00", twin::kRegisterRm},
      {"FF C0", twin::kRegisterRm},
      {"FF F0", twin::kRegisterRm},  // PUSH EAX
      {"FF D0", 0},                   // CALL EAX
      {"8F C0", twin::kRegisterRm},
      {"C1 E0 01", twin::kCountOne},
      {"CD 03", twin::kBreakpoint},
      {"66 8C C0", twin::kSegmentToRegister},
      {"8E C0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(decode_traced(hex_bytes(c.bytes)).record.twins, c.twins);
  }
}

// What an instruction allows or its mnemonic says, by the entry that took the bytes.
TEST(InstructionRecord, Traits) {
  using namespace trait;
  const struct {
    const char* bytes;
    std::uint8_t traits;
  } cases[] = {
      {"01 08", kLockable},              // ADD [EAX],ECX
      {"39 08", 0},                      // CMP [EAX],ECX
      {"03 08", 0},                      // ADD ECX,[EAX]: LOCK wants memory first
      {"82 38 01", 0},                   // CMP by the alias of 80h
      {"82 00 01", kLockable},           // ADD by the alias of 80h
      {"F7 18", kLockable},              // NEG
      {"F7 20", 0},                      // MUL
      {"FE 00", kLockable},              // INC BYTE PTR [EAX]
      {"0F BA 28 01", kLockable},        // BTS
      {"0F BA 20 01", 0},                // BT
      {"0F C1 08", kLockable},           // XADD
      {"0F C7 08", kLockable | kMemoryOperand},  // CMPXCHG8B
      {"8D C0", kMemoryOperand},         // LEA EAX,EAX
      {"0F B2 00", kMemoryOperand},      // LSS
      {"0F 01 38", kMemoryOperand},      // INVLPG
      {"0F 01 20", 0},                   // SMSW
      {"66 60", kWordMnemonic},          // PUSHA
      {"60", 0},                         // PUSHAD
      {"66 F3 A5", kWordMnemonic},       // REP MOVSW
      {"0F B7 C0", 0},                   // MOVZX forces the word size, with its one mnemonic
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(decode_traced(hex_bytes(c.bytes)).record.traits, c.traits);
  }
}

struct PrefixCase {
  const char* bytes;
  std::uint8_t prefix_length;
  std::uint32_t prefixes;
  const char* mnemonic;
};

// The prefix byte that was read, not the sizes that handlers force; one prefix at most.
TEST(InstructionRecord, PrefixesAndMnemonic) {
  const PrefixCase cases[] = {
      {"90", 0, 0, "NOP"},
      {"66 8B C0", 1, DF_OPSIZE16, "MOV"},
      {"67 8B 00", 1, DF_ADDRSIZE16, "MOV"},
      {"F0 01 08", 1, DF_LOCK, "ADD"},
      {"2E 8B 00", 1, DF_SEG_CS, "MOV"},
      {"36 8B 00", 1, DF_SEG_SS, "MOV"},
      {"3E 8B 00", 1, DF_SEG_DS, "MOV"},
      {"26 8B 00", 1, DF_SEG_ES, "MOV"},
      {"64 8B 00", 1, DF_SEG_FS, "MOV"},
      {"65 8B 00", 1, DF_SEG_GS, "MOV"},
      {"0F B7 C0", 0, 0, "MOVZX"},   // forces DF_OPSIZE16 itself
      {"C2 08 00", 0, 0, "RETN"},    // likewise
      {"8C D8", 0, 0, "MOV"},        // likewise
      {"F3 A5", 0, 0, "REP MOVSD"},  // F3h is part of the opcode here
      {"66 F3 A5", 1, DF_OPSIZE16, "REP MOVSW"},
      {"66 98", 1, DF_OPSIZE16, "CBW"},
      {"D9 C0", 0, 0, "FLD"},
      // A second prefix is not read: the first becomes a "DB" line.
      {"66 66 8B C0", 1, DF_OPSIZE16, "DB"},
      {"F0 F0 01 08", 1, DF_LOCK, "DB"},
      {"64 D6", 1, DF_SEG_FS, "DB"},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto d = decode_traced(hex_bytes(c.bytes));
    EXPECT_EQ(d.record.prefix_length, c.prefix_length);
    EXPECT_EQ(d.record.prefixes, c.prefixes);
    ASSERT_NE(d.record.mnemonic, nullptr);
    EXPECT_STREQ(d.record.mnemonic, c.mnemonic);
  }
}

struct QuietSink final : BranchSink {
  std::uint32_t position_to_va(Position position) override { return position; }
  void add_label_ref(Position, Position, LabelRefKind) override {}
};

// Every decode starts its record afresh: nothing of the instruction before stays, and an entry
// point that does not take the bytes leaves the record alone.
TEST(InstructionRecord, StartsAfreshForEveryInstruction) {
  // ADD with SIB, disp32 and imm32 at 0; far JMP at 11; NOP at 18.
  std::vector<std::uint8_t> image =
      hex_bytes("81 84 88 00 01 00 00 78 56 34 12  EA 00 10 40 00 1B 00  90");
  const auto size = static_cast<std::uint32_t>(image.size());
  image.resize(size + kDecodePadding);
  const CodeBytes code{image.data(), size};
  DecoderState state;
  QuietSink sink;
  char text[kLineTextSize];
  std::int32_t displacement = 0;

  ASSERT_EQ(decode_step(state, sink, code, 0, text), 11u);
  ASSERT_TRUE(state.instruction.has_memory);
  ASSERT_EQ(state.instruction.immediate_count, 1u);

  ASSERT_EQ(decode_step(state, sink, code, 11, text), 7u);
  EXPECT_EQ(state.instruction.position, 11u);
  EXPECT_FALSE(state.instruction.has_memory);
  EXPECT_EQ(state.instruction.immediate_count, 1u);
  EXPECT_EQ(state.instruction.immediates[0].offset, 1u);
  EXPECT_TRUE(state.instruction.has_selector);

  // decode_jump declines the NOP and changes nothing; decode_instruction takes it.
  EXPECT_EQ(decode_jump(state, sink, code, 18, text, displacement), 0u);
  EXPECT_EQ(state.instruction.position, 11u);
  EXPECT_TRUE(state.instruction.has_selector);
  ASSERT_EQ(decode_instruction(state, code, 18, text), 1u);
  EXPECT_EQ(state.instruction.position, 18u);
  EXPECT_EQ(state.instruction.flow, FlowKind::Next);
  EXPECT_FALSE(state.instruction.has_selector);
  EXPECT_FALSE(state.instruction.is_far);
  EXPECT_EQ(state.instruction.immediate_count, 0u);

  // A byte shown as data, whatever it would decode as.
  ASSERT_EQ(decode_data_byte(state, code, 0, text), 1u);
  EXPECT_EQ(state.instruction.flow, FlowKind::Undecodable);
  EXPECT_EQ(state.instruction.length, 1u);
  EXPECT_FALSE(state.instruction.has_memory);
  EXPECT_EQ(state.instruction.immediate_count, 0u);
  EXPECT_STREQ(state.instruction.mnemonic, "DB");
}

}  // namespace
}  // namespace zentrik

// The general-purpose instruction tables (one-byte map, /digit groups, repeated string forms,
// 0Fh map) and the handlers of their operand forms.
//
// Jumps, calls and loops (70h-7Fh, E0h-E3h, E8h-EBh, 9Ah, FFh /2../5, 0Fh 80h-8Fh) and the x87
// escapes are deliberately absent: the control-transfer decoders and decode_fpu own them, and
// here they are rejected so that a prefixed one becomes a "DB" line of its prefix.
#include <cstring>

#include "decoder/decoder.h"
#include "decoder/decoder_internal.h"
#include "decoder/integer_table.h"
#include "decoder/name_tables.h"
#include "decoder/text_writer.h"

namespace zentrik {

// Opcode tables and their handlers, aligned by hand: the formatter leaves them as they stand.
// clang-format off

namespace integer {
namespace {

using enum Form;

// One immediate byte that the instruction reads as signed: FFh is recorded as FFFFFFFFh and
// printed with a sign. Plain SIZE_BYTE serves the immediates that stay 0 to 255, such as ports,
// shift counts and INT numbers.
constexpr std::uint32_t kSignedByte = SIZE_BYTE | SIZE_SIGNED;
// The order is the encoding: the index is the reg field of 80h-83h and also bits 3 to 5 of the
// opcodes 00h-3Dh. Both builders also test for index 7, CMP, by number, so the names cannot be
// reordered.
constexpr const char* kAluNames[8] = {"ADD", "OR", "ADC", "SBB", "AND", "SUB", "XOR", "CMP"};
constexpr std::uint8_t kLock = trait::kLockable;
constexpr std::uint8_t kMemoryOperand = trait::kMemoryOperand;
// Extension /6 of the shift groups is accepted by no entry.
constexpr const char* kShiftNames[8] = {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", nullptr, "SAR"};

// 80h-83h: ALU operation by the reg field, r/m and an immediate.
constexpr GroupTable alu_group(std::uint32_t size, std::uint32_t imm_size, std::uint16_t twins) {
  GroupTable g{};
  for (int i = 0; i < 8; ++i) {
    // `imm_size` is separate from `size` because 83h pairs a dword operand with a single byte. CMP
    // writes no result back, so slot 7 alone gets no LOCK.
    g[i] = op(RmImm, kAluNames[i], size).imm(imm_size).twin(twins).trait(i != 7 ? kLock : 0);
  }
  return g;
}

// C0h/C1h (ib), D0h/D1h ("1"), D2h/D3h ("CL").
constexpr GroupTable shift_group(Form form, std::uint32_t size, const char* count,
                                std::uint16_t twins = 0) {
  GroupTable g{};
  for (int i = 0; i < 8; ++i) {
    // The null name keeps slot 6 as it was value-initialised, so a reg field of 6 finds no entry
    // to take it.
    if (kShiftNames[i] != nullptr) {
      // Both the immediate size and the fixed text are set whatever the form; run_entry reads the
      // first for RmImm and the second for RmFixed. `count` may therefore be null for C0h and C1h.
      g[i] = op(form, kShiftNames[i], size).imm(SIZE_BYTE).text(count).twin(twins);
    }
  }
  return g;
}

// F6h/F7h: TEST with an immediate, then one-operand arithmetic; /1 is accepted by no entry.
constexpr GroupTable unary_group(std::uint32_t size) {
  GroupTable g{};
  // The immediate is as wide as the operand, unlike the ALU group, which has a short form in 83h.
  // Only this slot of the group is followed by an immediate, so F7h /0 is longer than F7h /3 on
  // the same operand.
  g[0] = op(RmImm, "TEST", size).imm(size).twin(twin::kAccumulatorRm);
  // NOT and NEG write their r/m operand back and may be locked; the multiplications and divisions
  // below only read it.
  g[2] = op(Rm, "NOT", size).trait(kLock);
  g[3] = op(Rm, "NEG", size).trait(kLock);
  g[4] = op(Rm, "MUL", size);
  g[5] = op(Rm, "IMUL", size);
  g[6] = op(Rm, "DIV", size);
  g[7] = op(Rm, "IDIV", size);
  return g;
}

// A group whose only entry is /0 (POP 8Fh, MOV C6h/C7h, SETcc).
constexpr GroupTable only_slot0(OpcodeEntry entry) {
  // Slots 1 to 7 stay empty, so a non-zero reg field is refused: 8Fh C8h has reg field 1 and does
  // not decode as POP.
  GroupTable g{};
  g[0] = entry;
  return g;
}

// The opcode maps keep pointers into these groups, not copies. Each group must therefore be a
// constant with static storage, defined above the map that names it.
constexpr GroupTable kGroup80 = alu_group(SIZE_BYTE, kSignedByte, twin::kAccumulatorRm);
constexpr GroupTable kGroup81 = alu_group(SIZE_DWORD, SIZE_DWORD, twin::kWideRm);
constexpr GroupTable kGroup82 = alu_group(SIZE_BYTE, kSignedByte, twin::kAlias);
// 83h is the short encoding that the twin bits of 81h, 05h and their like point to, so it carries
// no bit itself.
constexpr GroupTable kGroup83 = alu_group(SIZE_DWORD, kSignedByte, 0);
constexpr GroupTable kGroupC0 = shift_group(RmImm, SIZE_BYTE, nullptr, twin::kCountOne);
constexpr GroupTable kGroupC1 = shift_group(RmImm, SIZE_DWORD, nullptr, twin::kCountOne);
// The count is part of the opcode here, so no immediate byte follows: D1h E0h is a complete
// two-byte SHL of EAX by 1, where C1h E0h 01h takes three.
constexpr GroupTable kGroupD0 = shift_group(RmFixed, SIZE_BYTE, "1");
constexpr GroupTable kGroupD1 = shift_group(RmFixed, SIZE_DWORD, "1");
constexpr GroupTable kGroupD2 = shift_group(RmFixed, SIZE_BYTE, "CL");
constexpr GroupTable kGroupD3 = shift_group(RmFixed, SIZE_DWORD, "CL");
constexpr GroupTable kGroupF6 = unary_group(SIZE_BYTE);
constexpr GroupTable kGroupF7 = unary_group(SIZE_DWORD);
// The six slots not listed are value-initialised and refuse FEh /2 to /7.
constexpr GroupTable kGroupFE = {
    {op(Rm, "INC", SIZE_BYTE).trait(kLock), op(Rm, "DEC", SIZE_BYTE).trait(kLock)}};
// FFh /2../5 are the indirect and far CALL and JMP of the control-transfer decoders; /7 is free.
constexpr GroupTable kGroupFF = {{op(Rm, "INC").twin(twin::kRegisterRm).trait(kLock),
                                  op(Rm, "DEC").twin(twin::kRegisterRm).trait(kLock),
                                  {}, {}, {}, {},
                                  op(Rm, "PUSH").twin(twin::kRegisterRm), {}}};
constexpr GroupTable kGroup8F = only_slot0(op(Rm, "POP").twin(twin::kRegisterRm));
constexpr GroupTable kGroupC6 =
    only_slot0(op(RmImm, "MOV", SIZE_BYTE).imm(SIZE_BYTE).twin(twin::kRegisterRm));
constexpr GroupTable kGroupC7 =
    only_slot0(op(RmImm, "MOV", SIZE_DWORD).imm(SIZE_DWORD).twin(twin::kRegisterRm));

// 0Fh 00h: local descriptor table and task register. The operand is always formatted as a dword;
// the entries differ in whether the word size is forced before or after it is formatted.
constexpr GroupTable kGroup0F00 = {{
    op(Rm, "SLDT").with(kWordAfterRm), op(Rm, "STR").with(kWordFirst),
    op(Rm, "LLDT").with(kWordAfterRm), op(Rm, "LTR"),
    op(Rm, "VERR").with(kWordFirst),   op(Rm, "VERW").with(kWordFirst)}};
// 0Fh 01h: descriptor-table registers take a 6-byte memory operand; /5 is free.
constexpr GroupTable kGroup0F01 = {{
    op(Rm, "SGDT").emit(SIZE_FWORD).trait(kMemoryOperand),
    op(Rm, "SIDT").emit(SIZE_FWORD).trait(kMemoryOperand),
    op(Rm, "LGDT").emit(SIZE_FWORD).trait(kMemoryOperand),
    op(Rm, "LIDT").emit(SIZE_FWORD).trait(kMemoryOperand),
    op(Rm, "SMSW").with(kWordFirst), {},
    op(Rm, "LMSW"),                  op(Rm, "INVLPG").trait(kMemoryOperand)}};
// 0Fh BAh: bit tests with an unsigned byte immediate; /0../3 are free.
constexpr GroupTable kGroup0FBA = {{{}, {}, {}, {},
                                   op(RmImm, "BT"), op(RmImm, "BTS").trait(kLock),
                                   op(RmImm, "BTR").trait(kLock), op(RmImm, "BTC").trait(kLock)}};
constexpr GroupTable kGroup0FC7 = {
    {{}, op(Rm, "CMPXCHG8B").emit(SIZE_QWORD).trait(kLock | kMemoryOperand)}};

// SETcc accepts only reg field 0: one group per condition.
constexpr std::array<GroupTable, 16> make_setcc_groups() {
  std::array<GroupTable, 16> groups{};
  for (int cc = 0; cc < 16; ++cc) {
    // The entry keeps only the character pointer, so the name has to live in a static table and
    // end in a null.
    groups[cc] = only_slot0(op(Rm, names::kSetccMnemonics[cc].data(), SIZE_BYTE));
  }
  return groups;
}
// The index is the low four bits of the opcode: 0Fh 94h uses group 4. The map holds pointers into
// this array, so it must be defined before the map is built.
constexpr auto kSetccGroups = make_setcc_groups();

// The repeated string instructions: after F3h or F2h, the second byte picks the entry.
struct RepeatForm {
  // F3h or F2h; make_repeat_map uses it to sort the rows into two maps.
  std::uint8_t prefix;
  std::uint8_t opcode;
  const char* mnemonic;
  // The name under 66h, or null for the byte forms, whose operand size no prefix changes;
  // run_entry then keeps `mnemonic`.
  const char* mnemonic16;
};
// Only CMPS and SCAS have F2h rows, because only they set the zero flag that tells REPE from
// REPNE. F2h A5h therefore finds no entry.
constexpr RepeatForm kRepeatForms[] = {
    {0xF3, 0x6C, "REP INSB", nullptr},    {0xF3, 0x6D, "REP INSD", "REP INSW"},
    {0xF3, 0x6E, "REP OUTSB", nullptr},   {0xF3, 0x6F, "REP OUTSD", "REP OUTSW"},
    {0xF3, 0xA4, "REP MOVSB", nullptr},   {0xF3, 0xA5, "REP MOVSD", "REP MOVSW"},
    {0xF3, 0xAA, "REP STOSB", nullptr},   {0xF3, 0xAB, "REP STOSD", "REP STOSW"},
    {0xF3, 0xAC, "REP LODSB", nullptr},   {0xF3, 0xAD, "REP LODSD", "REP LODSW"},
    {0xF3, 0xA6, "REPE CMPSB", nullptr},  {0xF3, 0xA7, "REPE CMPSD", "REPE CMPSW"},
    {0xF3, 0xAE, "REPE SCASB", nullptr},  {0xF3, 0xAF, "REPE SCASD", "REPE SCASW"},
    {0xF2, 0xA6, "REPNE CMPSB", nullptr}, {0xF2, 0xA7, "REPNE CMPSD", "REPNE CMPSW"},
    {0xF2, 0xAE, "REPNE SCASB", nullptr}, {0xF2, 0xAF, "REPNE SCASD", "REPNE SCASW"},
};

constexpr OpcodeMap make_repeat_map(std::uint8_t prefix) {
  OpcodeMap m{};
  for (const RepeatForm& r : kRepeatForms) {
    // Rows of the other prefix are skipped, and bytes without a row stay empty. A prefix before
    // any other opcode then makes run_entry return 0 instead of a repeated form.
    if (r.prefix == prefix) m[r.opcode] = op(NoOperands, r.mnemonic).word16(r.mnemonic16);
  }
  return m;
}
constexpr OpcodeMap kRepeatMapF2 = make_repeat_map(0xF2);
constexpr OpcodeMap kRepeatMapF3 = make_repeat_map(0xF3);

// Indexed by the byte after 0Fh. A slot left unassigned refuses its opcode, so adding an
// instruction means filling a slot here and, for a new operand layout, adding a case to run_entry.
constexpr OpcodeMap make_two_byte_map() {
  OpcodeMap m{};
  m[0x00] = dispatch(Group, kGroup0F00.data());
  m[0x01] = dispatch(Group, kGroup0F01.data());
  m[0x02] = op(RegRm, "LAR");
  m[0x03] = op(RegRm, "LSL");
  m[0x06] = op(NoOperands, "CLTS");
  m[0x08] = op(NoOperands, "INVD");
  m[0x09] = op(NoOperands, "WBINVD");
  m[0x0B] = op(NoOperands, "UD2");
  // MOV with control and debug registers: the third byte is a register form whatever its mod.
  m[0x20] = op(RegSpecial, "MOV").named(creg_names).twin(twin::kModIgnored);
  m[0x21] = op(RegSpecial, "MOV").named(dreg_names).twin(twin::kModIgnored);
  m[0x22] = op(SpecialReg, "MOV").named(creg_names).twin(twin::kModIgnored);
  m[0x23] = op(SpecialReg, "MOV").named(dreg_names).twin(twin::kModIgnored);
  m[0x30] = op(NoOperands, "WRMSR");
  m[0x31] = op(NoOperands, "RDTSC");
  m[0x32] = op(NoOperands, "RDMSR");
  m[0x33] = op(NoOperands, "RDPMC");
  for (int cc = 0; cc < 16; ++cc) {
    // CMOVcc and SETcc share the condition number, the low four bits of the opcode, so both name
    // tables must list the conditions in encoding order.
    m[0x40 + cc] = op(RegRm, names::kCmovccMnemonics[cc].data());
    m[0x90 + cc] = dispatch(Group, kSetccGroups[cc].data());
  }
  // The segment comes from bits 3 to 5 of this opcode byte: A0h gives 4, FS, and A8h below gives
  // 5, GS.
  m[0xA0] = op(SegmentOfOpcode, "PUSH").named(sreg_names);
  m[0xA1] = op(SegmentOfOpcode, "POP").named(sreg_names);
  m[0xA2] = op(NoOperands, "CPUID");
  // BT only reads the bit, so it has no LOCK; BTS, BTR and BTC write it back and do.
  m[0xA3] = op(RmReg, "BT");
  m[0xA4] = op(RmRegImm, "SHLD").imm(SIZE_BYTE);
  m[0xA5] = op(RmRegFixed, "SHLD").text("CL");
  m[0xA8] = op(SegmentOfOpcode, "PUSH").named(sreg_names);
  m[0xA9] = op(SegmentOfOpcode, "POP").named(sreg_names);
  m[0xAA] = op(NoOperands, "RSM");
  m[0xAB] = op(RmReg, "BTS").trait(kLock);
  m[0xAC] = op(RmRegImm, "SHRD").imm(SIZE_BYTE);
  m[0xAD] = op(RmRegFixed, "SHRD").text("CL");
  m[0xAF] = op(RegRm, "IMUL");
  m[0xB0] = op(RmReg, "CMPXCHG", SIZE_BYTE).trait(kLock);
  m[0xB1] = op(RmReg, "CMPXCHG", SIZE_DWORD).trait(kLock);
  // A register in the r/m field is still decoded for LSS, LFS and LGS. The trait only records that
  // the processor wants memory there; LES and LDS differ, since kMemoryOnly makes run_entry refuse
  // the register form.
  m[0xB2] = op(RegRm, "LSS").trait(kMemoryOperand);
  m[0xB3] = op(RmReg, "BTR").trait(kLock);
  m[0xB4] = op(RegRm, "LFS").trait(kMemoryOperand);
  m[0xB5] = op(RegRm, "LGS").trait(kMemoryOperand);
  // The size given is that of the source. For B7h and BFh it is SIZE_DWORD, which run_entry
  // narrows to a word by forcing DF_OPSIZE16 before it formats the source.
  m[0xB6] = op(RegRmExtend, "MOVZX", SIZE_BYTE);
  m[0xB7] = op(RegRmExtend, "MOVZX", SIZE_DWORD);
  m[0xBA] = dispatch(Group, kGroup0FBA.data());
  m[0xBB] = op(RmReg, "BTC").trait(kLock);
  m[0xBC] = op(RegRm, "BSF");
  m[0xBD] = op(RegRm, "BSR");
  m[0xBE] = op(RegRmExtend, "MOVSX", SIZE_BYTE);
  m[0xBF] = op(RegRmExtend, "MOVSX", SIZE_DWORD);
  m[0xC0] = op(RmReg, "XADD", SIZE_BYTE).trait(kLock);
  m[0xC1] = op(RmReg, "XADD", SIZE_DWORD).trait(kLock);
  m[0xC7] = dispatch(Group, kGroup0FC7.data());
  // run_entry takes the register from the last opcode byte, here the second one: 0Fh C9h gives 1,
  // ECX.
  for (int r = 0; r < 8; ++r) m[0xC8 + r] = op(OpcodeReg, "BSWAP");
  return m;
}
constexpr OpcodeMap kTwoByteMap = make_two_byte_map();

constexpr OpcodeMap make_primary_map() {
  OpcodeMap m{};
  // The ALU family: r/m,reg and reg,r/m by the direction bit, size by the w bit; accumulator forms.
  for (int i = 0; i < 8; ++i) {
    // Eight opcodes belong to each operation, of which six are filled here. SUB has index 5, so
    // its base is 28h: 2Bh is the dword reg,r/m form and 2Dh the one on the accumulator.
    const int base = i * 8;
    m[base + 0] = op(RmReg, kAluNames[i], SIZE_BYTE).trait(i != 7 ? kLock : 0);
    m[base + 1] = op(RmReg, kAluNames[i], SIZE_DWORD).trait(i != 7 ? kLock : 0);
    // The destination is the register in this direction, so LOCK is not allowed for any of the
    // eight.
    m[base + 2] = op(RegRm, kAluNames[i], SIZE_BYTE).twin(twin::kRegToRm);
    m[base + 3] = op(RegRm, kAluNames[i], SIZE_DWORD).twin(twin::kRegToRm);
    m[base + 4] = op(AccImm, kAluNames[i], SIZE_BYTE).imm(SIZE_BYTE);
    m[base + 5] = op(AccImm, kAluNames[i], SIZE_DWORD).imm(SIZE_DWORD).twin(twin::kAccumulatorWide);
  }
  // PUSH/POP ES, CS, SS, DS; 0Fh is the two-byte map, not POP CS.
  for (int opcode : {0x06, 0x0E, 0x16, 0x1E}) m[opcode] = op(SegmentOfOpcode, "PUSH").named(sreg_names);
  // Bits 3 to 5 of the opcode number the segment register: 07h gives 0, ES, 17h gives 2, SS, and
  // 1Fh gives 3, DS.
  for (int opcode : {0x07, 0x17, 0x1F}) m[opcode] = op(SegmentOfOpcode, "POP").named(sreg_names);
  // Escape makes the next byte part of the opcode. The two-byte map has to be complete above,
  // since its address is a compile-time constant in this map.
  m[0x0F] = dispatch(Escape, kTwoByteMap.data());
  m[0x27] = op(NoOperands, "DAA");
  m[0x2F] = op(NoOperands, "DAS");
  m[0x37] = op(NoOperands, "AAA");
  m[0x3F] = op(NoOperands, "AAS");
  for (int r = 0; r < 8; ++r) {
    m[0x40 + r] = op(OpcodeReg, "INC");
    m[0x48 + r] = op(OpcodeReg, "DEC");
    m[0x50 + r] = op(OpcodeReg, "PUSH");
    m[0x58 + r] = op(OpcodeReg, "POP");
    // The low three bits index the table of the entry's size, so the byte and dword forms need
    // separate entries: B4h names AH, BCh names ESP.
    m[0xB0 + r] = op(OpcodeRegImm, "MOV", SIZE_BYTE).imm(SIZE_BYTE);
    m[0xB8 + r] = op(OpcodeRegImm, "MOV", SIZE_DWORD).imm(SIZE_DWORD);
  }
  m[0x60] = op(NoOperands, "PUSHAD").word16("PUSHA");
  m[0x61] = op(NoOperands, "POPAD").word16("POPA");
  m[0x62] = op(RegRm, "BOUND").trait(kMemoryOperand);
  m[0x63] = op(RmReg, "ARPL").with(kWordFirst);
  m[0x68] = op(Imm, "PUSH").imm(SIZE_DWORD).twin(twin::kPushWide);
  m[0x69] = op(RegRmImm, "IMUL").imm(SIZE_DWORD).twin(twin::kWide);
  m[0x6A] = op(Imm, "PUSH").imm(kSignedByte);
  m[0x6B] = op(RegRmImm, "IMUL").imm(kSignedByte);
  m[0x6C] = op(NoOperands, "INSB");
  m[0x6D] = op(NoOperands, "INSD").word16("INSW");
  m[0x6E] = op(NoOperands, "OUTSB");
  m[0x6F] = op(NoOperands, "OUTSD").word16("OUTSW");
  m[0x80] = dispatch(Group, kGroup80.data());
  m[0x81] = dispatch(Group, kGroup81.data());
  m[0x82] = dispatch(Group, kGroup82.data());
  m[0x83] = dispatch(Group, kGroup83.data());
  m[0x84] = op(RmReg, "TEST", SIZE_BYTE);
  m[0x85] = op(RmReg, "TEST", SIZE_DWORD);
  m[0x86] = op(RegRm, "XCHG", SIZE_BYTE).trait(kLock);
  m[0x87] = op(RegRm, "XCHG", SIZE_DWORD).twin(twin::kAccumulatorRm).trait(kLock);
  m[0x88] = op(RmReg, "MOV", SIZE_BYTE).twin(twin::kAccumulatorAddress);
  m[0x89] = op(RmReg, "MOV", SIZE_DWORD).twin(twin::kAccumulatorAddress);
  // Two twins under different operands: 88h between two registers, and A0h for AL with an absolute
  // address.
  m[0x8A] = op(RegRm, "MOV", SIZE_BYTE).twin(twin::kAccumulatorAddress | twin::kRegToRm);
  m[0x8B] = op(RegRm, "MOV", SIZE_DWORD).twin(twin::kAccumulatorAddress | twin::kRegToRm);
  m[0x8C] = op(RmReg, "MOV").named(sreg_names).with(kWordFirst).twin(twin::kSegmentToRegister);
  m[0x8D] = op(RegRm, "LEA").trait(kMemoryOperand);
  m[0x8E] = op(RegRm, "MOV").named(sreg_names).with(kWordFirst);
  m[0x8F] = dispatch(Group, kGroup8F.data());
  m[0x90] = op(NoOperands, "NOP");
  // Starts at 1 because 90h, which would exchange the accumulator with itself, is NOP.
  for (int r = 1; r < 8; ++r) m[0x90 + r] = op(AccOpcodeReg, "XCHG");
  m[0x98] = op(NoOperands, "CWDE").word16("CBW");
  m[0x99] = op(NoOperands, "CDQ").word16("CWD");
  m[0x9B] = op(NoOperands, "WAIT");
  m[0x9C] = op(NoOperands, "PUSHFD").word16("PUSHF");
  m[0x9D] = op(NoOperands, "POPFD").word16("POPF");
  m[0x9E] = op(NoOperands, "SAHF");
  m[0x9F] = op(NoOperands, "LAHF");
  m[0xA0] = op(AccMoffs, "MOV", SIZE_BYTE);
  m[0xA1] = op(AccMoffs, "MOV", SIZE_DWORD);
  m[0xA2] = op(MoffsAcc, "MOV", SIZE_BYTE);
  m[0xA3] = op(MoffsAcc, "MOV", SIZE_DWORD);
  m[0xA4] = op(NoOperands, "MOVSB");
  m[0xA5] = op(NoOperands, "MOVSD").word16("MOVSW");
  m[0xA6] = op(NoOperands, "CMPSB");
  m[0xA7] = op(NoOperands, "CMPSD").word16("CMPSW");
  m[0xA8] = op(AccImm, "TEST", SIZE_BYTE).imm(SIZE_BYTE);
  m[0xA9] = op(AccImm, "TEST", SIZE_DWORD).imm(SIZE_DWORD);
  m[0xAA] = op(NoOperands, "STOSB");
  m[0xAB] = op(NoOperands, "STOSD").word16("STOSW");
  m[0xAC] = op(NoOperands, "LODSB");
  m[0xAD] = op(NoOperands, "LODSD").word16("LODSW");
  m[0xAE] = op(NoOperands, "SCASB");
  m[0xAF] = op(NoOperands, "SCASD").word16("SCASW");
  m[0xC0] = dispatch(Group, kGroupC0.data());
  m[0xC1] = dispatch(Group, kGroupC1.data());
  // The stack adjustment is always a word: kWordFirst narrows the SIZE_DWORD immediate to two
  // bytes, so C2h 08h 00h has length 3. RETF at CAh works the same way.
  m[0xC2] = op(Imm, "RETN").imm(SIZE_DWORD).with(kWordFirst | kFlowEnd);
  m[0xC3] = op(NoOperands, "RETN").with(kFlowEnd);
  // With a register operand these bytes are a VEX prefix, which no entry takes.
  m[0xC4] = op(RegRm, "LES").with(kMemoryOnly).trait(kMemoryOperand);
  m[0xC5] = op(RegRm, "LDS").with(kMemoryOnly).trait(kMemoryOperand);
  m[0xC6] = dispatch(Group, kGroupC6.data());
  m[0xC7] = dispatch(Group, kGroupC7.data());
  // kWordFirst makes the first immediate two bytes; the second is one byte. C8h 10h 00h 01h has
  // length 4 and fills both immediate records.
  m[0xC8] = op(ImmWordByte, "ENTER").with(kWordFirst);
  m[0xC9] = op(NoOperands, "LEAVE");
  m[0xCA] = op(Imm, "RETF").imm(SIZE_DWORD).with(kWordFirst | kFlowEnd);
  m[0xCB] = op(NoOperands, "RETF").with(kFlowEnd);
  m[0xCC] = op(Fixed, "INT", SIZE_BYTE).text("3");
  m[0xCD] = op(Imm, "INT", SIZE_BYTE).imm(SIZE_BYTE).twin(twin::kBreakpoint);
  m[0xCE] = op(NoOperands, "INTO");
  m[0xCF] = op(NoOperands, "IRETD").word16("IRET");
  m[0xD0] = dispatch(Group, kGroupD0.data());
  m[0xD1] = dispatch(Group, kGroupD1.data());
  m[0xD2] = dispatch(Group, kGroupD2.data());
  m[0xD3] = dispatch(Group, kGroupD3.data());
  // The base is an operand byte in the encoding, but only base 10 is taken; see Base10 in
  // run_entry.
  m[0xD4] = op(Base10, "AAM");
  m[0xD5] = op(Base10, "AAD");
  m[0xD7] = op(NoOperands, "XLAT");
  m[0xE4] = op(AccImm, "IN", SIZE_BYTE).imm(SIZE_BYTE);
  // `size` picks the accumulator while the port number stays one byte, so E5h 60h is two bytes
  // long and reads into EAX.
  m[0xE5] = op(AccImm, "IN", SIZE_DWORD).imm(SIZE_BYTE);
  m[0xE6] = op(ImmAcc, "OUT", SIZE_BYTE).imm(SIZE_BYTE);
  m[0xE7] = op(ImmAcc, "OUT", SIZE_DWORD).imm(SIZE_BYTE);
  m[0xEC] = op(AccFixed, "IN", SIZE_BYTE).text("DX");
  m[0xED] = op(AccFixed, "IN", SIZE_DWORD).text("DX");
  m[0xEE] = op(FixedAcc, "OUT", SIZE_BYTE).text("DX");
  m[0xEF] = op(FixedAcc, "OUT", SIZE_DWORD).text("DX");
  // F2h and F3h are treated as the first opcode byte, not as a prefix: F3h A5h yields "REP MOVSD"
  // with length 2, the F3h included.
  m[0xF2] = dispatch(Escape, kRepeatMapF2.data());
  m[0xF3] = dispatch(Escape, kRepeatMapF3.data());
  m[0xF4] = op(NoOperands, "HLT");
  m[0xF5] = op(NoOperands, "CMC");
  m[0xF6] = dispatch(Group, kGroupF6.data());
  m[0xF7] = dispatch(Group, kGroupF7.data());
  m[0xF8] = op(NoOperands, "CLC");
  m[0xF9] = op(NoOperands, "STC");
  m[0xFA] = op(NoOperands, "CLI");
  m[0xFB] = op(NoOperands, "STI");
  m[0xFC] = op(NoOperands, "CLD");
  m[0xFD] = op(NoOperands, "STD");
  m[0xFE] = dispatch(Group, kGroupFE.data());
  m[0xFF] = dispatch(Group, kGroupFF.data());
  return m;
}
constexpr OpcodeMap kPrimaryMap = make_primary_map();

// The general register `index` of the table that `size` selects, noting its size in the record.
const char* general_register(DecoderState& state, std::uint32_t size, unsigned index) {
  // The table depends on the decode flags as well as on `size`, so a caller that forces the word
  // size must set DF_OPSIZE16 before it asks for a name.
  const char* const* names = detail::register_names(state, size);
  // Or-ed in, since a line may name two general registers or have had one recorded by format_modrm
  // already.
  state.instruction.register_sizes |= detail::general_register_size(names);
  return names[index];
}

// The entry `index` of a segment, control or debug register table, noting what it names.
const char* special_register(DecoderState& state, const char* const* names, unsigned index) {
  // Compares pointers, not text: an undefined slot of a name table must hold invalid_register_name
  // itself, not an equal string.
  const bool invalid = names[index] == invalid_register_name;
  // Assigned, not or-ed, which is enough because no operand form calls this more than once per
  // instruction.
  state.instruction.segment_register = names == sreg_names && !invalid;
  state.instruction.invalid_register = invalid;
  return names[index];
}

// Appends "," and copies `second` after the text at `first` (operands joined into one text).
void join(char* first, const char* second) {
  // The comma replaces the terminating null and strcpy writes a new one: "EAX" and "ECX" become
  // "EAX,ECX". The buffer at `first` must have room for both texts, the comma and the null, and
  // the two must not overlap.
  char* end = first + std::strlen(first);
  *end++ = ',';
  std::strcpy(end, second);
}

// Decodes `bytes` (opcode byte(s) at bytes[0..opcode_length-1], ModR/M right after) by `e`.
std::uint32_t run_entry(DecoderState& state, const OpcodeEntry& e, const std::uint8_t* bytes,
                        Position position, std::uint32_t opcode_length, char* text) {
  // This first switch settles the entries that lead elsewhere or refuse. Every return of 0 comes
  // before the state or the text is touched, so a caller may try something else on the same bytes.
  // Any other result is the full length, opcode included. The recursion goes at most from the
  // primary map through the two-byte map to a group.
  switch (e.form) {
    case Reject:
      return 0;
    case Escape:
      return run_entry(state, e.group[bytes[opcode_length]], bytes, position, opcode_length + 1,
                       text);
    case Group:
      // The ModR/M byte is only looked at, so opcode_length stays as it is and the operand form
      // reads the byte again. For F7h D8h the reg field is (D8h >> 3) & 7 = 3, which selects NEG.
      return run_entry(state, e.group[(bytes[opcode_length] >> 3) & 7u], bytes, position,
                       opcode_length, text);
    case Base10:
      // The text "AAM" or "AAD" shows no operand, so another base could not be told from it: D4h
      // 10h is refused, D4h 0Ah is taken with length 2.
      if (bytes[opcode_length] != 0x0A) return 0;
      emit_instruction(state, text, e.mnemonic, nullptr, nullptr, e.emit_size);
      return opcode_length + 1;
    default:
      break;
  }
  // From C0h up the mod field is 3, a register operand. The test stands before the record is
  // written so that the refusal leaves no trace.
  if ((e.flags & kMemoryOnly) != 0 && bytes[opcode_length] >= 0xC0) return 0;

  // From here on the entry has accepted the bytes.
  state.instruction.twins = e.twins;
  state.instruction.traits = e.traits;
  // Must precede all operand formatting, since register names and immediate widths follow
  // DF_OPSIZE16.
  if ((e.flags & kWordFirst) != 0) state.DecodeFlags |= DF_OPSIZE16;
  const std::uint8_t* after = bytes + opcode_length;  // ModR/M or immediate
  const Position after_position = position + opcode_length;
  const std::uint8_t last_opcode = bytes[opcode_length - 1];
  // Read for every form, even HLT or RETN, so the byte after the opcode must be readable although
  // it may belong to the next instruction. Only the forms with a ModR/M byte use the value.
  const unsigned reg_field = (after[0] >> 3) & 7u;
  // Operand pointers refer into these two buffers, so they must stay alive until emit_instruction
  // has run at the end.
  char first[detail::kOperandTextSize];
  char second[detail::kOperandTextSize];
  const char* operand1 = nullptr;
  const char* operand2 = nullptr;
  // Grows as operands are read and doubles as the offset of the next unread byte, which is why the
  // r/m operand has to be formatted before an immediate that follows it.
  std::uint32_t length = opcode_length;

  switch (e.form) {
    case NoOperands:
      break;
    case Fixed:
      operand1 = e.operand;
      break;
    case SegmentOfOpcode:
      operand1 = special_register(state, e.names, (last_opcode >> 3) & 7u);
      break;
    // A table of its own (the segment registers) names the reg field: it is no general
    // register, so format_modrm neither names nor records it.
    case RmReg:
      length += format_modrm(state, after, after_position, e.names != nullptr ? nullptr : second,
                             first, e.size);
      operand1 = first;
      operand2 = e.names != nullptr ? special_register(state, e.names, reg_field) : second;
      break;
    case RegRm:
      length += format_modrm(state, after, after_position, e.names != nullptr ? nullptr : first,
                             second, e.size);
      state.instruction.reg_is_first = true;
      operand1 = e.names != nullptr ? special_register(state, e.names, reg_field) : first;
      operand2 = second;
      break;
    case RegRmExtend:
      // The destination is named before the word size is forced, the source after it.
      format_modrm(state, after, after_position, first, nullptr, SIZE_DWORD);
      state.DecodeFlags |= DF_OPSIZE16;
      state.instruction.reg_is_first = true;
      // Only this call adds to the length. Both calls read the same ModR/M byte, SIB byte and
      // displacement, so adding the first result too would count them twice.
      length += format_modrm(state, after, after_position, nullptr, second, e.size);
      operand1 = first;
      operand2 = second;
      break;
    case Rm:
      length += format_modrm(state, after, after_position, nullptr, first, e.size);
      operand1 = first;
      break;
    case RmImm:
      length += format_modrm(state, after, after_position, nullptr, first, e.size);
      // For C7h 45h FCh and a dword, the opcode gives 1 and the ModR/M byte with its displacement
      // 2. The immediate is then read at offset 3 and the length ends at 7.
      length += format_immediate(state, bytes + length, position + length, second, e.imm_size);
      operand1 = first;
      operand2 = second;
      break;
    case RmFixed:
      length += format_modrm(state, after, after_position, nullptr, first, e.size);
      operand1 = first;
      operand2 = e.operand;
      break;
    case AccImm:
      length += format_immediate(state, after, after_position, second, e.imm_size);
      operand1 = general_register(state, e.size, 0);
      operand2 = second;
      if (const std::uint8_t accumulator =
              detail::general_register_size(detail::register_names(state, e.size));
          accumulator != 0) {
        // These forms have no ModR/M byte, so format_modrm does not fill the fields; the
        // accumulator, number 0, is entered by hand. If the table has no general register size,
        // the fields keep kNoRegister and 0.
        state.instruction.reg_register = 0;
        state.instruction.reg_register_size = accumulator;
      }
      state.instruction.reg_is_first = true;
      break;
    case ImmAcc:
      length += format_immediate(state, after, after_position, first, e.imm_size);
      operand1 = first;
      operand2 = general_register(state, e.size, 0);
      break;
    case AccFixed:
      operand1 = general_register(state, e.size, 0);
      operand2 = e.operand;
      break;
    case FixedAcc:
      operand1 = e.operand;
      operand2 = general_register(state, e.size, 0);
      break;
    case AccMoffs:
    case MoffsAcc: {
      // The address is read as 4 bytes whatever DF_OPSIZE16 says, and offered as data.
      char* address = e.form == AccMoffs ? second : first;
      // The digits are written from the second character on, and the closing bracket is appended
      // after them.
      address[0] = '[';
      length += format_immediate(state, after, after_position, address + 1,
                                 SIZE_DWORD | SIZE_FIXED32);
      // Has to follow format_immediate, since it gets nothing but the state and works on what that
      // call left there.
      detail::immediate_is_address(state);
      std::strcat(address, "]");
      // 66h still chooses the accumulator: 66h A1h names AX, yet four address bytes follow, so the
      // length counted from A1h is 5.
      const char* accumulator = general_register(state, e.size, 0);
      operand1 = e.form == AccMoffs ? accumulator : first;
      operand2 = e.form == AccMoffs ? second : accumulator;
      break;
    }
    case OpcodeReg:
      operand1 = general_register(state, e.size, last_opcode & 7u);
      break;
    case AccOpcodeReg:
      // The accumulator is implied by the opcode and the other register is in its low three bits:
      // 91h exchanges EAX and ECX.
      operand1 = general_register(state, e.size, 0);
      operand2 = general_register(state, e.size, last_opcode & 7u);
      break;
    case OpcodeRegImm:
      length += format_immediate(state, after, after_position, second, e.imm_size);
      operand1 = general_register(state, e.size, last_opcode & 7u);
      operand2 = second;
      break;
    case Imm:
      length += format_immediate(state, after, after_position, first, e.imm_size);
      operand1 = first;
      break;
    case ImmWordByte:
      length += format_immediate(state, after, after_position, first, SIZE_DWORD);
      length += format_immediate(state, bytes + length, position + length, second, SIZE_BYTE);
      operand1 = first;
      operand2 = second;
      break;
    case RegRmImm: {
      length += format_modrm(state, after, after_position, first, second, e.size);
      state.instruction.reg_is_first = true;
      char immediate[detail::kOperandTextSize];
      length += format_immediate(state, bytes + length, position + length, immediate, e.imm_size);
      // The emitter takes two operand texts, so the second and third operand share one. For 6Bh
      // C1h 05h, `first` is EAX and `second` starts with "ECX,". The text is copied, so
      // `immediate` may end with this block.
      join(second, immediate);
      operand1 = first;
      operand2 = second;
      break;
    }
    case RmRegImm:
    case RmRegFixed: {
      char reg[detail::kOperandTextSize];
      length += format_modrm(state, after, after_position, reg, first, e.size);
      // The r/m and the register operand become one text in `first`, which leaves the second slot
      // for the count, an immediate or CL.
      join(first, reg);
      if (e.form == RmRegImm) {
        length += format_immediate(state, bytes + length, position + length, second, e.imm_size);
        operand2 = second;
      } else {
        operand2 = e.operand;
      }
      operand1 = first;
      break;
    }
    case RegSpecial:
    case SpecialReg: {
      // Taken straight from the 32-bit table, because moves with control and debug registers are
      // 32 bits wide whatever 66h says; the size bit 4 is therefore set by hand.
      const char* general = reg32_names[after[0] & 7u];
      state.instruction.register_sizes |= 4;
      const char* special = special_register(state, e.names, reg_field);
      operand1 = e.form == RegSpecial ? general : special;
      operand2 = e.form == RegSpecial ? special : general;
      // Just the ModR/M byte: since mod is ignored, no SIB byte or displacement is read even for
      // mod 0 to 2. 0Fh 22h D8h gives reg field 3, CR3, and r/m 0, EAX, with length 3.
      length += 1;
      break;
    }
    // The first switch has already returned for these; they are listed so that the switch names
    // every form.
    case Reject:
    case Escape:
    case Group:
    case Base10:
      break;
  }

  // Too late on purpose to change the operand: its text is already written with the size that was
  // in force before.
  if ((e.flags & kWordAfterRm) != 0) state.DecodeFlags |= DF_OPSIZE16;
  // Sets the flag in the state and the flow in the record together, so that readers of either see
  // the end of the flow.
  if ((e.flags & kFlowEnd) != 0) {
    state.DecodeFlags |= DF_FLOW_END;
    state.instruction.flow = FlowKind::Return;
  }
  const char* mnemonic = e.mnemonic;
  // No entry with a 16-bit name forces the word size itself, so the flag comes from the state the
  // caller passed in: 98h is CWDE, and CBW with 66h in force.
  if (e.mnemonic16 != nullptr && (state.DecodeFlags & DF_OPSIZE16) != 0) {
    mnemonic = e.mnemonic16;
    state.instruction.traits |= trait::kWordMnemonic;
  }
  emit_instruction(state, text, mnemonic, operand1, operand2, e.emit_size);
  return length;
}

}  // namespace
}  // namespace integer

// `bytes` points at the opcode, after any prefix the caller has read into the state, and
// `position` is the position of that byte. The result counts from there, without those prefixes; 0
// means that no entry took the bytes.
std::uint32_t decode_integer(DecoderState& state, const std::uint8_t* bytes, Position position,
                             char* text) {
  return integer::run_entry(state, integer::kPrimaryMap[bytes[0]], bytes, position, 1, text);
}

// clang-format on

}  // namespace zentrik

// The SIMD tables (0Fh map, 0Fh 38h and 0Fh 3Ah maps, PAUSE) and their one handler.
//
// Each cell holds one entry per mandatory prefix: none, 66h, F3h, F2h. The prefixes are read
// here, not by the frame's one-byte reader: a SIMD instruction may carry a segment override, its
// mandatory prefix and, for the general-register forms that allow it, 66h beside F2h or F3h.
// Each prefix group may appear once; LOCK and 67h are taken by no entry.
//
// The table goes before the integer table for the bytes it may take (the frame decides which),
// and its entries take no bytes that the integer table takes, except 0Fh 01h D0h (XGETBV) and
// 0Fh 01h F9h (RDTSCP), which the integer table would read as LGDT and INVLPG with a register.
#include <cstring>

#include "decoder/decoder.h"
#include "decoder/decoder_internal.h"
#include "decoder/simd_table.h"
#include "decoder/text_writer.h"

namespace zentrik {

// Opcode tables and their handlers, aligned by hand: the formatter leaves them as they stand.
// clang-format off

namespace simd {
namespace {

// Memory operand sizes. Dwords are fixed: 66h selects an instruction here, not a word size.
constexpr std::uint32_t kXmm = SIZE_XMMWORD;
constexpr std::uint32_t kMmx = SIZE_MMWORD;
constexpr std::uint32_t kQword = SIZE_QWORD;
constexpr std::uint32_t kDword = SIZE_DWORD | SIZE_FIXED32;
constexpr std::uint32_t kWord = SIZE_WORD;
constexpr std::uint32_t kByte = SIZE_BYTE;
constexpr std::uint32_t kOpSize = SIZE_DWORD;  // dword, or word after 66h
constexpr std::uint32_t kNoSize = SIZE_UNSIZED;  // FXSAVE's area, and entries without memory
constexpr std::uint16_t kStore = twin::kStoreToLoad;

// A cell by its columns: no prefix, 66h, F3h, F2h.
constexpr Cell cell(Entry plain, Entry op66 = {}, Entry f3 = {}, Entry f2 = {}) {
  return {plain, op66, f3, f2};
}

// An integer operation on MMX registers (no prefix) and on XMM registers (66h).
constexpr void integer_pair(Cell& cell, const char* mnemonic, std::uint32_t mmx_size = kMmx) {
  cell[kPlain] = ins(mnemonic, mmx_size, kP, kQ);
  cell[k66] = ins(mnemonic, kXmm, kV, kW);
}

// Packed single (no prefix) and packed double (66h).
constexpr void packed(Cell& cell, const char* single, const char* dbl) {
  cell[kPlain] = ins(single, kXmm, kV, kW);
  cell[k66] = ins(dbl, kXmm, kV, kW);
}

// Packed single and double, scalar single (F3h) and scalar double (F2h).
constexpr void arithmetic(Cell& cell, const char* ps, const char* pd, const char* ss,
                          const char* sd) {
  packed(cell, ps, pd);
  cell[kF3] = ins(ss, kDword, kV, kW);
  cell[kF2] = ins(sd, kQword, kV, kW);
}

// 0Fh 71h..73h: shifts of a register by an immediate; reg field 2, 4, 6 (and 3, 7 on XMM only).
constexpr GroupTable shift_group(const char* r2, const char* r3, const char* r4, const char* r6,
                                 const char* r7, bool xmm) {
  GroupTable g{};
  const char* names[8] = {nullptr, nullptr, r2, r3, r4, nullptr, r6, r7};
  for (int i = 0; i < 8; ++i) {
    if (names[i] == nullptr) continue;
    g[8 + i] = xmm ? ins(names[i], kXmm, kW, kIb).reg() : ins(names[i], kMmx, kQ, kIb).reg();
  }
  return g;
}
constexpr GroupTable k0F71Mmx = shift_group("PSRLW", nullptr, "PSRAW", "PSLLW", nullptr, false);
constexpr GroupTable k0F71Xmm = shift_group("PSRLW", nullptr, "PSRAW", "PSLLW", nullptr, true);
constexpr GroupTable k0F72Mmx = shift_group("PSRLD", nullptr, "PSRAD", "PSLLD", nullptr, false);
constexpr GroupTable k0F72Xmm = shift_group("PSRLD", nullptr, "PSRAD", "PSLLD", nullptr, true);
constexpr GroupTable k0F73Mmx = shift_group("PSRLQ", nullptr, nullptr, "PSLLQ", nullptr, false);
constexpr GroupTable k0F73Xmm = shift_group("PSRLQ", "PSRLDQ", nullptr, "PSLLQ", "PSLLDQ", true);

// A group whose memory forms and register forms are one entry each (0Fh 12h, 16h).
constexpr GroupTable by_mod(Entry memory, Entry reg) {
  GroupTable g{};
  for (int i = 0; i < 8; ++i) {
    g[i] = memory;
    g[8 + i] = reg;
  }
  return g;
}
constexpr GroupTable k0F12 = by_mod(ins("MOVLPS", kQword, kV, kW), ins("MOVHLPS", kXmm, kV, kW));
constexpr GroupTable k0F16 = by_mod(ins("MOVHPS", kQword, kV, kW), ins("MOVLHPS", kXmm, kV, kW));

// 0Fh AEh: state save and restore, MXCSR and CLFLUSH on memory; the fences on registers, each
// with its one r/m value.
constexpr GroupTable k0FAE = {{
    ins("FXSAVE", kNoSize, kW), ins("FXRSTOR", kNoSize, kW),
    ins("LDMXCSR", kDword, kW), ins("STMXCSR", kDword, kW), {}, {}, {},
    ins("CLFLUSH", kByte, kW),
    {}, {}, {}, {}, {},
    ins("LFENCE", kNoSize).exact(0), ins("MFENCE", kNoSize).exact(0),
    ins("SFENCE", kNoSize).exact(0)}};
// 0Fh 18h: prefetch hints, memory only.
constexpr GroupTable k0F18 = {{ins("PREFETCHNTA", kByte, kW), ins("PREFETCHT0", kByte, kW),
                               ins("PREFETCHT1", kByte, kW), ins("PREFETCHT2", kByte, kW)}};
constexpr GroupTable k0F0D = {{{}, ins("PREFETCHW", kByte, kW)}};
// 0Fh 1Fh /0: the multi-byte NOP, sized like a general operand, on memory or a register.
constexpr GroupTable make_nop_group() {
  GroupTable g{};
  g[0] = ins("NOP", kOpSize, kEv);
  g[8] = g[0];
  return g;
}
constexpr GroupTable k0F1F = make_nop_group();
// 0Fh 1Eh under F3h: ENDBR32 is F3h 0Fh 1Eh FBh (reg field 7, r/m 3).
constexpr GroupTable k0F1EF3 = {{{}, {}, {}, {}, {}, {}, {}, {},
                                 {}, {}, {}, {}, {}, {}, {}, ins("ENDBR32", kNoSize).exact(3)}};
// 0Fh 01h: only the register forms XGETBV (D0h) and RDTSCP (F9h); the rest is the integer
// table's.
constexpr GroupTable k0F01 = {{{}, {}, {}, {}, {}, {}, {}, {},
                               {}, {}, ins("XGETBV", kNoSize).exact(0), {}, {}, {}, {},
                               ins("RDTSCP", kNoSize).exact(1)}};
// 0Fh C7h: random numbers into a register (CMPXCHG8B, /1, is the integer table's).
constexpr GroupTable k0FC7 = {{{}, {}, {}, {}, {}, {}, {}, {},
                               {}, {}, {}, {}, {}, {}, ins("RDRAND", kOpSize, kEv).reg(),
                               ins("RDSEED", kOpSize, kEv).reg()}};

constexpr Map make_two_byte_map() {
  Map m{};
  m[0x01][kPlain] = group(k0F01.data());
  m[0x0D][kPlain] = group(k0F0D.data());
  // Moves.
  m[0x10] = cell(ins("MOVUPS", kXmm, kV, kW), ins("MOVUPD", kXmm, kV, kW),
                 ins("MOVSS", kDword, kV, kW), ins("MOVSD", kQword, kV, kW));
  // The stores: between two registers the loads above say the same.
  m[0x11] = cell(ins("MOVUPS", kXmm, kW, kV).twin(kStore),
                 ins("MOVUPD", kXmm, kW, kV).twin(kStore),
                 ins("MOVSS", kDword, kW, kV).twin(kStore),
                 ins("MOVSD", kQword, kW, kV).twin(kStore));
  m[0x12] = cell(group(k0F12.data()), ins("MOVLPD", kQword, kV, kW).memory(),
                 ins("MOVSLDUP", kXmm, kV, kW), ins("MOVDDUP", kQword, kV, kW));
  m[0x13] = cell(ins("MOVLPS", kQword, kW, kV).memory(), ins("MOVLPD", kQword, kW, kV).memory());
  packed(m[0x14], "UNPCKLPS", "UNPCKLPD");
  packed(m[0x15], "UNPCKHPS", "UNPCKHPD");
  m[0x16] = cell(group(k0F16.data()), ins("MOVHPD", kQword, kV, kW).memory(),
                 ins("MOVSHDUP", kXmm, kV, kW));
  m[0x17] = cell(ins("MOVHPS", kQword, kW, kV).memory(), ins("MOVHPD", kQword, kW, kV).memory());
  m[0x18][kPlain] = group(k0F18.data());
  m[0x1E][kF3] = group(k0F1EF3.data());
  m[0x1F][kPlain] = group(k0F1F.data());
  m[0x1F][k66] = group(k0F1F.data());
  m[0x28] = cell(ins("MOVAPS", kXmm, kV, kW), ins("MOVAPD", kXmm, kV, kW));
  m[0x29] = cell(ins("MOVAPS", kXmm, kW, kV).twin(kStore),
                 ins("MOVAPD", kXmm, kW, kV).twin(kStore));
  // Conversions between integers and floating point.
  m[0x2A] = cell(ins("CVTPI2PS", kMmx, kV, kQ), ins("CVTPI2PD", kMmx, kV, kQ),
                 ins("CVTSI2SS", kDword, kV, kE), ins("CVTSI2SD", kDword, kV, kE));
  m[0x2B] = cell(ins("MOVNTPS", kXmm, kW, kV).memory(), ins("MOVNTPD", kXmm, kW, kV).memory());
  m[0x2C] = cell(ins("CVTTPS2PI", kQword, kP, kW), ins("CVTTPD2PI", kXmm, kP, kW),
                 ins("CVTTSS2SI", kDword, kG, kW), ins("CVTTSD2SI", kQword, kG, kW));
  m[0x2D] = cell(ins("CVTPS2PI", kQword, kP, kW), ins("CVTPD2PI", kXmm, kP, kW),
                 ins("CVTSS2SI", kDword, kG, kW), ins("CVTSD2SI", kQword, kG, kW));
  m[0x2E] = cell(ins("UCOMISS", kDword, kV, kW), ins("UCOMISD", kQword, kV, kW));
  m[0x2F] = cell(ins("COMISS", kDword, kV, kW), ins("COMISD", kQword, kV, kW));
  // Packed and scalar arithmetic and logic.
  m[0x50] = cell(ins("MOVMSKPS", kXmm, kG, kW).reg(), ins("MOVMSKPD", kXmm, kG, kW).reg());
  arithmetic(m[0x51], "SQRTPS", "SQRTPD", "SQRTSS", "SQRTSD");
  m[0x52] = cell(ins("RSQRTPS", kXmm, kV, kW), {}, ins("RSQRTSS", kDword, kV, kW));
  m[0x53] = cell(ins("RCPPS", kXmm, kV, kW), {}, ins("RCPSS", kDword, kV, kW));
  packed(m[0x54], "ANDPS", "ANDPD");
  packed(m[0x55], "ANDNPS", "ANDNPD");
  packed(m[0x56], "ORPS", "ORPD");
  packed(m[0x57], "XORPS", "XORPD");
  arithmetic(m[0x58], "ADDPS", "ADDPD", "ADDSS", "ADDSD");
  arithmetic(m[0x59], "MULPS", "MULPD", "MULSS", "MULSD");
  m[0x5A] = cell(ins("CVTPS2PD", kQword, kV, kW), ins("CVTPD2PS", kXmm, kV, kW),
                 ins("CVTSS2SD", kDword, kV, kW), ins("CVTSD2SS", kQword, kV, kW));
  m[0x5B] = cell(ins("CVTDQ2PS", kXmm, kV, kW), ins("CVTPS2DQ", kXmm, kV, kW),
                 ins("CVTTPS2DQ", kXmm, kV, kW));
  arithmetic(m[0x5C], "SUBPS", "SUBPD", "SUBSS", "SUBSD");
  arithmetic(m[0x5D], "MINPS", "MINPD", "MINSS", "MINSD");
  arithmetic(m[0x5E], "DIVPS", "DIVPD", "DIVSS", "DIVSD");
  arithmetic(m[0x5F], "MAXPS", "MAXPD", "MAXSS", "MAXSD");
  // MMX and its SSE2 forms on XMM registers. The low unpacks read 4 bytes of MMX memory.
  integer_pair(m[0x60], "PUNPCKLBW", kDword);
  integer_pair(m[0x61], "PUNPCKLWD", kDword);
  integer_pair(m[0x62], "PUNPCKLDQ", kDword);
  integer_pair(m[0x63], "PACKSSWB");
  integer_pair(m[0x64], "PCMPGTB");
  integer_pair(m[0x65], "PCMPGTW");
  integer_pair(m[0x66], "PCMPGTD");
  integer_pair(m[0x67], "PACKUSWB");
  integer_pair(m[0x68], "PUNPCKHBW");
  integer_pair(m[0x69], "PUNPCKHWD");
  integer_pair(m[0x6A], "PUNPCKHDQ");
  integer_pair(m[0x6B], "PACKSSDW");
  m[0x6C][k66] = ins("PUNPCKLQDQ", kXmm, kV, kW);
  m[0x6D][k66] = ins("PUNPCKHQDQ", kXmm, kV, kW);
  m[0x6E] = cell(ins("MOVD", kDword, kP, kE), ins("MOVD", kDword, kV, kE));
  m[0x6F] = cell(ins("MOVQ", kMmx, kP, kQ), ins("MOVDQA", kXmm, kV, kW),
                 ins("MOVDQU", kXmm, kV, kW));
  m[0x70] = cell(ins("PSHUFW", kMmx, kP, kQ, kIb), ins("PSHUFD", kXmm, kV, kW, kIb),
                 ins("PSHUFHW", kXmm, kV, kW, kIb), ins("PSHUFLW", kXmm, kV, kW, kIb));
  m[0x71] = cell(group(k0F71Mmx.data()), group(k0F71Xmm.data()));
  m[0x72] = cell(group(k0F72Mmx.data()), group(k0F72Xmm.data()));
  m[0x73] = cell(group(k0F73Mmx.data()), group(k0F73Xmm.data()));
  integer_pair(m[0x74], "PCMPEQB");
  integer_pair(m[0x75], "PCMPEQW");
  integer_pair(m[0x76], "PCMPEQD");
  m[0x77][kPlain] = ins("EMMS", kNoSize).with(kNoModrm);
  m[0x7C] = cell({}, ins("HADDPD", kXmm, kV, kW), {}, ins("HADDPS", kXmm, kV, kW));
  m[0x7D] = cell({}, ins("HSUBPD", kXmm, kV, kW), {}, ins("HSUBPS", kXmm, kV, kW));
  m[0x7E] = cell(ins("MOVD", kDword, kE, kP), ins("MOVD", kDword, kE, kV),
                 ins("MOVQ", kQword, kV, kW));
  m[0x7F] = cell(ins("MOVQ", kMmx, kQ, kP).twin(kStore),
                 ins("MOVDQA", kXmm, kW, kV).twin(kStore),
                 ins("MOVDQU", kXmm, kW, kV).twin(kStore));
  // System and scalar neighbours.
  m[0xAE][kPlain] = group(k0FAE.data());
  m[0xB8][kF3] = ins("POPCNT", kOpSize, kGv, kEv).with(kOperandSize);
  m[0xBC][kF3] = ins("TZCNT", kOpSize, kGv, kEv).with(kOperandSize);
  m[0xBD][kF3] = ins("LZCNT", kOpSize, kGv, kEv).with(kOperandSize);
  m[0xC2] = cell(ins("CMPPS", kXmm, kV, kW, kIb), ins("CMPPD", kXmm, kV, kW, kIb),
                 ins("CMPSS", kDword, kV, kW, kIb), ins("CMPSD", kQword, kV, kW, kIb));
  m[0xC3][kPlain] = ins("MOVNTI", kDword, kE, kG).memory();
  m[0xC4] = cell(ins("PINSRW", kWord, kP, kE, kIb), ins("PINSRW", kWord, kV, kE, kIb));
  m[0xC5] = cell(ins("PEXTRW", kMmx, kG, kQ, kIb).reg(), ins("PEXTRW", kXmm, kG, kW, kIb).reg());
  m[0xC6] = cell(ins("SHUFPS", kXmm, kV, kW, kIb), ins("SHUFPD", kXmm, kV, kW, kIb));
  m[0xC7][kPlain] = group(k0FC7.data());
  m[0xC7][k66] = group(k0FC7.data());
  m[0xD0] = cell({}, ins("ADDSUBPD", kXmm, kV, kW), {}, ins("ADDSUBPS", kXmm, kV, kW));
  integer_pair(m[0xD1], "PSRLW");
  integer_pair(m[0xD2], "PSRLD");
  integer_pair(m[0xD3], "PSRLQ");
  integer_pair(m[0xD4], "PADDQ");
  integer_pair(m[0xD5], "PMULLW");
  m[0xD6] = cell({}, ins("MOVQ", kQword, kW, kV).twin(kStore), ins("MOVQ2DQ", kXmm, kV, kQ).reg(),
                 ins("MOVDQ2Q", kXmm, kP, kW).reg());
  m[0xD7] = cell(ins("PMOVMSKB", kMmx, kG, kQ).reg(), ins("PMOVMSKB", kXmm, kG, kW).reg());
  integer_pair(m[0xD8], "PSUBUSB");
  integer_pair(m[0xD9], "PSUBUSW");
  integer_pair(m[0xDA], "PMINUB");
  integer_pair(m[0xDB], "PAND");
  integer_pair(m[0xDC], "PADDUSB");
  integer_pair(m[0xDD], "PADDUSW");
  integer_pair(m[0xDE], "PMAXUB");
  integer_pair(m[0xDF], "PANDN");
  integer_pair(m[0xE0], "PAVGB");
  integer_pair(m[0xE1], "PSRAW");
  integer_pair(m[0xE2], "PSRAD");
  integer_pair(m[0xE3], "PAVGW");
  integer_pair(m[0xE4], "PMULHUW");
  integer_pair(m[0xE5], "PMULHW");
  m[0xE6] = cell({}, ins("CVTTPD2DQ", kXmm, kV, kW), ins("CVTDQ2PD", kQword, kV, kW),
                 ins("CVTPD2DQ", kXmm, kV, kW));
  m[0xE7] = cell(ins("MOVNTQ", kMmx, kQ, kP).memory(), ins("MOVNTDQ", kXmm, kW, kV).memory());
  integer_pair(m[0xE8], "PSUBSB");
  integer_pair(m[0xE9], "PSUBSW");
  integer_pair(m[0xEA], "PMINSW");
  integer_pair(m[0xEB], "POR");
  integer_pair(m[0xEC], "PADDSB");
  integer_pair(m[0xED], "PADDSW");
  integer_pair(m[0xEE], "PMAXSW");
  integer_pair(m[0xEF], "PXOR");
  m[0xF0][kF2] = ins("LDDQU", kXmm, kV, kW).memory();
  integer_pair(m[0xF1], "PSLLW");
  integer_pair(m[0xF2], "PSLLD");
  integer_pair(m[0xF3], "PSLLQ");
  integer_pair(m[0xF4], "PMULUDQ");
  integer_pair(m[0xF5], "PMADDWD");
  integer_pair(m[0xF6], "PSADBW");
  m[0xF7] = cell(ins("MASKMOVQ", kMmx, kP, kQ).reg(), ins("MASKMOVDQU", kXmm, kV, kW).reg());
  integer_pair(m[0xF8], "PSUBB");
  integer_pair(m[0xF9], "PSUBW");
  integer_pair(m[0xFA], "PSUBD");
  integer_pair(m[0xFB], "PSUBQ");
  integer_pair(m[0xFC], "PADDB");
  integer_pair(m[0xFD], "PADDW");
  integer_pair(m[0xFE], "PADDD");
  return m;
}
constexpr Map kTwoByteMap = make_two_byte_map();

// 0Fh 38h: SSSE3 on both register files, SSE4.1/4.2 on XMM, MOVBE and CRC32.
constexpr Map make_0f38_map() {
  Map m{};
  constexpr const char* kSsse3[12] = {"PSHUFB", "PHADDW", "PHADDD", "PHADDSW", "PMADDUBSW",
                                      "PHSUBW", "PHSUBD", "PHSUBSW", "PSIGNB", "PSIGNW",
                                      "PSIGND", "PMULHRSW"};
  for (int i = 0; i < 12; ++i) integer_pair(m[i], kSsse3[i]);
  integer_pair(m[0x1C], "PABSB");
  integer_pair(m[0x1D], "PABSW");
  integer_pair(m[0x1E], "PABSD");
  m[0x10][k66] = ins("PBLENDVB", kXmm, kV, kW, kXmm0);
  m[0x14][k66] = ins("BLENDVPS", kXmm, kV, kW, kXmm0);
  m[0x15][k66] = ins("BLENDVPD", kXmm, kV, kW, kXmm0);
  m[0x17][k66] = ins("PTEST", kXmm, kV, kW);
  // Sign and zero extension: the memory operand is as wide as the bytes the result takes.
  struct Extension {
    std::uint8_t opcode;
    const char* sign;
    const char* zero;
    std::uint32_t size;
  };
  constexpr Extension kExtensions[] = {
      {0x20, "PMOVSXBW", "PMOVZXBW", kQword}, {0x21, "PMOVSXBD", "PMOVZXBD", kDword},
      {0x22, "PMOVSXBQ", "PMOVZXBQ", kWord},  {0x23, "PMOVSXWD", "PMOVZXWD", kQword},
      {0x24, "PMOVSXWQ", "PMOVZXWQ", kDword}, {0x25, "PMOVSXDQ", "PMOVZXDQ", kQword}};
  for (const Extension& x : kExtensions) {
    m[x.opcode][k66] = ins(x.sign, x.size, kV, kW);
    m[x.opcode + 0x10][k66] = ins(x.zero, x.size, kV, kW);
  }
  m[0x28][k66] = ins("PMULDQ", kXmm, kV, kW);
  m[0x29][k66] = ins("PCMPEQQ", kXmm, kV, kW);
  m[0x2A][k66] = ins("MOVNTDQA", kXmm, kV, kW).memory();
  m[0x2B][k66] = ins("PACKUSDW", kXmm, kV, kW);
  constexpr const char* kMinMax[10] = {"PCMPGTQ", "PMINSB", "PMINSD", "PMINUW", "PMINUD",
                                       "PMAXSB", "PMAXSD", "PMAXUW", "PMAXUD", "PMULLD"};
  for (int i = 0; i < 10; ++i) m[0x37 + i][k66] = ins(kMinMax[i], kXmm, kV, kW);
  m[0x41][k66] = ins("PHMINPOSUW", kXmm, kV, kW);
  const Entry movbe_load = ins("MOVBE", kOpSize, kGv, kEv).memory();
  const Entry movbe_store = ins("MOVBE", kOpSize, kEv, kGv).memory();
  m[0xF0] = cell(movbe_load, movbe_load, {}, ins("CRC32", kByte, kG, kEb));
  m[0xF1] = cell(movbe_store, movbe_store, {}, ins("CRC32", kOpSize, kG, kEv).with(kOperandSize));
  return m;
}
constexpr Map k0F38Map = make_0f38_map();

// 0Fh 3Ah: every entry takes a byte immediate.
constexpr Map make_0f3a_map() {
  Map m{};
  m[0x08][k66] = ins("ROUNDPS", kXmm, kV, kW, kIb);
  m[0x09][k66] = ins("ROUNDPD", kXmm, kV, kW, kIb);
  m[0x0A][k66] = ins("ROUNDSS", kDword, kV, kW, kIb);
  m[0x0B][k66] = ins("ROUNDSD", kQword, kV, kW, kIb);
  m[0x0C][k66] = ins("BLENDPS", kXmm, kV, kW, kIb);
  m[0x0D][k66] = ins("BLENDPD", kXmm, kV, kW, kIb);
  m[0x0E][k66] = ins("PBLENDW", kXmm, kV, kW, kIb);
  m[0x0F] = cell(ins("PALIGNR", kMmx, kP, kQ, kIb), ins("PALIGNR", kXmm, kV, kW, kIb));
  // Element extracts and inserts: a register form names a 32-bit register.
  m[0x14][k66] = ins("PEXTRB", kByte, kE, kV, kIb);
  m[0x15][k66] = ins("PEXTRW", kWord, kE, kV, kIb);
  m[0x16][k66] = ins("PEXTRD", kDword, kE, kV, kIb);
  m[0x17][k66] = ins("EXTRACTPS", kDword, kE, kV, kIb);
  m[0x20][k66] = ins("PINSRB", kByte, kV, kE, kIb);
  m[0x21][k66] = ins("INSERTPS", kDword, kV, kW, kIb);
  m[0x22][k66] = ins("PINSRD", kDword, kV, kE, kIb);
  m[0x40][k66] = ins("DPPS", kXmm, kV, kW, kIb);
  m[0x41][k66] = ins("DPPD", kXmm, kV, kW, kIb);
  m[0x42][k66] = ins("MPSADBW", kXmm, kV, kW, kIb);
  m[0x60][k66] = ins("PCMPESTRM", kXmm, kV, kW, kIb);
  m[0x61][k66] = ins("PCMPESTRI", kXmm, kV, kW, kIb);
  m[0x62][k66] = ins("PCMPISTRM", kXmm, kV, kW, kIb);
  m[0x63][k66] = ins("PCMPISTRI", kXmm, kV, kW, kIb);
  return m;
}
constexpr Map k0F3AMap = make_0f3a_map();

// F3h 90h: PAUSE, the one entry outside the 0Fh maps.
constexpr Cell kPauseCell = {Entry{}, Entry{}, ins("PAUSE", kNoSize).with(kNoModrm), Entry{}};

// What each byte is as a prefix of this table: a segment override bit, or one of 66h, F2h, F3h.
enum PrefixClass : std::uint8_t { kNotPrefix, kSegment, kOperandSizePrefix, kRepeatF3, kRepeatF2 };

struct PrefixInfo {
  PrefixClass kind = kNotPrefix;
  std::uint32_t bit = 0;
};

constexpr std::array<PrefixInfo, 256> make_prefix_info() {
  std::array<PrefixInfo, 256> p{};
  p[0x26] = {kSegment, DF_SEG_ES};
  p[0x2E] = {kSegment, DF_SEG_CS};
  p[0x36] = {kSegment, DF_SEG_SS};
  p[0x3E] = {kSegment, DF_SEG_DS};
  p[0x64] = {kSegment, DF_SEG_FS};
  p[0x65] = {kSegment, DF_SEG_GS};
  p[0x66] = {kOperandSizePrefix, DF_OPSIZE16};
  p[0xF3] = {kRepeatF3, 0};
  p[0xF2] = {kRepeatF2, 0};
  return p;
}
constexpr auto kPrefixInfo = make_prefix_info();

// Bytes taken by a ModR/M operand (ModR/M, SIB, displacement), read from the ModR/M and SIB
// bytes only, so that the length is known before anything is formatted.
std::uint32_t modrm_length(const std::uint8_t* modrm) {
  const unsigned mod = modrm[0] >> 6;
  const unsigned rm = modrm[0] & 7u;
  if (mod == 3) return 1;
  std::uint32_t n = 1;
  if (rm == 4) {
    n += 1;
    if (mod == 0 && (modrm[1] & 7u) == 5) n += 4;
  } else if (mod == 0 && rm == 5) {
    n += 4;
  }
  if (mod == 1) n += 1;
  if (mod == 2) n += 4;
  return n;
}

// Appends "," and `second` to the operand text at `first`.
void join(char* first, const char* second) {
  char* end = first + std::strlen(first);
  *end++ = ',';
  std::strcpy(end, second);
}

}  // namespace
}  // namespace simd

std::uint32_t decode_simd(DecoderState& state, const std::uint8_t* bytes, Position position,
                          char* text) {
  using namespace simd;
  // Prefixes: each group at most once. At most three bytes, so the fourth is the opcode at the
  // latest.
  std::uint32_t flags = 0;
  bool operand_size = false;
  Column repeat = kPlain;
  std::uint32_t length = 0;
  for (;; ++length) {
    const PrefixInfo& p = kPrefixInfo[bytes[length]];
    if (p.kind == kNotPrefix) break;
    if (p.kind == kSegment) {
      if ((flags & (DF_SEG_CS | DF_SEG_DS | DF_SEG_ES | DF_SEG_FS | DF_SEG_GS | DF_SEG_SS)) != 0) {
        return 0;
      }
    } else if (p.kind == kOperandSizePrefix) {
      if (operand_size) return 0;
      operand_size = true;
    } else {
      if (repeat != kPlain) return 0;
      repeat = p.kind == kRepeatF3 ? kF3 : kF2;
    }
    flags |= p.bit;
  }

  const std::uint32_t prefix_count = length;
  const std::uint8_t* opcode = bytes + length;
  const Cell* cell;
  if (opcode[0] == 0x0F) {
    if (opcode[1] == 0x38) {
      cell = &k0F38Map[opcode[2]];
      length += 3;
    } else if (opcode[1] == 0x3A) {
      cell = &k0F3AMap[opcode[2]];
      length += 3;
    } else {
      cell = &kTwoByteMap[opcode[1]];
      length += 2;
    }
  } else if (opcode[0] == 0x90) {
    cell = &kPauseCell;
    length += 1;
  } else {
    return 0;
  }

  const Column column = repeat != kPlain ? repeat : operand_size ? k66 : kPlain;
  const Entry* e = &(*cell)[column];
  if (e->kind == Kind::Reject) return 0;

  // The ModR/M byte: it may choose the entry, and the entry may require a form of it.
  const std::uint8_t* modrm = bytes + length;
  const Position modrm_position = position + length;
  const bool has_modrm = (e->flags & kNoModrm) == 0;
  const bool register_form = has_modrm && modrm[0] >= 0xC0;
  if (e->kind == Kind::Group) {
    e = &e->group[((modrm[0] >> 3) & 7u) + (register_form ? 8u : 0u)];
    if (e->kind == Kind::Reject) return 0;
  }
  if ((e->flags & kMemory) != 0 && register_form) return 0;
  if ((e->flags & kRegister) != 0 && !register_form) return 0;
  if ((e->flags & kExactRm) != 0 && (modrm[0] & 7u) != e->rm) return 0;
  if (repeat != kPlain && operand_size && (e->flags & kOperandSize) == 0) return 0;

  // The whole length before anything is formatted: a longer instruction than the decoder reads
  // is not accepted.
  if (has_modrm) length += modrm_length(modrm);
  const bool has_immediate = e->operands[1] == kIb || e->operands[2] == kIb;
  if (length + (has_immediate ? 1u : 0u) > kMaxInstructionLength) return 0;

  // From here on the entry has accepted the bytes. The prefix that selects the instruction is
  // part of it; what other prefixes there are stays in the record's prefix bits.
  state.DecodeFlags = flags;
  DecodedInstruction& facts = state.instruction;
  facts.prefix_length = static_cast<std::uint8_t>(prefix_count);
  facts.mandatory_prefix = repeat == kF3 ? 0xF3 : repeat == kF2 ? 0xF2 : column == k66 ? 0x66 : 0;
  facts.prefixes = column == k66 ? flags & ~DF_OPSIZE16 : flags;
  facts.twins = e->twins;
  char texts[3][detail::kOperandTextSize];
  const char* operands[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; ++i) {
    char* out = texts[i];
    // The size code of an r/m operand: its register file, or the entry's memory size.
    auto rm_size = [&](std::uint32_t register_size) {
      return register_form ? register_size : e->size;
    };
    switch (e->operands[i]) {
      case kNone:
        continue;
      case kV:
        format_modrm(state, modrm, modrm_position, out, nullptr, SIZE_XMMWORD);
        break;
      case kP:
        format_modrm(state, modrm, modrm_position, out, nullptr, SIZE_MMWORD);
        break;
      case kG:
        format_modrm(state, modrm, modrm_position, out, nullptr, SIZE_DWORD | SIZE_FIXED32);
        break;
      case kGv:
        format_modrm(state, modrm, modrm_position, out, nullptr, SIZE_DWORD);
        break;
      case kW:
        format_modrm(state, modrm, modrm_position, nullptr, out, rm_size(SIZE_XMMWORD));
        break;
      case kQ:
        format_modrm(state, modrm, modrm_position, nullptr, out, rm_size(SIZE_MMWORD));
        break;
      case kE:
        format_modrm(state, modrm, modrm_position, nullptr, out,
                     rm_size(SIZE_DWORD | SIZE_FIXED32));
        break;
      case kEv:
      case kEb:
        format_modrm(state, modrm, modrm_position, nullptr, out, e->size);
        break;
      case kIb:
        format_immediate(state, bytes + length, position + length, out, SIZE_BYTE);
        break;
      case kXmm0:
        operands[i] = xmm_names[0];
        continue;
    }
    operands[i] = out;
  }
  // The reg field names the first operand (the one written) unless the entry starts with its
  // r/m operand (the stores, MOVD EAX,MM0).
  const Operand first = e->operands[0];
  facts.reg_is_first = first == kV || first == kP || first == kG || first == kGv;
  if (operands[2] != nullptr) {
    join(texts[1], operands[2]);
    operands[1] = texts[1];
  }
  emit_instruction(state, text, e->mnemonic, operands[0], operands[1], e->size);
  return length + (has_immediate ? 1u : 0u);
}

// clang-format on

}  // namespace zentrik

// The SIMD table: MMX, SSE to SSE4.2 and the scalar neighbours, bytes to text. Each group shows
// the forms of one family: register and memory operands, the memory size keyword, the mandatory
// prefix that picks the instruction, and the bytes the table refuses.
#include <gtest/gtest.h>

#include "decoder/decoder.h"
#include "decoder/decoder_harness.h"

namespace zentrik {
namespace {

using testing::Case;
using testing::check_case;

constexpr std::uint32_t W16 = DF_OPSIZE16;

TEST(SimdTable, MovesAndTheirMemorySizes) {
  const Case cases[] = {
      {"0F 10 C1", 3, "MOVUPS", "XMM0,XMM1"},
      {"0F 10 05 00 10 40 00", 7, "MOVUPS", "XMM0,XMMWORD PTR [000401000h]", 0, {{0x00401000, 2}}},
      {"66 0F 28 44 24 10", 6, "MOVAPD", "XMM0,XMMWORD PTR [ESP+010h]", W16},
      {"0F 29 08", 3, "MOVAPS", "XMMWORD PTR [EAX],XMM1"},
      {"66 0F 6F 4D F0", 5, "MOVDQA", "XMM1,XMMWORD PTR [EBP-010h]", W16},
      {"F3 0F 7F 3F", 4, "MOVDQU", "XMMWORD PTR [EDI],XMM7"},
      // Scalar single and double: DWORD and QWORD, whatever the 66h of the packed forms does.
      {"F3 0F 10 45 F8", 5, "MOVSS", "XMM0,DWORD PTR [EBP-008h]"},
      {"F3 0F 11 C8", 4, "MOVSS", "XMM0,XMM1"},
      {"F2 0F 11 04 8D 00 20 40 00", 9, "MOVSD", "QWORD PTR [ECX*4+000402000h],XMM0", 0,
       {{0x00402000, 3}}},
      // MOVSD and CMPSD: the SSE2 instructions by their F2h 0Fh encoding, the string ones by
      // theirs.
      {"F2 0F 10 C1", 4, "MOVSD", "XMM0,XMM1"},
      {"A5", 1, "MOVSD", ""},
      {"F2 0F C2 C1 01", 5, "CMPSD", "XMM0,XMM1,001h"},
      {"A7", 1, "CMPSD", ""},
      // The halves of a register: the register form of 0Fh 12h/16h is another instruction.
      {"0F 12 C1", 3, "MOVHLPS", "XMM0,XMM1"},
      {"0F 12 00", 3, "MOVLPS", "XMM0,QWORD PTR [EAX]"},
      {"0F 16 C1", 3, "MOVLHPS", "XMM0,XMM1"},
      {"0F 16 00", 3, "MOVHPS", "XMM0,QWORD PTR [EAX]"},
      {"66 0F 13 00", 4, "MOVLPD", "QWORD PTR [EAX],XMM0", W16},
      {"66 0F 17 08", 4, "MOVHPD", "QWORD PTR [EAX],XMM1", W16},
      // MOVD and MOVQ between the register files: a dword stays a dword after 66h.
      {"66 0F 6E DA", 4, "MOVD", "XMM3,EDX", W16},
      {"66 0F 6E 05 00 20 40 00", 8, "MOVD", "XMM0,DWORD PTR [000402000h]", W16, {{0x00402000, 3}}},
      {"66 0F 7E C0", 4, "MOVD", "EAX,XMM0", W16},
      {"0F 6E 00", 3, "MOVD", "MM0,DWORD PTR [EAX]"},
      {"0F 7E C8", 3, "MOVD", "EAX,MM1"},
      {"F3 0F 7E 00", 4, "MOVQ", "XMM0,QWORD PTR [EAX]"},
      {"66 0F D6 00", 4, "MOVQ", "QWORD PTR [EAX],XMM0", W16},
      {"0F 6F C1", 3, "MOVQ", "MM0,MM1"},
      {"0F 6F 00", 3, "MOVQ", "MM0,MMWORD PTR [EAX]"},
      {"0F 7F 08", 3, "MOVQ", "MMWORD PTR [EAX],MM1"},
      {"F3 0F D6 C1", 4, "MOVQ2DQ", "XMM0,MM1"},
      {"F2 0F D6 C1", 4, "MOVDQ2Q", "MM0,XMM1"},
      // SSE3 duplicates.
      {"F2 0F 12 00", 4, "MOVDDUP", "XMM0,QWORD PTR [EAX]"},
      {"F3 0F 12 C1", 4, "MOVSLDUP", "XMM0,XMM1"},
      {"F3 0F 16 00", 4, "MOVSHDUP", "XMM0,XMMWORD PTR [EAX]"},
      // Non-temporal moves and loads, memory only.
      {"0F 2B 00", 3, "MOVNTPS", "XMMWORD PTR [EAX],XMM0"},
      {"66 0F E7 00", 4, "MOVNTDQ", "XMMWORD PTR [EAX],XMM0", W16},
      {"0F E7 00", 3, "MOVNTQ", "MMWORD PTR [EAX],MM0"},
      {"0F C3 00", 3, "MOVNTI", "DWORD PTR [EAX],EAX"},
      {"F2 0F F0 00", 4, "LDDQU", "XMM0,XMMWORD PTR [EAX]"},
      {"66 0F 38 2A 00", 5, "MOVNTDQA", "XMM0,XMMWORD PTR [EAX]", W16},
  };
  for (const Case& c : cases) check_case(c);
}

TEST(SimdTable, ArithmeticLogicAndCompares) {
  const Case cases[] = {
      {"0F 58 C1", 3, "ADDPS", "XMM0,XMM1"},
      {"66 0F 59 00", 4, "MULPD", "XMM0,XMMWORD PTR [EAX]", W16},
      {"F3 0F 5C 45 08", 5, "SUBSS", "XMM0,DWORD PTR [EBP+008h]"},
      {"F2 0F 5E 0D 00 30 40 00", 8, "DIVSD", "XMM1,QWORD PTR [000403000h]", 0, {{0x00403000, 3}}},
      {"F2 0F 51 C1", 4, "SQRTSD", "XMM0,XMM1"},
      {"0F 52 C1", 3, "RSQRTPS", "XMM0,XMM1"},
      {"F3 0F 53 00", 4, "RCPSS", "XMM0,DWORD PTR [EAX]"},
      {"66 0F 5D C1", 4, "MINPD", "XMM0,XMM1", W16},
      {"F3 0F 5F C1", 4, "MAXSS", "XMM0,XMM1"},
      {"0F 57 C0", 3, "XORPS", "XMM0,XMM0"},
      {"66 0F 54 05 00 10 40 00", 8, "ANDPD", "XMM0,XMMWORD PTR [000401000h]", W16,
       {{0x00401000, 3}}},
      {"0F 55 C1", 3, "ANDNPS", "XMM0,XMM1"},
      {"66 0F 56 C1", 4, "ORPD", "XMM0,XMM1", W16},
      {"66 0F 2E C1", 4, "UCOMISD", "XMM0,XMM1", W16},
      {"0F 2F 00", 3, "COMISS", "XMM0,DWORD PTR [EAX]"},
      // Compares keep their predicate as an immediate.
      {"0F C2 C1 00", 4, "CMPPS", "XMM0,XMM1,000h"},
      {"66 0F C2 00 04", 5, "CMPPD", "XMM0,XMMWORD PTR [EAX],004h", W16},
      {"F3 0F C2 00 07", 5, "CMPSS", "XMM0,DWORD PTR [EAX],007h"},
      // Horizontal and alternating arithmetic (SSE3).
      {"F2 0F 7C C1", 4, "HADDPS", "XMM0,XMM1"},
      {"66 0F 7D C1", 4, "HSUBPD", "XMM0,XMM1", W16},
      {"F2 0F D0 C1", 4, "ADDSUBPS", "XMM0,XMM1"},
      // Conversions: the register file and memory size of each side.
      {"F2 0F 2A C0", 4, "CVTSI2SD", "XMM0,EAX"},
      {"F3 0F 2A 45 08", 5, "CVTSI2SS", "XMM0,DWORD PTR [EBP+008h]"},
      {"F2 0F 2C C1", 4, "CVTTSD2SI", "EAX,XMM1"},
      {"F2 0F 2D 00", 4, "CVTSD2SI", "EAX,QWORD PTR [EAX]"},
      {"F3 0F 2D 00", 4, "CVTSS2SI", "EAX,DWORD PTR [EAX]"},
      {"0F 2A C1", 3, "CVTPI2PS", "XMM0,MM1"},
      {"66 0F 2A 00", 4, "CVTPI2PD", "XMM0,MMWORD PTR [EAX]", W16},
      {"0F 2C C1", 3, "CVTTPS2PI", "MM0,XMM1"},
      {"66 0F 2D 00", 4, "CVTPD2PI", "MM0,XMMWORD PTR [EAX]", W16},
      {"0F 5A 00", 3, "CVTPS2PD", "XMM0,QWORD PTR [EAX]"},
      {"F3 0F 5A 00", 4, "CVTSS2SD", "XMM0,DWORD PTR [EAX]"},
      {"F2 0F 5A C1", 4, "CVTSD2SS", "XMM0,XMM1"},
      {"0F 5B C1", 3, "CVTDQ2PS", "XMM0,XMM1"},
      {"F3 0F 5B C1", 4, "CVTTPS2DQ", "XMM0,XMM1"},
      {"F3 0F E6 00", 4, "CVTDQ2PD", "XMM0,QWORD PTR [EAX]"},
      {"66 0F E6 C1", 4, "CVTTPD2DQ", "XMM0,XMM1", W16},
      {"F2 0F E6 C1", 4, "CVTPD2DQ", "XMM0,XMM1"},
  };
  for (const Case& c : cases) check_case(c);
}

TEST(SimdTable, IntegerSimdOnBothRegisterFiles) {
  const Case cases[] = {
      {"0F FC C1", 3, "PADDB", "MM0,MM1"},
      {"66 0F FE 45 08", 5, "PADDD", "XMM0,XMMWORD PTR [EBP+008h]", W16},
      {"0F EF 00", 3, "PXOR", "MM0,MMWORD PTR [EAX]"},
      {"66 0F EF C0", 4, "PXOR", "XMM0,XMM0", W16},
      {"66 0F 74 C1", 4, "PCMPEQB", "XMM0,XMM1", W16},
      {"0F D5 C1", 3, "PMULLW", "MM0,MM1"},
      {"66 0F F4 C1", 4, "PMULUDQ", "XMM0,XMM1", W16},
      {"66 0F D4 C1", 4, "PADDQ", "XMM0,XMM1", W16},
      {"0F DA C1", 3, "PMINUB", "MM0,MM1"},
      {"0F E0 C1", 3, "PAVGB", "MM0,MM1"},
      {"66 0F F6 C1", 4, "PSADBW", "XMM0,XMM1", W16},
      // Packs and unpacks: MMX's low unpacks read a dword of memory.
      {"0F 60 00", 3, "PUNPCKLBW", "MM0,DWORD PTR [EAX]"},
      {"66 0F 60 00", 4, "PUNPCKLBW", "XMM0,XMMWORD PTR [EAX]", W16},
      {"0F 68 00", 3, "PUNPCKHBW", "MM0,MMWORD PTR [EAX]"},
      {"66 0F 6C C1", 4, "PUNPCKLQDQ", "XMM0,XMM1", W16},
      {"66 0F 6D C1", 4, "PUNPCKHQDQ", "XMM0,XMM1", W16},
      {"0F 67 C1", 3, "PACKUSWB", "MM0,MM1"},
      // Shifts by a register and by an immediate (register forms only for the latter).
      {"66 0F D3 C1", 4, "PSRLQ", "XMM0,XMM1", W16},
      {"0F F1 00", 3, "PSLLW", "MM0,MMWORD PTR [EAX]"},
      {"66 0F 73 D8 08", 5, "PSRLDQ", "XMM0,008h", W16},
      {"66 0F 73 F9 04", 5, "PSLLDQ", "XMM1,004h", W16},
      {"0F 73 D0 08", 4, "PSRLQ", "MM0,008h"},
      {"66 0F 71 F0 03", 5, "PSLLW", "XMM0,003h", W16},
      {"0F 72 E1 1F", 4, "PSRAD", "MM1,01Fh"},
      // Shuffles, inserts and extracts.
      {"66 0F 70 C1 1B", 5, "PSHUFD", "XMM0,XMM1,01Bh", W16},
      {"F2 0F 70 00 E4", 5, "PSHUFLW", "XMM0,XMMWORD PTR [EAX],0E4h"},
      {"F3 0F 70 C1 00", 5, "PSHUFHW", "XMM0,XMM1,000h"},
      {"0F 70 C1 4E", 4, "PSHUFW", "MM0,MM1,04Eh"},
      {"0F C6 C1 44", 4, "SHUFPS", "XMM0,XMM1,044h"},
      {"66 0F C6 C1 01", 5, "SHUFPD", "XMM0,XMM1,001h", W16},
      {"66 0F C4 C0 02", 5, "PINSRW", "XMM0,EAX,002h", W16},
      {"0F C4 00 02", 4, "PINSRW", "MM0,WORD PTR [EAX],002h"},
      {"66 0F C5 C1 03", 5, "PEXTRW", "EAX,XMM1,003h", W16},
      {"0F C5 C1 03", 4, "PEXTRW", "EAX,MM1,003h"},
      // Masks: register operands only.
      {"0F 50 C1", 3, "MOVMSKPS", "EAX,XMM1"},
      {"66 0F 50 C1", 4, "MOVMSKPD", "EAX,XMM1", W16},
      {"66 0F D7 C1", 4, "PMOVMSKB", "EAX,XMM1", W16},
      {"0F D7 C1", 3, "PMOVMSKB", "EAX,MM1"},
      {"66 0F F7 C1", 4, "MASKMOVDQU", "XMM0,XMM1", W16},
      {"0F F7 C1", 3, "MASKMOVQ", "MM0,MM1"},
      {"0F 77", 2, "EMMS", ""},
  };
  for (const Case& c : cases) check_case(c);
}

TEST(SimdTable, Ssse3AndSse4) {
  const Case cases[] = {
      {"0F 38 00 C1", 4, "PSHUFB", "MM0,MM1"},
      {"66 0F 38 00 C1", 5, "PSHUFB", "XMM0,XMM1", W16},
      {"66 0F 38 04 00", 5, "PMADDUBSW", "XMM0,XMMWORD PTR [EAX]", W16},
      {"66 0F 38 1E 00", 5, "PABSD", "XMM0,XMMWORD PTR [EAX]", W16},
      {"0F 38 0B C1", 4, "PMULHRSW", "MM0,MM1"},
      {"66 0F 3A 0F C1 04", 6, "PALIGNR", "XMM0,XMM1,004h", W16},
      {"0F 3A 0F C1 04", 5, "PALIGNR", "MM0,MM1,004h"},
      // Variable blends name their fixed XMM0.
      {"66 0F 38 10 C1", 5, "PBLENDVB", "XMM0,XMM1,XMM0", W16},
      {"66 0F 38 15 00", 5, "BLENDVPD", "XMM0,XMMWORD PTR [EAX],XMM0", W16},
      {"66 0F 3A 0C C1 05", 6, "BLENDPS", "XMM0,XMM1,005h", W16},
      {"66 0F 3A 0E 00 F0", 6, "PBLENDW", "XMM0,XMMWORD PTR [EAX],0F0h", W16},
      // Extensions read as many bytes as they widen.
      {"66 0F 38 20 00", 5, "PMOVSXBW", "XMM0,QWORD PTR [EAX]", W16},
      {"66 0F 38 21 00", 5, "PMOVSXBD", "XMM0,DWORD PTR [EAX]", W16},
      {"66 0F 38 22 00", 5, "PMOVSXBQ", "XMM0,WORD PTR [EAX]", W16},
      {"66 0F 38 35 00", 5, "PMOVZXDQ", "XMM0,QWORD PTR [EAX]", W16},
      {"66 0F 38 30 C1", 5, "PMOVZXBW", "XMM0,XMM1", W16},
      {"66 0F 38 38 C1", 5, "PMINSB", "XMM0,XMM1", W16},
      {"66 0F 38 3F C1", 5, "PMAXUD", "XMM0,XMM1", W16},
      {"66 0F 38 40 C1", 5, "PMULLD", "XMM0,XMM1", W16},
      {"66 0F 38 17 C1", 5, "PTEST", "XMM0,XMM1", W16},
      {"66 0F 38 41 C1", 5, "PHMINPOSUW", "XMM0,XMM1", W16},
      {"66 0F 38 37 C1", 5, "PCMPGTQ", "XMM0,XMM1", W16},
      // Rounding, dot products, inserts and extracts.
      {"66 0F 3A 0B C1 09", 6, "ROUNDSD", "XMM0,XMM1,009h", W16},
      {"66 0F 3A 0A 00 01", 6, "ROUNDSS", "XMM0,DWORD PTR [EAX],001h", W16},
      {"66 0F 3A 08 C1 00", 6, "ROUNDPS", "XMM0,XMM1,000h", W16},
      {"66 0F 3A 40 C1 FF", 6, "DPPS", "XMM0,XMM1,0FFh", W16},
      {"66 0F 3A 41 C1 31", 6, "DPPD", "XMM0,XMM1,031h", W16},
      {"66 0F 3A 21 C1 10", 6, "INSERTPS", "XMM0,XMM1,010h", W16},
      {"66 0F 3A 21 00 10", 6, "INSERTPS", "XMM0,DWORD PTR [EAX],010h", W16},
      {"66 0F 3A 14 C0 01", 6, "PEXTRB", "EAX,XMM0,001h", W16},
      {"66 0F 3A 14 00 01", 6, "PEXTRB", "BYTE PTR [EAX],XMM0,001h", W16},
      {"66 0F 3A 15 00 07", 6, "PEXTRW", "WORD PTR [EAX],XMM0,007h", W16},
      {"66 0F 3A 16 00 03", 6, "PEXTRD", "DWORD PTR [EAX],XMM0,003h", W16},
      {"66 0F 3A 17 C0 02", 6, "EXTRACTPS", "EAX,XMM0,002h", W16},
      {"66 0F 3A 20 C0 01", 6, "PINSRB", "XMM0,EAX,001h", W16},
      {"66 0F 3A 22 00 01", 6, "PINSRD", "XMM0,DWORD PTR [EAX],001h", W16},
      // SSE4.2 string compares.
      {"66 0F 3A 61 C1 0C", 6, "PCMPESTRI", "XMM0,XMM1,00Ch", W16},
      {"66 0F 3A 63 00 1A", 6, "PCMPISTRI", "XMM0,XMMWORD PTR [EAX],01Ah", W16},
      {"66 0F 3A 60 C1 00", 6, "PCMPESTRM", "XMM0,XMM1,000h", W16},
  };
  for (const Case& c : cases) check_case(c);
}

// The scalar neighbours: general registers sized by 66h where it sizes them, and the forms
// whose ModR/M byte is part of the opcode.
TEST(SimdTable, ScalarNeighboursAndSystemForms) {
  const Case cases[] = {
      {"F3 0F B8 C1", 4, "POPCNT", "EAX,ECX"},
      {"66 F3 0F B8 C1", 5, "POPCNT", "AX,CX", W16},
      {"F3 66 0F B8 00", 5, "POPCNT", "AX,WORD PTR [EAX]", W16},
      {"F3 0F BD 45 08", 5, "LZCNT", "EAX,DWORD PTR [EBP+008h]"},
      {"F3 0F BC C1", 4, "TZCNT", "EAX,ECX"},
      {"0F BC C1", 3, "BSF", "EAX,ECX"},
      {"0F 38 F0 00", 4, "MOVBE", "EAX,DWORD PTR [EAX]"},
      {"0F 38 F1 08", 4, "MOVBE", "DWORD PTR [EAX],ECX"},
      {"66 0F 38 F0 00", 5, "MOVBE", "AX,WORD PTR [EAX]", W16},
      // CRC32: the destination is always 32-bit; the source by the opcode and 66h.
      {"F2 0F 38 F0 C1", 5, "CRC32", "EAX,CL"},
      {"F2 0F 38 F0 00", 5, "CRC32", "EAX,BYTE PTR [EAX]"},
      {"F2 0F 38 F1 00", 5, "CRC32", "EAX,DWORD PTR [EAX]"},
      {"66 F2 0F 38 F1 C1", 6, "CRC32", "EAX,CX", W16},
      {"F2 66 0F 38 F1 00", 6, "CRC32", "EAX,WORD PTR [EAX]", W16},
      {"F3 90", 2, "PAUSE", ""},
      {"0F C7 F0", 3, "RDRAND", "EAX"},
      {"66 0F C7 F8", 4, "RDSEED", "AX", W16},
      {"0F C7 08", 3, "CMPXCHG8B", "QWORD PTR [EAX]"},
      {"0F 01 D0", 3, "XGETBV", ""},
      {"0F 01 F9", 3, "RDTSCP", ""},
      {"0F 01 D1", 3, "LGDT", "ECX"},
      {"0F 01 F8", 3, "INVLPG", "EAX"},
      {"F3 0F 1E FB", 4, "ENDBR32", ""},
      // The 0Fh AEh group: state, MXCSR and CLFLUSH on memory, the fences on registers.
      {"0F AE 00", 3, "FXSAVE", "[EAX]"},
      {"0F AE 4D 00", 4, "FXRSTOR", "[EBP+000h]"},
      {"0F AE 55 FC", 4, "LDMXCSR", "DWORD PTR [EBP-004h]"},
      {"0F AE 1D 00 10 40 00", 7, "STMXCSR", "DWORD PTR [000401000h]", 0, {{0x00401000, 2}}},
      {"0F AE 38", 3, "CLFLUSH", "BYTE PTR [EAX]"},
      {"0F AE E8", 3, "LFENCE", ""},
      {"0F AE F0", 3, "MFENCE", ""},
      {"0F AE F8", 3, "SFENCE", ""},
      // Prefetches and the multi-byte NOP.
      {"0F 18 00", 3, "PREFETCHNTA", "BYTE PTR [EAX]"},
      {"0F 18 48 40", 4, "PREFETCHT0", "BYTE PTR [EAX+040h]"},
      {"0F 18 50 40", 4, "PREFETCHT1", "BYTE PTR [EAX+040h]"},
      {"0F 18 58 40", 4, "PREFETCHT2", "BYTE PTR [EAX+040h]"},
      {"0F 0D 08", 3, "PREFETCHW", "BYTE PTR [EAX]"},
      {"0F 1F 00", 3, "NOP", "DWORD PTR [EAX]"},
      {"0F 1F 44 00 00", 5, "NOP", "DWORD PTR [EAX+EAX+000h]"},
      {"66 0F 1F 44 00 00", 6, "NOP", "WORD PTR [EAX+EAX+000h]", W16},
      {"0F 1F 80 00 00 00 00", 7, "NOP", "DWORD PTR [EAX+000000000h]", 0, {{0, 2}}},
      {"66 2E 0F 1F 84 00 00 00 00 00", 10, "NOP", "WORD PTR CS:[EAX+EAX+000000000h]",
       W16 | DF_SEG_CS, {{0, 4}}},
      {"0F 1F C0", 3, "NOP", "EAX"},
  };
  for (const Case& c : cases) check_case(c);
}

// A segment override, the operand-size byte and F2h/F3h may come together, in any order, each
// once; the table's instructions then take every one of them.
TEST(SimdTable, PrefixCombinations) {
  const Case cases[] = {
      {"64 66 0F 6F 05 00 10 40 00", 9, "MOVDQA", "XMM0,XMMWORD PTR FS:[000401000h]",
       DF_SEG_FS | W16, {{0x00401000, 4}}},
      {"66 64 0F 6F 00", 5, "MOVDQA", "XMM0,XMMWORD PTR FS:[EAX]", DF_SEG_FS | W16},
      {"F3 3E 0F 10 00", 5, "MOVSS", "XMM0,DWORD PTR DS:[EAX]", DF_SEG_DS},
      {"2E 0F 58 C1", 4, "ADDPS", "CS:XMM0,XMM1", DF_SEG_CS},
      // The longest: two prefixes, a three-byte opcode, SIB, a 32-bit displacement, ib.
      {"2E 66 0F 3A 0F 84 24 78 56 34 12 04", 12, "PALIGNR",
       "XMM0,XMMWORD PTR CS:[ESP+012345678h],004h", DF_SEG_CS | W16, {{0x12345678, 5}}},
      {"2E 66 F2 0F 38 F1 84 24 78 56 34 12", 12, "CRC32", "EAX,WORD PTR CS:[ESP+012345678h]",
       DF_SEG_CS | W16, {{0x12345678, 6}}},
  };
  for (const Case& c : cases) check_case(c);
}

// Bytes the table refuses become a "DB" line of their first byte, as anything no table takes.
TEST(SimdTable, RefusedBytes) {
  const Case cases[] = {
      // A prefix twice, both F2h and F3h, a prefix an instruction has no use for.
      {"66 66 0F 10 C1", 1, "DB", "066h", W16},
      {"F2 F3 0F 10 C1", 1, "DB", "0F2h"},
      {"2E 3E 0F 10 00", 1, "DB", "CS:02Eh", DF_SEG_CS},
      {"66 F2 0F 10 C1", 1, "DB", "066h", W16},
      {"66 F2 0F 38 F0 C1", 1, "DB", "066h", W16},
      {"66 0F 77", 1, "DB", "066h", W16},
      {"F3 0F 54 C1", 1, "DB", "0F3h"},
      // LOCK and 67h are taken by no entry.
      {"F0 0F 58 C1", 1, "LOCK DB", "0F0h", DF_LOCK},
      {"67 0F 58 00", 1, "DB", "067h", DF_ADDRSIZE16},
      // Memory-only forms with a register, register-only forms with memory.
      {"66 0F 12 C1", 1, "DB", "066h", W16},
      {"0F 13 C1", 1, "DB", "00Fh"},
      {"0F 2B C1", 1, "DB", "00Fh"},
      {"0F C3 C0", 1, "DB", "00Fh"},
      {"0F 38 F0 C1", 1, "DB", "00Fh"},
      {"0F 18 C0", 1, "DB", "00Fh"},
      {"0F 50 00", 1, "DB", "00Fh"},
      {"66 0F D7 00", 1, "DB", "066h", W16},
      {"0F 71 00 03", 1, "DB", "00Fh"},
      {"0F C7 30", 1, "DB", "00Fh"},
      // Extensions and r/m values no entry has.
      {"0F 73 D8 08", 1, "DB", "00Fh"},
      {"0F 71 C0 03", 1, "DB", "00Fh"},
      {"0F AE E9", 1, "DB", "00Fh"},
      {"0F AE 20", 1, "DB", "00Fh"},
      {"0F 18 20", 1, "DB", "00Fh"},
      {"0F 0D 00", 1, "DB", "00Fh"},
      {"0F 1F 08", 1, "DB", "00Fh"},
      {"F3 0F 1E FA", 1, "DB", "0F3h"},
      {"66 0F AE F0", 1, "DB", "066h", W16},
      // VEX prefixes: C4h/C5h with a register operand.
      {"C5 F8 77", 1, "DB", "0C5h"},
      {"C4 E2 79 00 C1", 1, "DB", "0C4h"},
      {"C5 00", 2, "LDS", "EAX,DWORD PTR [EAX]"},
  };
  for (const Case& c : cases) check_case(c);
}

}  // namespace
}  // namespace zentrik

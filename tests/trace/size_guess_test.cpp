// First guesses sized from the code that reads each address: tables as far as their index
// reaches, structure arrays by their stride, what nothing bounds up to the next referenced
// address, UTF-16 text up to its terminator, and no string where a relocation names a pointer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine.h"
#include "support/fixtures.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

using testing::Engine;
using testing::PeBuilder;
using testing::TempDir;

constexpr std::uint32_t array(std::uint32_t kind, std::uint32_t n) {
  return kind | DataRefArray | n << 16;
}

void put(std::vector<std::uint8_t>& bytes, std::size_t at, const std::vector<std::uint8_t>& what) {
  std::copy(what.begin(), what.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Eleven routines, 40h bytes apart from 00401000, each reading or passing on one kind of data in
// .data (00402000), in .text itself (00401300) or in .bss (00403000).
PeBuilder readers() {
  std::vector<std::uint8_t> text(0x400, 0xCC);
  put(text, 0x000, {0x0F, 0xB6, 0x06,                           // MOVZX EAX,BYTE PTR [ESI]
                    0x8B, 0x14, 0x85, 0x00, 0x20, 0x40, 0x00,   // MOV EDX,[EAX*4+00402000h]
                    0xC3});
  put(text, 0x040, {0x83, 0xF8, 0x0F,                           // CMP EAX,0Fh
                    0x77, 0x0E,                                 // JA 13
                    0x8B, 0x14, 0xC5, 0x00, 0x24, 0x40, 0x00,   // MOV EDX,[EAX*8+00402400h]
                    0x8B, 0x0C, 0xC5, 0x04, 0x24, 0x40, 0x00,   // MOV ECX,[EAX*8+00402404h]
                    0xC3});
  put(text, 0x080, {0x8B, 0x14, 0x85, 0x00, 0x26, 0x40, 0x00,   // MOV EDX,[EAX*4+00402600h]
                    0x8B, 0x0D, 0x10, 0x26, 0x40, 0x00,         // MOV ECX,[00402610h]
                    0xC3});
  put(text, 0x0C0, {0x83, 0xE1, 0x07,                           // AND ECX,7
                    0x0F, 0xB6, 0x81, 0x00, 0x27, 0x40, 0x00,   // MOVZX EAX,BYTE PTR [ECX+00402700h]
                    0xC3});
  put(text, 0x100, {0x68, 0x00, 0x28, 0x40, 0x00,               // PUSH 00402800h
                    0xC3});
  put(text, 0x140, {0x83, 0xF9, 0x03,                           // CMP ECX,3
                    0x77, 0x07,                                 // JA 0C
                    0xDD, 0x04, 0xCD, 0x00, 0x29, 0x40, 0x00,   // FLD QWORD PTR [ECX*8+00402900h]
                    0xC3});
  put(text, 0x180, {0x0F, 0xB6, 0x81, 0x00, 0x2A, 0x40, 0x00,   // MOVZX EAX,BYTE PTR [ECX+00402A00h]
                    0xC3});
  put(text, 0x1C0, {0x83, 0xE1, 0x03,                           // AND ECX,3
                    0x8B, 0x04, 0x8D, 0x00, 0x13, 0x40, 0x00,   // MOV EAX,[ECX*4+00401300h]
                    0xC3});
  put(text, 0x200, {0x68, 0x00, 0x30, 0x40, 0x00,               // PUSH 00403000h
                    0xC3});
  put(text, 0x240, {0x83, 0xF9, 0xFC,                           // CMP ECX,-4
                    0x7C, 0x0C,                                 // JL 11
                    0x83, 0xF9, 0x04,                           // CMP ECX,4
                    0x7F, 0x07,                                 // JG 11
                    0x8B, 0x04, 0x8D, 0x10, 0x2B, 0x40, 0x00,   // MOV EAX,[ECX*4+00402B10h]
                    0xC3});
  put(text, 0x280, {0x0F, 0xB7, 0x06,                           // MOVZX EAX,WORD PTR [ESI]
                    0x0F, 0xB6, 0x80, 0x00, 0x2C, 0x40, 0x00,   // MOVZX EAX,BYTE PTR [EAX+00402C00h]
                    0xC3});
  // A table in the code section whose bytes would decode as code.
  put(text, 0x300, {0x90, 0x90, 0x90, 0x90, 0x55, 0x8B, 0xEC, 0x5D, 0xC3});

  std::vector<std::uint8_t> data(0x1000, 1);
  put(data, 0x800, {'%', 0, 'd', 0, 0, 0, 'o', 0, 'k', 0, 0, 0});  // L"%d", L"ok"
  put(data, 0xA00, {'h', 'e', 'l', 'l', 'o', 0});

  PeBuilder pe;
  pe.sections.push_back({".text", 0x1000, 0, 0x60000020, text});
  pe.sections.push_back({".data", 0x2000, 0, 0xC0000040, data});
  pe.sections.push_back({".bss", 0x3000, 0x104, 0xC0000080, {}});
  return pe;
}

TEST(SizeGuess, TablesAreSizedByWhatBoundsTheirIndex) {
  TempDir dir;
  Engine e;
  ASSERT_TRUE(e.open(dir.write("readers.exe", readers().build())));
  for (std::uint32_t routine = 0x00401000; routine <= 0x00401280; routine += 0x40) {
    ASSERT_TRUE(e.trace(routine)) << std::hex << routine;
  }
  struct Expected {
    std::uint32_t va;
    std::uint32_t guess;
    GuessReason reason;
    const char* what;
  } const expected[] = {
      {0x00402000, array(DataRefDword, 0x100), GuessReason::ByteIndex, "a byte indexes dwords"},
      {0x00402400, array(DataRefDword, 0x20), GuessReason::RangeCheck,
       "16 structures of 8 bytes, read at offset 0"},
      {0x00402404, array(DataRefDword, 0x20), GuessReason::RangeCheck, "and at offset 4"},
      {0x00402600, array(DataRefDword, 4), GuessReason::UpToNext,
       "nothing bounds it: up to the next reference"},
      {0x00402610, DataRefDword, GuessReason::DataSection, "read whole, one dword"},
      {0x00402700, array(DataRefByte, 8), GuessReason::MaskedIndex, "bytes under a mask"},
      {0x00402800, array(DataRefWord, 3), GuessReason::WideString, "UTF-16 %d"},
      {0x00402900, array(DataRefDword, 8), GuessReason::RangeCheck, "four QWORDs"},
      {0x00402A00, DataRefString, GuessReason::StringScan,
       "a string read in a loop that nothing bounds"},
      {0x00401300, array(DataRefDword, 4), GuessReason::MaskedIndex,
       "a table among code is no code"},
      {0x00403000, array(DataRefDword, 0x41), GuessReason::UpToNext,
       "a buffer passed on: to the end of .bss"},
      {0x00402B10, array(DataRefDword, 5), GuessReason::RangeCheck, "indexes 0..4 from +10h"},
      {0x00402B00, array(DataRefDword, 9), GuessReason::RangeCheck,
       "and indexes -4..-1 below it: a reference where the reads begin"},
      {0x00402C00, array(DataRefByte, 0x400), GuessReason::WordIndex,
       "a word index, as far as the section goes"},
  };
  for (const Expected& x : expected) {
    SCOPED_TRACE(x.what);
    const DataRef* ref = e.session.find_ref(x.va);
    ASSERT_NE(ref, nullptr) << std::hex << x.va;
    EXPECT_EQ(ref->guess, x.guess) << std::hex << ref->guess;
    EXPECT_EQ(ref->flags, x.guess);
    EXPECT_EQ(ref->reason, x.reason) << guess_reason_name(ref->reason);
  }
  EXPECT_NE(e.take_log().find("1h data references reach up to the next referenced address"),
            std::string::npos);

  // A choice the user made stays what it is when a later trace finds the address again.
  ASSERT_TRUE(e.session.set_choice(0x00402600, DataChoice::single(DataKind::Byte)));
  ASSERT_TRUE(e.trace(0x00401040));
  EXPECT_EQ(e.session.find_ref(0x00402600)->flags, DataRefByte);
}

// A dword whose bytes spell "0.A" and a NUL: a string, unless a base relocation names it, which
// makes it the address 00412E30.
TEST(SizeGuess, ADwordARelocationNamesIsNoString) {
  for (const bool relocated : {false, true}) {
    SCOPED_TRACE(relocated ? "relocated" : "not relocated");
    PeBuilder pe;
    pe.sections.push_back({".text", 0x1000, 0, 0x60000020,
                           {0xA1, 0x00, 0x20, 0x40, 0x00,  // MOV EAX,[00402000h]
                            0xC3}});
    pe.sections.push_back({".data", 0x2000, 0, 0xC0000040, {0x30, 0x2E, 0x41, 0x00, 1, 2, 3, 4}});
    pe.relocations = {0x1001};
    if (relocated) pe.relocations.push_back(0x2000);
    TempDir dir;
    Engine e;
    ASSERT_TRUE(e.open(dir.write("pointer.exe", pe.build())));
    ASSERT_TRUE(e.trace(0x00401000));
    const DataRef* ref = e.session.find_ref(0x00402000);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->guess, relocated ? DataRefDword : DataRefString);
    EXPECT_EQ(ref->reason, relocated ? GuessReason::HoldsAddress : GuessReason::StringScan);
  }
}

}  // namespace
}  // namespace zentrik

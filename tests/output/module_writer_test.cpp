// The module's code part as a whole: branches keep their size (a near branch close to its target
// goes as bytes, a short branch to untraced code through a stub), and the exact layout keeps
// every line at its distance from the first, the bytes between lines as DB rows with the labels
// that fall among them. (That these modules assemble to their bytes is checked against llvm-ml
// in the command-line tests.)
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/log_sink.h"
#include "base/text_sink.h"
#include "output/module_writer.h"
#include "support/workspace_builder.h"
#include "trace/tracer.h"

namespace zentrik {
namespace {

using testing::put_bytes;

struct ModuleFixture : ::testing::Test {
  Workspace ws;
  StringLog log;

  void SetUp() override { testing::make_pe_image(ws); }
  /// Traces from `start` and sorts the list by address, as every trace of a session ends.
  void trace_from(Position start) {
    trace(ws, log, start);
    ws.disasm.sort_lines_by_address();
  }
  std::string module(bool exact_layout = false) {
    StringSink sink;
    ModuleOptions options;
    options.exact_layout = exact_layout;
    write_assembly_module(ws, sink, "", options);
    return sink.text;
  }
  /// The text from ".CODE" on.
  std::string code_part(bool exact_layout = false) {
    const std::string text = module(exact_layout);
    return text.substr(text.find(".CODE"));
  }
};

// A near JE that lands 3 bytes on would be made short by an assembler: it goes as bytes with its
// displacement a difference of labels. A short JMP to an endpoint goes through a stub after the
// line that ends the flow; a near JMP to it is relocated as it is.
TEST_F(ModuleFixture, BranchesKeepTheirSize) {
  put_bytes(ws, 0x1000,
            {
                0x0F, 0x84, 0x03, 0x00, 0x00, 0x00,  // 00401000 JE 00401009 (near)
                0x40,                                // 00401006 INC EAX
                0xEB, 0x10,                          // 00401007 JMP 00401019 (short, endpoint)
                0x48,                                // 00401009 DEC EAX
                0xE9, 0x0A, 0x00, 0x00, 0x00,        // 0040100A JMP 00401019 (near, endpoint)
            });
  ws.endpoints.append(0x00401019);
  trace_from(0x1000);
  EXPECT_EQ(code_part(),
            ".CODE\r\n\r\n"
            "\tDB                 00Fh,084h ; JZ LOC_00401009\r\n"
            "\tDD                 LOC_00401009-NEXT_00401000\r\n"
            "NEXT_00401000:\r\n"
            "\tINC                EAX\r\n"
            "\tJMP                SHORT_00401019\r\n"
            "SHORT_00401019:\r\n"
            "\tJMP                LOC_00401019\r\n"
            "LOC_00401009: ;Ref: 00401000\r\n"
            "\tDEC                EAX\r\n"
            "\tJMP                LOC_00401019\r\n"
            "\r\nEND\r\n");
}

// A near branch keeps its text where the module puts its target beyond the short form's reach,
// and goes as bytes where the module brings it closer than the image did (the code between them
// was not traced).
TEST_F(ModuleFixture, NearBranchesByTheModulesDistances) {
  std::vector<std::uint8_t> bytes = {0x0F, 0x84, 0x80, 0x00, 0x00, 0x00};  // JE 00401086
  bytes.resize(0x86, 0x90);
  bytes.push_back(0xC3);
  put_bytes(ws, 0x1000, bytes);
  trace_from(0x1000);
  std::string code = code_part();
  EXPECT_NE(code.find("\tJZ                 LOC_00401086\r\n"), std::string::npos) << code;

  ws.reset();
  testing::make_pe_image(ws);
  put_bytes(ws, 0x1000, bytes);
  ws.endpoints.append(0x00401006);
  trace_from(0x1000);
  code = code_part();
  EXPECT_NE(code.find("\tDD                 LOC_00401086-NEXT_00401000\r\n"), std::string::npos)
      << code;
}

// A stub after every piece of code stretches the module: JECXZ and JZ in front, whose targets
// were within reach in the image, are no longer, and take their long forms as bytes with the
// displacement a difference of labels (JECXZ has none of its own: it jumps over a short JMP to a
// near one). The short JMPs between the pieces stay short.
TEST_F(ModuleFixture, ShortBranchesOutOfReachTakeTheirLongForm) {
  std::vector<std::uint8_t> bytes = {
      0xE3, 0x66,  // 00401000 JECXZ 00401068
      0x74, 0x64,  // 00401002 JZ 00401068
  };
  for (int piece = 0; piece < 25; ++piece) {
    // 00401004 + 4 * piece: JNZ to the endpoint, then JMP to the next piece
    const std::uint8_t here = static_cast<std::uint8_t>(4 + 4 * piece);
    bytes.push_back(0x75);
    bytes.push_back(static_cast<std::uint8_t>(0x80 - here - 2));  // 00401080
    bytes.push_back(0xEB);
    bytes.push_back(0x00);
  }
  bytes.push_back(0xC3);  // 00401068 RET
  put_bytes(ws, 0x1000, bytes);
  ws.endpoints.append(0x00401080);
  trace_from(0x1000);
  const std::string code = code_part();
  EXPECT_NE(code.find("\tDB                 0E3h,002h,0EBh,005h,0E9h ; JECXZ LOC_00401068\r\n"
                      "\tDD                 LOC_00401068-NEXT_00401000\r\n"
                      "NEXT_00401000:\r\n"),
            std::string::npos)
      << code;
  EXPECT_NE(code.find("\tDB                 00Fh,084h ; JZ LOC_00401068\r\n"
                      "\tDD                 LOC_00401068-NEXT_00401002\r\n"
                      "NEXT_00401002:\r\n"),
            std::string::npos)
      << code;
  EXPECT_EQ(code.find("NEXT_00401004"), std::string::npos) << code;
  EXPECT_NE(code.find("\tJNZ                SHORT_00401080_25\r\n"), std::string::npos) << code;
}

// With the exact layout a short branch to untraced code between the lines needs no stub: its
// target's label is defined among the DB rows, where the bytes are.
TEST_F(ModuleFixture, ExactLayoutDefinesAnUntracedTargetAmongTheBytes) {
  put_bytes(ws, 0x1000,
            {
                0x74, 0x03,  // 00401000 JZ 00401005 (endpoint)
                0xEB, 0x03,  // 00401002 JMP 00401007
                0xCC,        // 00401004 padding
                0x90, 0x90,  // 00401005 untraced
                0xC3,        // 00401007 RET
            });
  ws.endpoints.append(0x00401005);
  trace_from(0x1000);
  const std::string text = module(true);
  EXPECT_NE(text.find("\tJZ                 LOC_00401005\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tDB                 0CCh\r\nLOC_00401005:\r\n\tDB                 090h,090h\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("SHORT_"), std::string::npos) << text;
  EXPECT_EQ(text.find("EXT_"), std::string::npos) << text;
}

// The exact layout: the padding between two lines as DB rows, a label among those bytes defined
// where it falls, and a line that starts inside another left out (its label points into that
// line). The stub of the short branch to untraced code stands where its target was, the image's
// bytes as DB rows out to it, so that the branch keeps its displacement.
TEST_F(ModuleFixture, ExactLayoutKeepsTheBytesBetweenLines) {
  put_bytes(ws, 0x1000,
            {
                0xEB, 0x05,                    // 00401000 JMP 00401007
                0xCC, 0xCC, 0xCC, 0xCC, 0xCC,  // 00401002 padding
                0xB8, 0x90, 0x90, 0x90, 0x90,  // 00401007 MOV EAX,90909090h
                0x75, 0xF9,                    // 0040100C JNZ 00401007
                0x74, 0xF9,                    // 0040100E JZ 00401009 (inside the MOV)
                0xEB, 0x10,                    // 00401010 JMP 00401022 (short, endpoint)
            });
  ws.endpoints.append(0x00401022);
  trace_from(0x1000);
  std::string text = module(true);
  EXPECT_NE(text.find("LOC_00401009 TEXTEQU <LOC_00401007+2>"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find(".CODE")),
            ".CODE\r\n\r\n"
            "\tJMP                LOC_00401007\r\n"
            "\tDB                 0CCh,0CCh,0CCh,0CCh,0CCh\r\n"
            "LOC_00401007: ;Ref: 00401000, 0040100C, 0040100E\r\n"
            "\tMOV                EAX,090909090h\r\n"
            "\tJNZ                LOC_00401007\r\n"
            "\tJZ                 LOC_00401009\r\n"
            "\tJMP                SHORT_00401022\r\n"
            "\tDB                 000h,000h,000h,000h,000h,000h,000h,000h,000h,000h,000h,000h,"
            "000h,000h,000h,000h\r\n"
            "SHORT_00401022:\r\n"
            "\tJMP                LOC_00401022\r\n"
            "\r\nEND\r\n");
}

// The data part: items of one section within 32 bytes of each other are one stretch of the
// original's bytes from a 16-byte boundary (the bytes between and in front carried), an item
// inside another is a label inside it, each dword a base relocation names is the label of what it
// points at (plus a distance inside an item; a number where nothing in the module holds it), runs
// of zeros are DUP, and items far apart are stretches of their own.
TEST_F(ModuleFixture, DataPartCarriesStretchesOfTheOriginal) {
  put_bytes(ws, 0x1000, {0xC3});
  trace_from(0x1000);
  for (Position p = 0x2000; p < 0x2400; ++p) ws.input.image.data()[p] = static_cast<std::uint8_t>(p);
  put_bytes(ws, 0x2018, {'a', 'b', 0});
  put_bytes(ws, 0x2104, {0x18, 0x20, 0x40, 0x00,    // 00402018
                         0x1A, 0x20, 0x40, 0x00,    // 0040201A, inside the string
                         0x00, 0x00, 0x50, 0x00});  // 00500000, in no section
  for (Position p = 0x2200; p < 0x2240; ++p) ws.input.image.data()[p] = 0;
  ws.input.relocations = {0x2104, 0x2108, 0x210C};
  const auto item = [&](std::uint32_t va, std::uint32_t flags) {
    ws.data_refs.add_data_ref_site(va, 0x1000, flags | DataRefDone);
  };
  item(0x00402004, DataRefDword | DataRefArray | 2u << 16);
  item(0x00402018, DataRefString);
  item(0x00402100, DataRefDword | DataRefArray | 4u << 16);
  item(0x00402108, DataRefDword);
  item(0x00402200, DataRefByte | DataRefArray | 0x40u << 16);
  item(0x00402380, DataRefDword);
  const std::string text = module();
  EXPECT_EQ(text.substr(text.find(".DATA"), text.find(".CODE") - text.find(".DATA")),
            ".DATA\r\n\r\n"
            "                ALIGN     16\r\n"
            "                db        000h,001h,002h,003h\r\n"
            "LOC_00402004    dd        007060504h,00B0A0908h\r\n"
            "                db        00Ch,00Dh,00Eh,00Fh,010h,011h,012h,013h,014h,015h,016h,017h\r\n"
            "LOC_00402018    db        'ab',0\r\n"
            "                ALIGN     16\r\n"
            "LOC_00402100    dd        003020100h,LOC_00402018\r\n"
            "LOC_00402108    dd        LOC_00402018+02h\r\n"
            "                dd        000500000h\r\n"
            "                ALIGN     16\r\n"
            "LOC_00402200    db        040h DUP (0)\r\n"
            "                ALIGN     16\r\n"
            "LOC_00402380    dd        083828180h\r\n"
            "\r\n")
      << text;
}

}  // namespace
}  // namespace zentrik

// Data references: the first guess by section and bytes, one record per address with its sites,
// binding to the listing, and the names of imported functions.
#include <gtest/gtest.h>

#include "base/log_sink.h"
#include "support/workspace_builder.h"
#include "trace/data_ref_ops.h"
#include "listing/row_layout.h"

namespace zentrik {
namespace {

using testing::add_line;
using testing::make_pe_image;
using testing::put_bytes;

// Checks how references to data are recorded, guessed, bound to listing rows and given import
// names, on small images built in memory. Tests of the guess put bytes into the image, classify an
// address and read the records in `ws.data_refs`; the binding and import tests add listing lines
// and sites by hand, so they do not depend on the guess. The image must exist before bytes are put
// into it, and lines and sites must be in place before the pass that works on them runs.
struct Guess {
  std::uint32_t flags = 0;
  GuessReason reason = GuessReason::Stored;
  bool operator==(const Guess&) const = default;
};

// Classifies one address in a workspace of its own, so record 0 can only come from this call. When
// no record is made the result is a default `Guess`, whose reason `Stored` no row of the table
// below expects, so a missing record fails the row.
Guess guess(std::uint32_t va, std::vector<std::uint8_t> bytes) {
  Workspace ws;
  make_pe_image(ws);
  // The image buffer is indexed by offset from the image base: 00401800h becomes 1800h, inside the
  // code section.
  put_bytes(ws, va - 0x00400000, std::move(bytes));
  classify_data_reference(ws, va, 0x1000, 0x1000);
  if (ws.data_refs.count_data_refs() == 0) return {};
  return {ws.data_refs.refs()[0].flags, ws.data_refs.refs()[0].reason};
}

TEST(ClassifyDataReference, GuessesByTheSectionAndTheBytesThere) {
  // Both addresses lie 800h into their section, 1000h to 1FFFh for code and 2000h to 2FFFh for
  // data, so neither sits on a section boundary.
  constexpr std::uint32_t code = 0x00401800;
  constexpr std::uint32_t data = 0x00402800;
  constexpr auto kString = GuessReason::StringScan;
  constexpr auto kCode = GuessReason::CodeSection;
  constexpr auto kNotCode = GuessReason::NotCodeLike;
  constexpr auto kData = GuessReason::DataSection;
  // Many rows are near misses of each other: in the code section `ab!` is a string and `ab!!` is
  // not, `abc` is and `ab` is not. The section decides what a rejected string becomes: `ab` is
  // code in the code section and a dword in the data section. The row with 55 8B EC alone expects
  // the fresh image to read as zeros after those three bytes.
  const struct {
    const char* name;
    std::uint32_t va;
    std::vector<std::uint8_t> bytes;
    Guess expected;
  } cases[] = {
      // Strings in a code section; what is no string is code when it decodes as code (each of
      // these ends in a RETN).
      {"code: abc NUL", code, {'a', 'b', 'c', 0}, {DataRefString, kString}},
      {"code: ab NUL", code, {'a', 'b', 0, 0xC3}, {DataRefCode, kCode}},
      {"code: ab! NUL", code, {'a', 'b', '!', 0}, {DataRefString, kString}},
      {"code: ab!! NUL", code, {'a', 'b', '!', '!', 0, 0xC3}, {DataRefCode, kCode}},
      {"code: a space b NUL", code, {'a', ' ', 'b', 0, 0xC3}, {DataRefCode, kCode}},
      {"code: a routine", code, {0x55, 0x8B, 0xEC, 0x5D, 0xC3}, {DataRefCode, kCode}},
      {"code: six instructions", code, {0x40, 0x41, 0x42, 0x43, 0x44, 0x45}, {DataRefCode, kCode}},
      // What cannot begin a routine is dwords: zero bytes, a constructor list's FF FF FF FF, a
      // byte the decoder does not know within the first instructions.
      {"code: NUL", code, {0}, {DataRefDword, kNotCode}},
      {"code: zeros after a push", code, {0x55, 0x8B, 0xEC}, {DataRefDword, kNotCode}},
      {"code: constructor list", code, {0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x16, 0x40, 0x00},
       {DataRefDword, kNotCode}},
      {"code: unknown byte third", code, {0x90, 0x90, 0x0F, 0x3B, 0xC3},
       {DataRefDword, kNotCode}},
      {"data: Hi! CR LF NUL", data, {'H', 'i', '!', 0x0D, 0x0A, 0}, {DataRefString, kString}},
      {"data: ab NUL", data, {'a', 'b', 0}, {DataRefDword, kData}},
      {"data: x tab y NUL", data, {'x', 0x09, 'y', 0}, {DataRefDword, kData}},
      {"data: it's NUL", data, {'i', 't', 0x27, 's', 0}, {DataRefString, kString}},
      {"data: zeros", data, {0, 0, 0, 0}, {DataRefDword, kData}},
  };
  for (const auto& c : cases) {
    const Guess g = guess(c.va, c.bytes);
    // Flags and reason are compared apart, so a right type found for the wrong reason still fails.
    EXPECT_EQ(g.flags, c.expected.flags) << c.name;
    EXPECT_EQ(g.reason, c.expected.reason) << c.name;
  }
}

TEST(ClassifyDataReference, OnlyAddressesInsideASectionAreReferences) {
  Workspace ws;
  make_pe_image(ws);
  // The three addresses miss on each side: 1 is below the image base, 00400000h is offset 0 and so
  // before the first section at 1000h, and 00403000h is one past the data section (2000h + 1000h).
  classify_data_reference(ws, 1, 0x1000, 0x1000);
  classify_data_reference(ws, 0x00400000, 0x1000, 0x1000);  // headers
  classify_data_reference(ws, 0x00403000, 0x1000, 0x1000);  // the end of the last section
  EXPECT_EQ(ws.data_refs.count_data_refs(), 0u);
  // The last byte of the data section still counts, so a section's range includes its start and
  // excludes its end.
  classify_data_reference(ws, 0x00402FFF, 0x1000, 0x1000);
  EXPECT_EQ(ws.data_refs.count_data_refs(), 1u);
}

TEST(ClassifyDataReference, ScansStopAtTheImageEnd) {
  Workspace ws;
  make_pe_image(ws);
  // Text up to the last byte of the image, no NUL after it: not a string.
  std::vector<std::uint8_t> text(0x10, 'a');
  // 2FF0h + 10h is 3000h, the image size, so a scan for the closing NUL must stop at the end of
  // the buffer.
  put_bytes(ws, 0x2FF0, text);
  classify_data_reference(ws, 0x00402FF0, 0x1000, 0x1000);
  // Starts in the middle of the same run, with 8 bytes left, and must reach the same verdict.
  classify_data_reference(ws, 0x00402FF8, 0x1001, 0x1001);
  EXPECT_EQ(ws.data_refs.refs()[0].flags, DataRefDword);
  EXPECT_EQ(ws.data_refs.refs()[1].flags, DataRefDword);
}

TEST(ClassifyDataReference, ManyReferencesIntoOneRunShareItsScan) {
  Workspace ws;
  make_pe_image(ws, 0x102000);
  // 2000h + 100000h is 102000h, so the enlarged section ends exactly at the image end. PE mode is
  // installed again because `make_pe_image` installed it with the old size.
  ws.input.sections[1].VirtualSize = 0x100000;
  install_pe_mode(ws);
  std::vector<std::uint8_t> run(0xFFFFF, 'x');
  run.back() = 0;
  put_bytes(ws, 0x2000, run);
  // The last address is 00501F00h, with 254 characters left before the NUL, so each start is still
  // a string. Scanning the run afresh from each of the 1000h addresses would read about two
  // billion bytes; sharing the scan keeps this test quick.
  for (std::uint32_t i = 0; i < 0x1000; ++i) classify_data_reference(ws, 0x00402000 + i * 0x100, i, i);
  ASSERT_EQ(ws.data_refs.count_data_refs(), 0x1000u);
  for (const DataRef& ref : ws.data_refs.refs()) ASSERT_EQ(ref.flags, DataRefString);
}

TEST(AddDataRefSite, OneRecordPerAddressWithItsSitesInOrder) {
  Workspace ws;
  make_pe_image(ws);
  classify_data_reference(ws, 0x00402000, 0x1005, 0x1005);
  classify_data_reference(ws, 0x00402000, 0x1010, 0x1010);
  ASSERT_EQ(ws.data_refs.count_data_refs(), 1u);
  const DataRef& ref = ws.data_refs.refs()[0];
  ASSERT_EQ(ref.sites.size(), 2u);
  EXPECT_EQ(ref.sites[0].position, 0x1005u);
  EXPECT_EQ(ref.sites[1].position, 0x1010u);
  // Row 0 and `bound` 0 are what a site holds before `bind_data_refs` has run.
  EXPECT_EQ(ref.sites[1].row, 0);
  EXPECT_EQ(ref.sites[1].bound, 0u);
}

TEST(AddDataRefSite, ANewSiteKeepsTheChoiceButReopensTheRecord) {
  DataRefList refs;
  refs.add_data_ref_site(0x00402000, 0x1000, DataRefDword);
  // Stands for a choice made earlier: a type, the array bit, 20h in the upper 16 bits (00200000h)
  // and the done bit.
  refs.refs()[0].flags = DataRefByte | DataRefArray | (0x20u << 16) | DataRefDone;
  // The record exists already, so the `DataRefString` passed here must not replace its type; of
  // the old flags only the done bit goes.
  refs.add_data_ref_site(0x00402000, 0x1100, DataRefString);
  EXPECT_EQ(refs.refs()[0].flags, DataRefByte | DataRefArray | (0x20u << 16));
  EXPECT_EQ(refs.count_done_data_refs(), 0u);
}

// The apostrophe, CR and LF are outside this set, yet the table above expects data section strings
// that contain them, so the set alone does not decide what a string is.
TEST(IsTextChar, MatchesTheTextCharacterSet) {
  const std::string accepted =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,-<>!#%&/()=?+*@${[]};:_";
  // Kept as numbers and compared with `b` as integers, since these values are above 7Fh, where a
  // plain `char` may be negative.
  const std::vector<std::uint8_t> latin1 = {0xE5, 0xE4, 0xF6, 0xC5, 0xC4, 0xD6, 0xA3, 0xA7, 0xBD};
  for (int b = 0; b < 256; ++b) {
    const bool expected = accepted.find(static_cast<char>(b)) != std::string::npos ||
                          std::find(latin1.begin(), latin1.end(), b) != latin1.end();
    EXPECT_EQ(is_text_char(static_cast<std::uint8_t>(b)), expected && b != 0) << b;
  }
}

TEST(BindDataRefs, SitesPointAtTheirLineAndTheRowAboveItsInstruction) {
  Workspace ws;
  make_pe_image(ws);
  const LineId first = add_line(ws, 0x1000, 5, "\tMOV                 EAX,000402000h\n");
  const LineId second = add_line(ws, 0x1005, 6, "\tMOV                 EAX,DWORD PTR [000402004h]\n");
  // The extra row moves the second instruction from row 1 to row 2, so its expected row differs
  // from that of a listing without labels.
  ws.disasm.add_label_ref(0x1005, 0x1000, RefJump);  // a label row above the second line
  ws.data_refs.add_data_ref_site(0x00402000, 0x1001, DataRefDword);
  ws.data_refs.add_data_ref_site(0x00402004, 0x1006, DataRefDword);
  ws.data_refs.add_data_ref_site(0x00402004, 0x2000, DataRefDword);  // in no line
  // A nonzero start lets the last check show that binding sets the cursor back to 0.
  ws.data_refs.refs()[1].cursor = 1;

  // A site whose line has no row keeps its raw position, so the later bind can still find the line
  // by it.
  bind_data_refs(ws, RowMap{});  // no rows for the lines
  EXPECT_EQ(ws.data_refs.refs()[0].sites[0].row, 0);
  EXPECT_EQ(ws.data_refs.refs()[0].sites[0].position, 0x1001u);

  // Binding replaces a position inside an instruction by the start of its line: 1001h falls in
  // 1000h to 1004h and becomes 1000h, 1006h becomes 1005h. The site at 2000h belongs to no line
  // and keeps its position.
  bind_data_refs(ws, build_row_map(ws, false));
  const auto& a = ws.data_refs.refs()[0].sites[0];
  const auto& b = ws.data_refs.refs()[1].sites[0];
  EXPECT_EQ(a.row, -1);  // the first line's block is the listing's first row
  EXPECT_EQ(a.position, ws.disasm.line(first).address);
  EXPECT_EQ(b.row, 1);   // rows: 0 first instruction, 1 label, 2 second instruction
  EXPECT_EQ(b.position, ws.disasm.line(second).address);
  EXPECT_EQ(ws.data_refs.refs()[1].sites[1].position, 0x2000u);
  EXPECT_EQ(ws.data_refs.refs()[1].cursor, 0u);
}

TEST(InsertImportNames, EverySiteUsingTheSlotAsMemoryOperandGetsTheName) {
  StringLog log;
  Workspace ws;
  make_pe_image(ws);
  ws.input.imports = {{0x00402010, "GetTickCount"}, {0x00402014, ""}};
  const LineId call = add_line(ws, 0x1000, 6, "\tCALL                DWORD PTR [000402010h]\n");
  // The same slot address without brackets is a plain number here, so the name must not take its
  // place.
  const LineId push = add_line(ws, 0x1006, 5, "\tPUSH                000402010h\n");
  const LineId mov = add_line(ws, 0x100B, 6, "\tMOV                 ESI,DWORD PTR [000402010h]\n");
  const LineId ordinal = add_line(ws, 0x1011, 6, "\tCALL                DWORD PTR [000402014h]\n");
  ws.data_refs.add_data_ref_site(0x00402010, 0x1001, DataRefDword);
  ws.data_refs.add_data_ref_site(0x00402010, 0x1007, DataRefDword);  // the immediate: unchanged
  ws.data_refs.add_data_ref_site(0x00402010, 0x100C, DataRefDword);  // searched all the same
  ws.data_refs.add_data_ref_site(0x00402014, 0x1012, DataRefCode);
  ws.data_refs.add_data_ref_site(0x00402020, 0x1012, DataRefDword);  // not a slot
  insert_import_names(ws, log);
  EXPECT_EQ(ws.disasm.text(call), "\tCALL                GetTickCount\n");
  EXPECT_EQ(ws.disasm.text(push), "\tPUSH                000402010h\n");
  EXPECT_EQ(ws.disasm.text(mov), "\tMOV                 ESI,GetTickCount\n");
  EXPECT_EQ(ws.disasm.text(ordinal), "\tCALL                DWORD PTR [000402014h]\n");
  // The flags are replaced as a whole, so the former `DataRefDword` and `DataRefCode` are gone.
  // Record 1 is marked too, although its line keeps the slot address.
  EXPECT_EQ(ws.data_refs.refs()[0].flags, DataRefDone | DataRefImport);
  EXPECT_EQ(ws.data_refs.refs()[1].flags, DataRefDone | DataRefImport);
  EXPECT_EQ(ws.data_refs.refs()[2].flags, DataRefDword);
  insert_import_names(ws, log);  // again: nothing left to replace, flags set again
  EXPECT_EQ(ws.disasm.text(call), "\tCALL                GetTickCount\n");
  EXPECT_EQ(log.text(), "");
}

TEST(InsertImportNames, ALongNameShortensThePaddingOrLeavesTheLineAlone) {
  StringLog log;
  Workspace ws;
  make_pe_image(ws);
  // With the usual 16 spaces after CALL this line would take 1 + 4 + 16 + 60 + 1 = 82 characters;
  // dropping three spaces gives the 79 expected below.
  const std::string fits(60, 'N');
  // Even with a single space this one needs 1 + 4 + 1 + 75 + 1 = 82 characters, so padding cannot
  // make room.
  const std::string too_long(75, 'L');
  ws.input.imports = {{0x00402010, fits}, {0x00402020, too_long}};
  const LineId a = add_line(ws, 0x1000, 6, "\tCALL                DWORD PTR [000402010h]\n");
  const LineId b = add_line(ws, 0x1006, 6, "\tCALL                DWORD PTR [000402020h]\n");
  ws.data_refs.add_data_ref_site(0x00402010, 0x1001, DataRefDword);
  ws.data_refs.add_data_ref_site(0x00402020, 0x1007, DataRefDword);
  insert_import_names(ws, log);
  const LineText a_text = ws.disasm.text(a);
  EXPECT_EQ(a_text.size(), 79u);
  // At least one space must survive between mnemonic and operand, and the name must end the line
  // uncut.
  EXPECT_EQ(a_text.view().substr(0, 6), "\tCALL ");
  EXPECT_NE(a_text.view().find(fits + "\n"), std::string::npos);
  EXPECT_EQ(ws.disasm.text(b), "\tCALL                DWORD PTR [000402020h]\n");
  // The message gives the line's address with the image base added, 1006h + 00400000h. Comparing
  // the whole log also shows that the name that fits is not reported.
  EXPECT_EQ(log.text(), "Import name " + too_long +
                            " is too long for the line at 00401006; the slot address stays.\n");
}

}  // namespace
}  // namespace zentrik

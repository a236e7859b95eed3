// Processing data references: the operand rewrite, and the log and the database after each kind
// of run, alone and as the session's Process command.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/log_sink.h"
#include "session/session.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"
#include "trace/data_ref_ops.h"
#include "trace/data_ref_processing.h"
#include "listing/row_layout.h"
#include "trace/tracer.h"

namespace zentrik {
namespace {

using testing::put_bytes;

TEST(RewriteLineOperands, MentionsBecomeLabels) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"\tMOV                 EAX,DWORD PTR [000402000h]\n",
       "\tMOV                 EAX,DWORD PTR [LOC_00402000]\n"},
      {"\tPUSH                000402000h\n", "\tPUSH                OFFSET LOC_00402000\n"},
      {"\tMOV                 EAX,DWORD PTR [EAX+000402000h]\n",
       "\tMOV                 EAX,DWORD PTR [EAX+OFFSET LOC_00402000]\n"},
      {"\tLEA                 EAX,DWORD PTR [EAX*4+000402000h]\n",
       "\tLEA                 EAX,DWORD PTR [EAX*4+OFFSET LOC_00402000]\n"},
      {"\tMOV                 DWORD PTR [000402000h],000402000h\n",
       "\tMOV                 DWORD PTR [LOC_00402000],OFFSET LOC_00402000\n"},
      {"\tMOV                 EAX,000402001h\n", "\tMOV                 EAX,000402001h\n"},
      {"\tCALL                LOC_00402000\n", "\tCALL                LOC_00402000\n"},
      {"\tADD                 EAX,0ECX\n", "\tADD                 EAX,0ECX\n"},
      // A label made by an earlier rewrite of the same line is not taken for the number.
      {"\tMOV                 DWORD PTR [LOC_00402000],000402000h\n",
       "\tMOV                 DWORD PTR [LOC_00402000],OFFSET LOC_00402000\n"},
      {"\tMOV                 EAX,0000402000h\n", "\tMOV                 EAX,0000402000h\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_line_operands(c.text, 0x00402000), c.expected);
  // Only whole printed addresses match: not the hex letters of a mnemonic or register, nor an
  // 8- or 16-bit number whose value is the same.
  const struct {
    const char* text;
    std::uint32_t va;
  } untouched[] = {{"\tMOV                 EAX,0EAh\n", 0xEA},
                   {"\tADD                 EAX,01234h\n", 0x1234},
                   {"\tADD                 EAX,DWORD PTR [EBP+0ADDh]\n", 0xADD},
                   {"\tCDQ                \n", 0xCD}};
  for (const auto& c : untouched) EXPECT_EQ(rewrite_line_operands(c.text, c.va), c.text);
  EXPECT_EQ(rewrite_line_operands("\tPUSH                0000000EAh\n", 0xEA),
            "\tPUSH                OFFSET LOC_000000EA\n");
}

TEST(IsHexDigit, OnlyDigitsAndTheLettersAToF) {
  for (int c = 0; c < 128; ++c) {
    const bool expected = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    EXPECT_EQ(is_hex_digit(static_cast<char>(c)), expected) << c;
  }
}

// Code at 00401000 in an in-memory PE image; data at 00402000.
struct ProcessFixture : ::testing::Test {
  StringLog log;
  Workspace ws;

  void SetUp() override { testing::make_pe_image(ws); }
  /// Traces from `va` as Start trace does: the tracer, the list in address order, the sites bound
  /// to the listing's rows.
  void trace_from(std::uint32_t va) {
    trace(ws, log, *ws.va_to_position(va));
    ws.disasm.sort_lines_by_address();
    bind_data_refs(ws, build_row_map(ws, false));
    log.clear();
  }
  DataRef& ref(std::uint32_t va) { return *ws.data_refs.find(va); }
  std::string text_at(std::uint32_t va) {
    return std::string(ws.disasm.text(ws.disasm.find_line_containing(va - 0x00400000)));
  }
  /// The addresses of the references left unprocessed, in the order they were found.
  std::vector<std::uint32_t> unprocessed() {
    std::vector<std::uint32_t> out;
    for (const DataRef& r : ws.data_refs.refs()) {
      if ((r.flags & DataRefDone) == 0) out.push_back(r.va);
    }
    return out;
  }
};

TEST_F(ProcessFixture, NothingToProcess) {
  EXPECT_FALSE(process_data_refs(ws, log));
  EXPECT_EQ(log.text(), "No datareferences to process.\n");
}

TEST_F(ProcessFixture, DataChoicesRewriteTheirSitesOnce) {
  put_bytes(ws, 0x1000, {0xA1, 0x00, 0x20, 0x40, 0x00,    // MOV EAX,[00402000]
                         0x68, 0x00, 0x20, 0x40, 0x00,    // PUSH 00402000
                         0x68, 0x10, 0x20, 0x40, 0x00,    // PUSH 00402010 (ignored)
                         0xC3});
  trace_from(0x00401000);
  ASSERT_EQ(ws.data_refs.count_data_refs(), 2u);
  ref(0x00402010).flags = DataRefIgnore;
  EXPECT_TRUE(process_data_refs(ws, log));
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(text_at(0x00401000), "\tMOV                EAX,DWORD PTR [LOC_00402000]\n");
  EXPECT_EQ(text_at(0x00401005), "\tPUSH               OFFSET LOC_00402000\n");
  EXPECT_EQ(text_at(0x0040100A), "\tPUSH               000402010h\n");
  EXPECT_EQ(ref(0x00402000).flags, DataRefDword | DataRefDone);
  EXPECT_EQ(ref(0x00402010).flags, DataRefIgnore | DataRefDone);
  EXPECT_EQ(ref(0x00402000).sites[0].bound, 1u);
  EXPECT_EQ(ref(0x00402010).sites[0].bound, 0u);
  EXPECT_TRUE(unprocessed().empty());

  // A second run finds nothing new and changes no text.
  EXPECT_TRUE(process_data_refs(ws, log));
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(text_at(0x00401005), "\tPUSH               OFFSET LOC_00402000\n");
}

TEST_F(ProcessFixture, CodeChoiceTracesAndLabelsTheNewCode) {
  put_bytes(ws, 0x1000, {0x68, 0x00, 0x18, 0x40, 0x00,   // PUSH 00401800 (a callback)
                         0xC3});
  put_bytes(ws, 0x1800, {0xA1, 0x00, 0x20, 0x40, 0x00,   // MOV EAX,[00402000]
                         0xA1, 0x04, 0x20, 0x40, 0x00,   // MOV EAX,[00402004]
                         0x68, 0x08, 0x20, 0x40, 0x00,   // PUSH 00402008
                         0xC3});
  trace_from(0x00401000);
  ASSERT_EQ(ref(0x00401800).flags, DataRefCode);
  EXPECT_TRUE(process_data_refs(ws, log));
  EXPECT_EQ(log.text(),
            "Starting trace from 00401800.\n"
            "Trace complete. Found 3h new datareferences.\n"
            "Restructing internal disassemblylist.\n");
  EXPECT_EQ(text_at(0x00401000), "\tPUSH               OFFSET LOC_00401800\n");
  EXPECT_EQ(unprocessed(), (std::vector<std::uint32_t>{0x00402000, 0x00402004, 0x00402008}));
  // The new code has a label row listing the site that refers to it.
  const LineId callback = ws.disasm.find_line_containing(0x1800);
  std::string labels;
  append_label_rows(labels, ws, callback, "\n");
  EXPECT_EQ(labels, "LOC_00401800: ;Ref: 00401000\n");

  // Tracing it again: already traced, its reference is made again, nothing new is found.
  ref(0x00401800).flags = DataRefCode;
  log.clear();
  EXPECT_TRUE(process_data_refs(ws, log));
  EXPECT_EQ(log.text(),
            "Starting trace from 00401800.\n"
            "Trace complete. Found no new datareferences.\n"
            "Restructing internal disassemblylist.\n");
  EXPECT_EQ(ws.disasm.line(callback).ref_count, 2u);
}

TEST_F(ProcessFixture, SitesInNoLineAndAddressesThatMapNowhere) {
  put_bytes(ws, 0x1000, {0xC3});
  put_bytes(ws, 0x2F00, {0x05, 0x78, 0x56, 0x34, 0x12});
  ws.data_refs.add_data_ref_site(0x00402000, 0x2F00, DataRefDword);  // in no line
  ws.data_refs.add_data_ref_site(0x00409000, 0x1000, DataRefCode);   // maps nowhere
  EXPECT_TRUE(process_data_refs(ws, log));
  EXPECT_EQ(log.text(),
            "Could not bind 12345678 to disassembly.\n"
            "Starting trace from 00409000.\n"
            "Not traced: 00409000 is not part of the loaded image.\n");
  EXPECT_EQ(ws.data_refs.refs()[0].sites[0].bound, 1u);
  EXPECT_EQ(ws.data_refs.refs()[0].flags, DataRefDword | DataRefDone);
  EXPECT_EQ(ws.data_refs.refs()[1].flags, DataRefCode);  // left for the user to choose again
  EXPECT_EQ(unprocessed(), std::vector<std::uint32_t>{0x00409000});
}

TEST_F(ProcessFixture, RewriteThatWouldNotFitShortensThePaddingOrKeepsTheLine) {
  // IMUL with a SIB operand and an immediate that both name the reference: the longest line.
  put_bytes(ws, 0x1000, {0x26, 0x69, 0x84, 0x88, 0x00, 0x20, 0x40, 0x00, 0x00, 0x20, 0x40, 0x00,
                         0xC3});
  trace_from(0x00401000);
  const std::string before = text_at(0x00401001);
  ASSERT_EQ(before, "\tIMUL               EAX,DWORD PTR ES:[ECX*4+EAX+000402000h],000402000h\n");
  EXPECT_TRUE(process_data_refs(ws, log));
  const std::string after = text_at(0x00401001);
  // 18 characters longer: the padding after the mnemonic gives up what the line needs.
  EXPECT_EQ(after, "\tIMUL     EAX,DWORD PTR ES:[ECX*4+EAX+OFFSET LOC_00402000],OFFSET LOC_00402000\n");
  EXPECT_EQ(after.size(), 79u);
}

/// The top row the session asks the listing to be shown from.
struct TopRowObserver final : SessionObserver {
  std::optional<std::uint32_t> top_row;
  int listing_changes = 0;
  void listing_changed(std::optional<std::uint32_t> top) override {
    top_row = top;
    ++listing_changes;
  }
  void reset() {
    top_row.reset();
    listing_changes = 0;
  }
};

// The Process command of a session on a program file: code at 00401000 (a callback at 00401800
// that reads data), data at 00402000.
struct ProcessCommand : ::testing::Test {
  testing::TempDir dir;
  StringLog log;
  TopRowObserver observer;
  Session session{log, &observer};

  void SetUp() override {
    testing::PeBuilder pe;
    std::vector<std::uint8_t> code(0x1000, 0);
    const std::vector<std::uint8_t> entry = {0x68, 0x00, 0x18, 0x40, 0x00,   // PUSH 00401800
                                             0xC3};
    const std::vector<std::uint8_t> callback = {0xA1, 0x00, 0x20, 0x40, 0x00,  // MOV EAX,[00402000]
                                                0xA1, 0x04, 0x20, 0x40, 0x00,  // MOV EAX,[00402004]
                                                0x68, 0x08, 0x20, 0x40, 0x00,  // PUSH 00402008
                                                0xC3};
    std::copy(entry.begin(), entry.end(), code.begin());
    std::copy(callback.begin(), callback.end(), code.begin() + 0x800);
    pe.sections = {{".text", 0x1000, 0, 0x60000020, code},
                   {".data", 0x2000, 0, 0xC0000040, std::vector<std::uint8_t>(0x1000, 0)}};
    ASSERT_TRUE(session.open(dir.write("program.exe", pe.build()), {})) << log.text();
    ASSERT_TRUE(session.trace_from_address(0x00401000)) << log.text();
    log.clear();
  }
  std::string text_at(std::uint32_t va) {
    const Workspace& ws = session.workspace();
    return std::string(ws.disasm.text(ws.disasm.find_line_containing(va - 0x00400000)));
  }
};

TEST_F(ProcessCommand, NothingToProcessWithoutReferences) {
  StringLog empty_log;
  Session empty(empty_log);
  const Status status = empty.process();
  EXPECT_EQ(status.kind, ErrorKind::NothingToProcess);
  EXPECT_EQ(status.message, "No datareferences to process.");
  EXPECT_EQ(empty_log.text(), "No datareferences to process.\n");
}

TEST_F(ProcessCommand, EachRunNamesImportsRebuildsTheListingAndBindsWhatItFound) {
  ASSERT_EQ(session.find_ref(0x00401800)->flags, DataRefCode);
  observer.reset();
  EXPECT_TRUE(session.process());
  EXPECT_EQ(log.text(),
            "Starting trace from 00401800.\n"
            "Trace complete. Found 3h new datareferences.\n"
            "Restructing internal disassemblylist.\n"
            "Inserting imported functionnames.\n"
            // 00402008 is pushed: it reaches up to the end of .data's data.
            "1h data references reach up to the next referenced address: nothing in the code "
            "bounds their size.\n"
            "Preparing disassembly.\n"
            "Binding new datareferences to disassembly.\n"
            "Done.\n");
  EXPECT_EQ(observer.listing_changes, 1);
  EXPECT_EQ(observer.top_row, std::optional<std::uint32_t>(1));  // from the listing's second row
  EXPECT_EQ(session.unprocessed_refs(),
            (std::vector<std::uint32_t>{0x00402000, 0x00402004, 0x00402008}));
  EXPECT_EQ(text_at(0x00401000), "\tPUSH               OFFSET LOC_00401800\n");
  // The rows were rebuilt with the callback's label row, and the new sites bound to them.
  const Workspace& ws = session.workspace();
  const LineId callback = ws.disasm.find_line_containing(0x1800);
  const RowMapEntry* entry = session.rows().entry_for(callback);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->end_row - entry->first_row, 2u);
  EXPECT_EQ(session.find_ref(0x00402000)->sites[0].row, static_cast<std::int32_t>(entry->first_row));

  // Data choices: nothing new is found, so nothing is bound again.
  ASSERT_TRUE(session.set_choice(0x00402008, DataChoice::single(DataKind::Ignore)));
  log.clear();
  observer.reset();
  EXPECT_TRUE(session.process());
  EXPECT_EQ(log.text(), "Inserting imported functionnames.\nPreparing disassembly.\nDone.\n");
  EXPECT_EQ(observer.top_row, std::optional<std::uint32_t>(1));
  EXPECT_TRUE(session.unprocessed_refs().empty());
  EXPECT_EQ(text_at(0x00401800), "\tMOV                EAX,DWORD PTR [LOC_00402000]\n");
  EXPECT_EQ(text_at(0x0040180A), "\tPUSH               000402008h\n");

  // A run with every reference processed changes nothing.
  log.clear();
  EXPECT_TRUE(session.process());
  EXPECT_EQ(log.text(), "Inserting imported functionnames.\nPreparing disassembly.\nDone.\n");
  EXPECT_EQ(text_at(0x00401800), "\tMOV                EAX,DWORD PTR [LOC_00402000]\n");
}

}  // namespace
}  // namespace zentrik

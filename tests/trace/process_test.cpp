// Processing data references: the operand rewrite, and the log and the database after each kind
// of run.
#include <gtest/gtest.h>

#include "support/workspace_builder.h"
#include "trace/process.h"
#include "trace/tracer.h"
#include "dialog/commands.h"
#include "dialog/control_ids.h"
#include "dialog/file_view.h"
#include "dialog/memory_port.h"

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
  MemoryPort port;
  AppState app{port};

  void SetUp() override {
    dialog_start(app);
    testing::make_pe_image(app.ws);
    app.input_loaded = true;
    app.is_pe = true;
    port.clear_log();
  }
  void trace_from(std::uint32_t va) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", va);
    port.set_text(IDC_VIRTUAL_ADDRESS, text);
    start_trace(app);
    port.clear_log();
  }
  DataRef& ref(std::uint32_t va) { return *app.ws.data_refs.find(va); }
  std::string log() { return port.get_text(IDC_LOG); }
  std::string text_at(std::uint32_t va) {
    return std::string(app.ws.disasm.text(app.ws.disasm.find_line_containing(va - 0x00400000)));
  }
};

TEST_F(ProcessFixture, NothingToProcess) {
  process_data_refs(app);
  EXPECT_EQ(log(), "No datareferences to process.\r\n");
}

TEST_F(ProcessFixture, DataChoicesRewriteTheirSitesOnce) {
  put_bytes(app.ws, 0x1000, {0xA1, 0x00, 0x20, 0x40, 0x00,    // MOV EAX,[00402000]
                             0x68, 0x00, 0x20, 0x40, 0x00,    // PUSH 00402000
                             0x68, 0x10, 0x20, 0x40, 0x00,    // PUSH 00402010 (ignored)
                             0xC3});
  trace_from(0x00401000);
  ASSERT_EQ(app.ws.data_refs.count_data_refs(), 2u);
  ref(0x00402010).flags = DataRefIgnore;
  process_data_refs(app);
  EXPECT_EQ(log(), "Inserting imported functionnames.\r\nPreparing disassembly.\r\nDone.\r\n");
  EXPECT_EQ(text_at(0x00401000), "\tMOV                EAX,DWORD PTR [LOC_00402000]\n");
  EXPECT_EQ(text_at(0x00401005), "\tPUSH               OFFSET LOC_00402000\n");
  EXPECT_EQ(text_at(0x0040100A), "\tPUSH               000402010h\n");
  EXPECT_EQ(ref(0x00402000).flags, DataRefDword | DataRefDone);
  EXPECT_EQ(ref(0x00402010).flags, DataRefIgnore | DataRefDone);
  EXPECT_EQ(ref(0x00402000).sites[0].bound, 1u);
  EXPECT_EQ(ref(0x00402010).sites[0].bound, 0u);
  EXPECT_EQ(app.ws.view.view_top_row, 1u);  // shown from the listing's second row
  EXPECT_EQ(port.list_count(IDC_DATAREF_LIST), 0);

  // A second run finds nothing new and changes no text.
  port.clear_log();
  process_data_refs(app);
  EXPECT_EQ(log(), "Inserting imported functionnames.\r\nPreparing disassembly.\r\nDone.\r\n");
  EXPECT_EQ(text_at(0x00401005), "\tPUSH               OFFSET LOC_00402000\n");
}

TEST_F(ProcessFixture, CodeChoiceTracesAndLabelsTheNewCode) {
  put_bytes(app.ws, 0x1000, {0x68, 0x00, 0x18, 0x40, 0x00,   // PUSH 00401800 (a callback)
                             0xC3});
  put_bytes(app.ws, 0x1800, {0xA1, 0x00, 0x20, 0x40, 0x00,   // MOV EAX,[00402000]
                             0xA1, 0x04, 0x20, 0x40, 0x00,   // MOV EAX,[00402004]
                             0x68, 0x08, 0x20, 0x40, 0x00,   // PUSH 00402008
                             0xC3});
  trace_from(0x00401000);
  ASSERT_EQ(ref(0x00401800).flags, DataRefCode);
  process_data_refs(app);
  EXPECT_EQ(log(),
            "Starting trace from 00401800.\r\n"
            "Trace complete. Found 3h new datareferences.\r\n"
            "Restructing internal disassemblylist.\r\n"
            "Inserting imported functionnames.\r\n"
            "Preparing disassembly.\r\n"
            "Binding new datareferences to disassembly.\r\n"
            "Done.\r\n");
  EXPECT_EQ(text_at(0x00401000), "\tPUSH               OFFSET LOC_00401800\n");
  EXPECT_EQ(port.list_items(IDC_DATAREF_LIST),
            (std::vector<std::string>{"00402000", "00402004", "00402008"}));
  // The new code has a label row listing the site that refers to it.
  const LineId callback = app.ws.disasm.find_line_containing(0x1800);
  EXPECT_EQ(line_block_text(app, callback).substr(0, 28), "LOC_00401800: ;Ref: 00401000");

  // Tracing it again: already traced, its reference is made again, nothing new is found.
  ref(0x00401800).flags = DataRefCode;
  port.clear_log();
  process_data_refs(app);
  EXPECT_EQ(log().rfind("Starting trace from 00401800.\r\nTrace complete. Found no new "
                        "datareferences.\r\nRestructing internal disassemblylist.\r\n",
                        0),
            0u);
  EXPECT_EQ(app.ws.disasm.line(callback).ref_count, 2u);
}

TEST_F(ProcessFixture, SitesInNoLineAndAddressesThatMapNowhere) {
  put_bytes(app.ws, 0x1000, {0xC3});
  put_bytes(app.ws, 0x2F00, {0x05, 0x78, 0x56, 0x34, 0x12});
  app.ws.data_refs.add_data_ref_site(0x00402000, 0x2F00, DataRefDword);  // in no line
  app.ws.data_refs.add_data_ref_site(0x00409000, 0x1000, DataRefCode);   // maps nowhere
  process_data_refs(app);
  EXPECT_EQ(log(),
            "Could not bind 12345678 to disassembly.\r\n"
            "Starting trace from 00409000.\r\n"
            "Not traced: 00409000 is not part of the loaded image.\r\n"
            "Inserting imported functionnames.\r\n"
            "Preparing disassembly.\r\n"
            "Done.\r\n");
  EXPECT_EQ(app.ws.data_refs.refs()[0].sites[0].bound, 1u);
  EXPECT_EQ(app.ws.data_refs.refs()[0].flags, DataRefDword | DataRefDone);
  EXPECT_EQ(app.ws.data_refs.refs()[1].flags, DataRefCode);  // left for the user to choose again
  EXPECT_EQ(port.list_items(IDC_DATAREF_LIST), std::vector<std::string>{"00409000"});
}

TEST_F(ProcessFixture, RewriteThatWouldNotFitShortensThePaddingOrKeepsTheLine) {
  // IMUL with a SIB operand and an immediate that both name the reference: the longest line.
  put_bytes(app.ws, 0x1000, {0x26, 0x69, 0x84, 0x88, 0x00, 0x20, 0x40, 0x00, 0x00, 0x20, 0x40, 0x00,
                             0xC3});
  trace_from(0x00401000);
  const std::string before = text_at(0x00401001);
  ASSERT_EQ(before, "\tIMUL               EAX,DWORD PTR ES:[ECX*4+EAX+000402000h],000402000h\n");
  process_data_refs(app);
  const std::string after = text_at(0x00401001);
  // 18 characters longer: the padding after the mnemonic gives up what the line needs.
  EXPECT_EQ(after, "\tIMUL     EAX,DWORD PTR ES:[ECX*4+EAX+OFFSET LOC_00402000],OFFSET LOC_00402000\n");
  EXPECT_EQ(after.size(), 79u);
}

}  // namespace
}  // namespace zentrik

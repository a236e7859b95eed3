// The dialog's commands on the in-memory port: the dispatch table, every refusal, the enabling
// that opening and resetting leave, the data-reference panel, the start fields, the endpoints,
// Browse and Discard, and the texts the dialog shows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/dialog.h"
#include "support/fixtures.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "dialog/commands.h"
#include "dialog/control_ids.h"
#include "dialog/data_ref_panel.h"
#include "dialog/file_view.h"
#include "dialog/memory_port.h"

namespace zentrik {
namespace {

using testing::PeBuilder;
using testing::PeSection;
using testing::TempDir;

/// The listing rows of `n` one-byte NOPs.
std::vector<std::uint8_t> nops(std::size_t n) { return std::vector<std::uint8_t>(n, 0x90); }

void append(std::vector<std::uint8_t>& code, std::vector<std::uint8_t> bytes) {
  code.insert(code.end(), bytes.begin(), bytes.end());
}

/// A PE based at 00400000 with one code section at 1000h (raw data at 400h) that reads
/// 00402000 from three places twenty rows apart and 00402010 once, and a data section at 2000h
/// (raw data at 600h) holding "Hello" and a dword.
std::vector<std::uint8_t> three_site_pe() {
  std::vector<std::uint8_t> code;
  append(code, {0xA1, 0x00, 0x20, 0x40, 0x00});              // MOV EAX,[00402000]
  append(code, nops(20));
  append(code, {0x8B, 0x1D, 0x00, 0x20, 0x40, 0x00});        // MOV EBX,[00402000]
  append(code, nops(20));
  append(code, {0x8B, 0x0D, 0x00, 0x20, 0x40, 0x00});        // MOV ECX,[00402000]
  append(code, {0xA1, 0x10, 0x20, 0x40, 0x00});              // MOV EAX,[00402010]
  append(code, {0xC3});                                      // RETN
  PeBuilder pe;
  pe.sections.push_back(PeSection{".text", 0x1000, 0, 0x60000020, code});
  std::vector<std::uint8_t> data(0x20, 0);
  const char hello[] = "Hello";
  std::copy(hello, hello + 5, data.begin());
  data[0x10] = 0x78;
  data[0x11] = 0x56;
  data[0x12] = 0x34;
  data[0x13] = 0x12;
  pe.sections.push_back(PeSection{".data", 0x2000, 0, 0xC0000040, data});
  return pe.build();
}

/// A PE whose only section has PointerToRawData 400h, SizeOfRawData 200h and VirtualAddress
/// 1000h, based at 00400000.
std::vector<std::uint8_t> one_section_pe() {
  std::vector<std::uint8_t> code = nops(0x1FF);
  code.push_back(0xC3);
  PeBuilder pe;
  pe.sections.push_back(PeSection{".text", 0x1000, 0, 0x60000020, code});
  return pe.build();
}

struct Dialog : ::testing::Test {
  testing::Dialog dialog;
  MemoryPort& port = dialog.port;
  AppState& app = dialog.app;
  TempDir dir;

  /// The log since the last call, CR LF as LF, without the line each selection of a reference
  /// writes about its first guess (see Panel.SelectingAReferenceLogsItsFirstGuess); the log is
  /// emptied.
  std::string take_log() {
    std::string text;
    for (char c : port.get_text(IDC_LOG)) {
      if (c != '\r') text += c;
    }
    port.clear_log();
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
      const std::string line = text.substr(at, end - at);
      if (!line.starts_with("First guess for ")) kept += line;
      at = end;
    }
    return kept;
  }

  /// Browse and open `path`; a question (the raw-mode one) is answered with `yes`.
  void open(const std::string& path, bool yes = true) {
    port.open_file_answers = {path};
    port.answers = {yes};
    dispatch_command(app, IDC_BROWSE, 0);
    port.answers.clear();
  }

  void open_fixture_bytes(const std::vector<std::uint8_t>& bytes) {
    open(dir.write("input.exe", bytes));
    ASSERT_TRUE(app.session.loaded());
    take_log();
  }

  /// Types `text` into a start field and leaves it.
  void type_and_leave(int id, const std::string& text) {
    port.set_text(id, text);
    dispatch_command(app, id, NOTIFY_KILLFOCUS);
  }

  void trace_from(const std::string& va) {
    port.set_text(IDC_VIRTUAL_ADDRESS, va);
    dispatch_command(app, IDC_START_TRACE, 0);
  }

  /// Selects the list item `item` of the data-reference list as a click would.
  void select_ref(const std::string& item) {
    const auto& items = port.list_items(IDC_DATAREF_LIST);
    const auto it = std::find(items.begin(), items.end(), item);
    ASSERT_NE(it, items.end()) << item;
    port.list_select(IDC_DATAREF_LIST, static_cast<int>(it - items.begin()));
    dispatch_command(app, IDC_DATAREF_LIST, NOTIFY_SELCHANGE);
  }

  void click(int id) {
    port.click(id);
    dispatch_command(app, id, NOTIFY_CLICKED);
  }

  const DataRef& ref(std::uint32_t va) {
    const DataRef* r = app.session.find_ref(va);
    EXPECT_NE(r, nullptr);
    return *r;
  }
};

// ---------------------------------------------------------------------------------------------
// Dispatch

TEST_F(Dialog, EveryControlOfTheTableIsHandledWithAnyNotificationAndNoOtherControlIs) {
  const int handled[] = {IDC_DATAREF_LIST, IDC_CODE,         IDC_DATA,          IDC_ARRAY,
                         IDC_ARRAY_COUNT,  IDC_STRING,       IDC_BYTE,          IDC_WORD,
                         IDC_DWORD,        IDC_BROWSE,       IDC_FILE_OFFSET,   IDC_VIRTUAL_ADDRESS,
                         IDC_START_TRACE,  IDC_PROCESS,      IDC_SAVE_ASM,      IDC_ABOUT,
                         IDC_IGNORE,       IDC_PROCESS_AS,   IDC_DISCARD,       IDC_ADD_ENDPOINT,
                         IDC_DELETE_ENDPOINT, IDC_SAVE_PROJECT, IDC_IDENTIFIER};
  const int not_handled[] = {1,    2,    IDC_LOG, 1004, 1005, 1006, 1007, 1010, 1011,
                             IDC_FILE_VIEW, 1017, IDC_INPUT_FILE, IDC_DATA_DUMP,
                             IDC_ENDPOINTS, IDC_ENDPOINT_EDIT, 999, 1036};
  for (int code : {0, int{NOTIFY_SELCHANGE}, int{NOTIFY_DBLCLK}, 0x100, int{NOTIFY_KILLFOCUS}, 0x300}) {
    for (int id : handled) EXPECT_TRUE(dispatch_command(app, id, code)) << id << " code " << code;
    for (int id : not_handled) {
      const std::string before = port.get_text(IDC_LOG);
      EXPECT_FALSE(dispatch_command(app, id, code)) << id << " code " << code;
      EXPECT_EQ(port.get_text(IDC_LOG), before) << id;
    }
  }
}

TEST_F(Dialog, EachButtonRunsItsCommandWithNothingLoaded) {
  take_log();
  const struct {
    int id;
    const char* log;
    std::size_t questions;
    std::size_t open_dialogs;
  } cases[] = {
      {IDC_START_TRACE, "Select an input-file first.\n", 0, 0},
      {IDC_PROCESS, "No datareferences to process.\n", 0, 0},
      {IDC_SAVE_ASM, "How about opening a file first?\n", 0, 0},
      {IDC_DISCARD, "", 1, 0},
      {IDC_ADD_ENDPOINT, "Open a file first.\n", 0, 0},
      {IDC_DELETE_ENDPOINT, "Select the item to delete first.\n", 0, 0},
      {IDC_SAVE_PROJECT, "Nothing to save!\n", 0, 0},
      {IDC_BROWSE, "", 0, 1},  // nothing loaded: no question, the chooser is cancelled
  };
  for (const auto& c : cases) {
    port.questions.clear();
    port.open_dialogs.clear();
    dispatch_command(app, c.id, 0);
    EXPECT_EQ(take_log(), c.log) << c.id;
    EXPECT_EQ(port.questions.size(), c.questions) << c.id;
    EXPECT_EQ(port.open_dialogs.size(), c.open_dialogs) << c.id;
    EXPECT_FALSE(app.session.loaded());
  }
}

TEST_F(Dialog, NotificationsOutsideTheTableDoNothing) {
  open_fixture_bytes(three_site_pe());
  trace_from("401000");
  take_log();
  select_ref("00402000");
  const DataRef& r = ref(0x402000);
  const std::uint32_t flags = r.flags;
  const std::string pane = port.get_text(IDC_FILE_VIEW);

  // The list: only selection changes and double clicks.
  for (int code : {0, 3, 4, int{NOTIFY_KILLFOCUS}}) dispatch_command(app, IDC_DATAREF_LIST, code);
  EXPECT_EQ(r.cursor, 0u);
  EXPECT_EQ(port.get_text(IDC_FILE_VIEW), pane);

  // The count field: typing stores nothing until the field loses the focus.
  port.set_checked(IDC_ARRAY, true);
  port.set_text(IDC_ARRAY_COUNT, "5");
  for (int code : {0, 0x100, 0x300, 0x400}) dispatch_command(app, IDC_ARRAY_COUNT, code);
  EXPECT_EQ(r.flags, flags);
  dispatch_command(app, IDC_ARRAY_COUNT, NOTIFY_KILLFOCUS);
  EXPECT_EQ(r.flags >> 16, 5u);
  EXPECT_NE(r.flags & DataRefArray, 0u);

  // The start fields convert only as the text changes or when they lose the focus.
  port.set_text(IDC_FILE_OFFSET, "400");
  port.set_text(IDC_VIRTUAL_ADDRESS, "");
  for (int code : {0, 0x100, 0x400}) dispatch_command(app, IDC_FILE_OFFSET, code);
  EXPECT_EQ(port.get_text(IDC_VIRTUAL_ADDRESS), "");
  port.set_text(IDC_VIRTUAL_ADDRESS, "401000");
  port.set_text(IDC_FILE_OFFSET, "");
  for (int code : {0, 0x100, 0x400}) dispatch_command(app, IDC_VIRTUAL_ADDRESS, code);
  EXPECT_EQ(port.get_text(IDC_FILE_OFFSET), "");
  EXPECT_EQ(take_log(), "");
}

TEST_F(Dialog, StartFieldsConvertAsTheUserTypesAndEnterStartsTheTrace) {
  open_fixture_bytes(three_site_pe());
  // Each keystroke's text converts at once: partial entries too.
  const struct {
    int field;
    const char* typed;
    int other;
    const char* shown;
  } cases[] = {
      {IDC_FILE_OFFSET, "4", IDC_VIRTUAL_ADDRESS, "Invalid"},
      {IDC_FILE_OFFSET, "40", IDC_VIRTUAL_ADDRESS, "Invalid"},
      {IDC_FILE_OFFSET, "400", IDC_VIRTUAL_ADDRESS, "401000"},
      {IDC_FILE_OFFSET, "410", IDC_VIRTUAL_ADDRESS, "401010"},
      {IDC_FILE_OFFSET, "41G", IDC_VIRTUAL_ADDRESS, "401010"},  // not hex: the other stays
      {IDC_VIRTUAL_ADDRESS, "40100", IDC_FILE_OFFSET, "Invalid"},
      {IDC_VIRTUAL_ADDRESS, "401005", IDC_FILE_OFFSET, "405"},
  };
  for (const auto& c : cases) {
    port.set_text(c.field, c.typed);
    dispatch_command(app, c.field, NOTIFY_CHANGE);
    EXPECT_EQ(port.get_text(c.other), c.shown) << c.typed;
  }
  EXPECT_EQ(take_log(), "");

  // Enter in the offset field traces from the address it converted to; in the address field too.
  port.set_text(IDC_FILE_OFFSET, "400");
  dispatch_command(app, IDC_FILE_OFFSET, NOTIFY_CHANGE);
  dispatch_command(app, IDC_FILE_OFFSET, NOTIFY_RETURN);
  EXPECT_NE(take_log().find("Trace complete."), std::string::npos);
  EXPECT_EQ(app.session.workspace().disasm.line_count(), 45u);
  port.set_text(IDC_VIRTUAL_ADDRESS, "");
  dispatch_command(app, IDC_VIRTUAL_ADDRESS, NOTIFY_RETURN);
  EXPECT_EQ(take_log(), "You must enter a startaddress for the trace first.\n");
  // Enter in the Identifier field starts the trace too (here without a start address).
  dispatch_command(app, IDC_IDENTIFIER, NOTIFY_RETURN);
  EXPECT_EQ(take_log(), "You must enter a startaddress for the trace first.\n");
  // Enter anywhere else starts nothing.
  for (int id : {IDC_ARRAY_COUNT, IDC_INPUT_FILE}) dispatch_command(app, id, NOTIFY_RETURN);
  EXPECT_EQ(take_log(), "");
}

// ---------------------------------------------------------------------------------------------
// Refusals of Start trace, Save to .asm, the endpoints and Save project

TEST_F(Dialog, StartTraceRefusesAndChangesNothing) {
  open_fixture_bytes(three_site_pe());
  const struct {
    const char* text;
    const char* log;
  } cases[] = {
      {"", "You must enter a startaddress for the trace first.\n"},
      {"12G", "'12G' is an invalid hexadecimal value.\n"},
      {"123456789", "'123456789' is an invalid hexadecimal value.\n"},
      {"Invalid", "'Invalid' is an invalid hexadecimal value.\n"},
      {"12345678", "12345678 could not be mapped in this file.\n"},
      {"400000", "00400000 could not be mapped in this file.\n"},  // the headers: in no section
  };
  for (const auto& c : cases) {
    trace_from(c.text);
    EXPECT_EQ(take_log(), c.log) << c.text;
    EXPECT_EQ(app.session.workspace().disasm.line_count(), 0u) << c.text;
    EXPECT_EQ(port.get_text(IDC_FILE_VIEW), "");
  }
}

TEST_F(Dialog, RawStartIsReadFromTheFileOffsetFieldAndMustLieInTheFile) {
  std::vector<std::uint8_t> bytes = nops(16);
  bytes.push_back(0xC3);
  open(dir.write("raw.bin", bytes), true);
  ASSERT_TRUE(app.session.loaded());
  ASSERT_FALSE(app.session.is_pe());
  take_log();

  port.set_text(IDC_FILE_OFFSET, "11");
  port.set_text(IDC_VIRTUAL_ADDRESS, "0");
  dispatch_command(app, IDC_START_TRACE, 0);
  EXPECT_EQ(take_log(), "00000011 could not be mapped in this file.\n");

  port.set_text(IDC_FILE_OFFSET, "");
  dispatch_command(app, IDC_START_TRACE, 0);
  EXPECT_EQ(take_log(), "You must enter a startaddress for the trace first.\n");

  port.set_text(IDC_FILE_OFFSET, "E");
  dispatch_command(app, IDC_START_TRACE, 0);
  EXPECT_EQ(take_log(),
            "Starting trace..\nTrace complete.\nRestructuring internal disassembly-list.\n"
            "Preparing disassembly.\nDone!\n");
  EXPECT_EQ(app.session.workspace().disasm.line_count(), 3u);
  // Fewer than 17 rows: every one with its line end.
  EXPECT_EQ(port.get_text(IDC_FILE_VIEW),
            "\tNOP                \r\n\tNOP                \r\n\tRETN               \r\n");
}

TEST_F(Dialog, PeTraceLogsItsStepsWithTheReferenceCount) {
  open_fixture_bytes(three_site_pe());
  trace_from("401000");
  EXPECT_EQ(take_log(),
            "Starting trace..\nTrace complete. Found 02h datareferences.\n"
            "Restructuring internal disassembly-list.\nInserting imported functionnames.\n"
            "Preparing disassembly.\nBinding data-references to disassembly.\n"
            "Displaying found data-references.\nDone!\n");
  EXPECT_EQ(port.list_items(IDC_DATAREF_LIST), (std::vector<std::string>{"00402000", "00402010"}));

  // A trace that finds no reference logs the count 00 and neither binding nor display line.
  open_fixture_bytes(one_section_pe());
  trace_from("4011FF");
  EXPECT_EQ(take_log(),
            "Starting trace..\nTrace complete. Found 00h datareferences.\n"
            "Restructuring internal disassembly-list.\nInserting imported functionnames.\n"
            "Preparing disassembly.\nDone!\n");
}

TEST_F(Dialog, SaveToAsmNeedsAnInputAndADisassemblyAndAsksAboutUnprocessedReferences) {
  take_log();
  dispatch_command(app, IDC_SAVE_ASM, 0);
  EXPECT_EQ(take_log(), "How about opening a file first?\n");

  open_fixture_bytes(three_site_pe());
  dispatch_command(app, IDC_SAVE_ASM, 0);
  EXPECT_EQ(take_log(), "No disassembly found, perform a trace first.\n");
  EXPECT_TRUE(port.questions.empty());
  EXPECT_TRUE(port.save_dialogs.empty());

  trace_from("401000");
  take_log();
  // Two references unprocessed: the question; No stops before the file chooser.
  port.answers = {false};
  dispatch_command(app, IDC_SAVE_ASM, 0);
  ASSERT_EQ(port.questions.size(), 1u);
  EXPECT_EQ(port.questions[0],
            "You have nonprocessed datarefereneces. These will not be included in the saved "
            "assembly.\nDo you want to save now?");
  EXPECT_TRUE(port.save_dialogs.empty());

  // Yes: the chooser for an .ASM file; a cancel writes nothing.
  port.answers = {true};
  dispatch_command(app, IDC_SAVE_ASM, 0);
  ASSERT_EQ(port.save_dialogs.size(), 1u);
  EXPECT_EQ(port.save_dialogs[0].title, "Select a filename to save to:");
  EXPECT_EQ(port.save_dialogs[0].default_extension, "asm");
  EXPECT_TRUE(port.save_dialogs[0].confirm_overwrite);

  // Every reference processed: no question.
  dispatch_command(app, IDC_PROCESS, 0);
  port.questions.clear();
  const std::string out = dir.path("out.asm");
  port.save_file_answers = {out};
  dispatch_command(app, IDC_SAVE_ASM, 0);
  EXPECT_TRUE(port.questions.empty());
  EXPECT_NE(TempDir::read(out).find(".CODE"), std::string::npos);
}

TEST_F(Dialog, SaveProjectNeedsAnInput) {
  take_log();
  dispatch_command(app, IDC_SAVE_PROJECT, 0);
  EXPECT_EQ(take_log(), "Nothing to save!\n");
  EXPECT_TRUE(port.save_dialogs.empty());
  open_fixture_bytes(three_site_pe());
  dispatch_command(app, IDC_SAVE_PROJECT, 0);  // cancelled chooser: nothing written, nothing said
  ASSERT_EQ(port.save_dialogs.size(), 1u);
  EXPECT_EQ(port.save_dialogs[0].default_extension, "qov");
  EXPECT_EQ(take_log(), "");
}

// ---------------------------------------------------------------------------------------------
// Opening, resetting and the enabling they leave

TEST_F(Dialog, StartFieldsAreDisabledAtStartAndFollowOpenFailureAndReset) {
  for (int id : kInitiallyDisabled) EXPECT_FALSE(port.is_enabled(id)) << id;
  EXPECT_EQ(port.get_text(IDC_ARRAY_COUNT), "1");

  const std::string exe = testing::fixture_path("calls.exe");
  open(exe);
  ASSERT_TRUE(app.session.loaded());
  EXPECT_TRUE(app.session.is_pe());
  EXPECT_EQ(port.get_text(IDC_INPUT_FILE), exe);
  for (int id : {IDC_FILE_OFFSET, IDC_VIRTUAL_ADDRESS, IDC_IDENTIFIER}) EXPECT_TRUE(port.is_enabled(id)) << id;
  const auto& spec = port.open_dialogs.at(0);
  EXPECT_EQ(spec.title, "Select file to open:");
  EXPECT_EQ(spec.filters.at(0), (std::pair<std::string, std::string>{"Executeable, DLL & Projects", "*.exe;*.dll;*.qov"}));
  EXPECT_EQ(spec.filters.at(1), (std::pair<std::string, std::string>{"All files", "*.*"}));
  EXPECT_EQ(spec.default_extension, "exe");
  EXPECT_TRUE(spec.must_exist);

  // Something in every field and list the reset empties.
  port.set_text(IDC_FILE_OFFSET, "400");
  port.set_text(IDC_VIRTUAL_ADDRESS, "401000");
  port.set_text(IDC_IDENTIFIER, "routine");
  port.set_text(IDC_DATA_DUMP, "dump");
  port.endpoint_answers = {std::string("401000")};
  dispatch_command(app, IDC_ADD_ENDPOINT, 0);
  ASSERT_EQ(port.list_count(IDC_ENDPOINTS), 1);
  take_log();

  port.answers = {true};
  dispatch_command(app, IDC_DISCARD, 0);
  EXPECT_EQ(take_log(), "Freeing all allocated memory & resetting database.\n");
  EXPECT_FALSE(app.session.loaded());
  EXPECT_FALSE(app.session.is_pe());
  EXPECT_TRUE(app.input_path.empty());
  for (int id : {IDC_FILE_OFFSET, IDC_VIRTUAL_ADDRESS, IDC_IDENTIFIER}) {
    EXPECT_FALSE(port.is_enabled(id)) << id;
    EXPECT_EQ(port.get_text(id), "") << id;
  }
  EXPECT_EQ(port.get_text(IDC_INPUT_FILE), "");
  EXPECT_EQ(port.get_text(IDC_DATA_DUMP), "");
  EXPECT_EQ(port.list_count(IDC_ENDPOINTS), 0);
  EXPECT_EQ(port.list_count(IDC_DATAREF_LIST), 0);

  // A raw file: Fileoffset and Identifier, not Virtual address.
  open(dir.write("notes.txt", std::vector<std::uint8_t>(100, 'x')), true);
  ASSERT_TRUE(app.session.loaded());
  EXPECT_FALSE(app.session.is_pe());
  EXPECT_TRUE(port.is_enabled(IDC_FILE_OFFSET));
  EXPECT_TRUE(port.is_enabled(IDC_IDENTIFIER));
  EXPECT_FALSE(port.is_enabled(IDC_VIRTUAL_ADDRESS));
  take_log();

  // A failed open after a loaded one: the reset ran, the start fields are disabled.
  port.answers = {true};
  open(dir.path("missing.exe"));
  EXPECT_FALSE(app.session.loaded());
  EXPECT_FALSE(port.is_enabled(IDC_FILE_OFFSET));
  EXPECT_FALSE(port.is_enabled(IDC_VIRTUAL_ADDRESS));
  EXPECT_EQ(take_log(), "Freeing all allocated memory & resetting database.\nUnable to open file.\n");
}

TEST_F(Dialog, RawQuestionAnsweredNoAbortsAndKeepsTheChosenName) {
  const std::string path = dir.write("notes.txt", std::vector<std::uint8_t>(100, 'x'));
  open(path, false);
  EXPECT_FALSE(app.session.loaded());
  EXPECT_EQ(port.get_text(IDC_INPUT_FILE), path);
  EXPECT_FALSE(port.is_enabled(IDC_FILE_OFFSET));
  EXPECT_FALSE(port.is_enabled(IDC_VIRTUAL_ADDRESS));
  ASSERT_EQ(port.questions.size(), 1u);
  EXPECT_EQ(port.questions[0],
            "File has no PE-header. Do you wish to continue using raw offsets only and no "
            "data-references?");
  const std::string log = take_log();
  EXPECT_NE(log.find("Aborted by user.\n"), std::string::npos) << log;
}

TEST_F(Dialog, BrowseAndDiscardWithBothAnswers) {
  // Browse with nothing loaded and a cancelled chooser: no question, nothing logged.
  take_log();
  dispatch_command(app, IDC_BROWSE, 0);
  EXPECT_TRUE(port.questions.empty());
  EXPECT_EQ(port.open_dialogs.size(), 1u);
  EXPECT_EQ(take_log(), "");

  // Discard with nothing loaded still asks; Yes logs nothing.
  port.answers = {true};
  dispatch_command(app, IDC_DISCARD, 0);
  ASSERT_EQ(port.questions.size(), 1u);
  EXPECT_EQ(port.questions[0], "Do you really want to discard the database?");
  EXPECT_EQ(take_log(), "");

  open_fixture_bytes(three_site_pe());
  trace_from("401000");
  take_log();
  const std::size_t lines = app.session.workspace().disasm.line_count();
  port.questions.clear();
  port.open_dialogs.clear();

  // Browse with an input and a cancelled chooser: no question, nothing changes.
  const std::string input = port.get_text(IDC_INPUT_FILE);
  port.answers = {true};
  dispatch_command(app, IDC_BROWSE, 0);
  EXPECT_TRUE(port.questions.empty());
  EXPECT_EQ(port.open_dialogs.size(), 1u);
  EXPECT_TRUE(app.session.loaded());
  EXPECT_EQ(app.session.workspace().disasm.line_count(), lines);
  EXPECT_EQ(port.get_text(IDC_INPUT_FILE), input);
  EXPECT_EQ(take_log(), "");

  // Browse with an input, a chosen file and No: nothing changes.
  const std::string other = dir.write("other.exe", one_section_pe());
  port.open_file_answers = {other};
  port.answers = {false};
  dispatch_command(app, IDC_BROWSE, 0);
  EXPECT_EQ(port.questions.size(), 1u);
  EXPECT_EQ(port.open_dialogs.size(), 2u);
  EXPECT_TRUE(app.session.loaded());
  EXPECT_EQ(app.session.workspace().disasm.line_count(), lines);
  EXPECT_EQ(port.get_text(IDC_INPUT_FILE), input);

  // Discard answered No: nothing changes.
  port.answers = {false};
  dispatch_command(app, IDC_DISCARD, 0);
  EXPECT_TRUE(app.session.loaded());
  EXPECT_EQ(app.session.workspace().disasm.line_count(), lines);
  EXPECT_EQ(take_log(), "");

  // Browse, a chosen file, then Yes: discarded, and the chosen file opened.
  port.open_file_answers = {other};
  port.answers = {true};
  dispatch_command(app, IDC_BROWSE, 0);
  EXPECT_EQ(port.open_dialogs.size(), 3u);
  EXPECT_EQ(port.questions.size(), 3u);  // after the two answered No
  EXPECT_TRUE(app.session.loaded());
  EXPECT_EQ(app.session.workspace().disasm.line_count(), 0u);
  EXPECT_EQ(port.get_text(IDC_INPUT_FILE), other);
  EXPECT_EQ(take_log().rfind("Freeing all allocated memory & resetting database.\n", 0), 0u);
}

TEST_F(Dialog, ChoosingTheLoadedFileAgainReopensItAfterTheDiscard) {
  const std::string path = dir.write("input.exe", three_site_pe());
  open(path);
  ASSERT_TRUE(app.session.loaded());
  take_log();
  // The discard empties the remembered path before the name is compared, so the file loads anew.
  open(path);
  EXPECT_TRUE(app.session.loaded());
  EXPECT_NE(take_log().find("Reading 02h sections from file.\n"), std::string::npos);
}

TEST_F(Dialog, AFileGivenByNameOpensAsBrowseOpensIt) {
  const std::string path = dir.write("input.exe", three_site_pe());
  open(path);
  const std::string browse_log = take_log();
  const std::string browse_field = port.get_text(IDC_INPUT_FILE);
  ASSERT_TRUE(app.session.loaded());

  // The same file by name, on a second dialog: the same log, field and enabling, no chooser.
  testing::Dialog named;
  open_chosen_file(named.app, path);
  EXPECT_TRUE(named.app.session.loaded());
  EXPECT_TRUE(named.port.open_dialogs.empty());
  EXPECT_TRUE(named.port.questions.empty());
  std::string named_log;
  for (char c : named.port.get_text(IDC_LOG)) {
    if (c != '\r') named_log += c;
  }
  EXPECT_EQ(named_log, browse_log);
  EXPECT_EQ(named.port.get_text(IDC_INPUT_FILE), browse_field);
  for (int id : {IDC_FILE_OFFSET, IDC_VIRTUAL_ADDRESS, IDC_IDENTIFIER}) {
    EXPECT_EQ(named.port.is_enabled(id), port.is_enabled(id)) << id;
  }

  // With an input loaded: the Discard question first; No keeps the traced work.
  trace_from("401000");
  take_log();
  const std::size_t lines = app.session.workspace().disasm.line_count();
  const std::string other = dir.write("other.exe", one_section_pe());
  port.answers = {false};
  open_chosen_file(app, other);
  ASSERT_EQ(port.questions.size(), 1u);
  EXPECT_EQ(port.questions[0], "Do you really want to discard the database?");
  EXPECT_EQ(app.session.workspace().disasm.line_count(), lines);
  EXPECT_EQ(port.get_text(IDC_INPUT_FILE), browse_field);
  EXPECT_EQ(take_log(), "");

  // An empty name asks nothing and changes nothing.
  open_chosen_file(app, "");
  EXPECT_EQ(port.questions.size(), 1u);
  EXPECT_TRUE(app.session.loaded());
  EXPECT_EQ(port.get_text(IDC_INPUT_FILE), browse_field);

  // Yes: discarded, the named file opened.
  port.answers = {true};
  open_chosen_file(app, other);
  EXPECT_EQ(port.questions.size(), 2u);
  EXPECT_EQ(app.session.workspace().disasm.line_count(), 0u);
  EXPECT_EQ(port.get_text(IDC_INPUT_FILE), other);
  EXPECT_EQ(take_log().rfind("Freeing all allocated memory & resetting database.\n", 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// The data-reference panel

struct Panel : Dialog {
  void SetUp() override {
    Dialog::SetUp();
    open_fixture_bytes(three_site_pe());
    trace_from("401000");
    take_log();
  }

  /// Every choice control: checked and enabled.
  struct State {
    std::vector<int> checked;
    std::vector<int> enabled;
  };
  State state() {
    State s;
    for (int id : {IDC_IGNORE, IDC_PROCESS_AS, IDC_CODE, IDC_DATA, IDC_STRING, IDC_BYTE, IDC_WORD,
                   IDC_DWORD, IDC_ARRAY}) {
      if (port.is_checked(id)) s.checked.push_back(id);
    }
    for (int id : {IDC_IGNORE, IDC_PROCESS_AS, IDC_CODE, IDC_DATA, IDC_STRING, IDC_BYTE, IDC_WORD,
                   IDC_DWORD, IDC_ARRAY, IDC_ARRAY_COUNT}) {
      if (port.is_enabled(id)) s.enabled.push_back(id);
    }
    return s;
  }
  void uncheck_all() {
    for (int id : {IDC_IGNORE, IDC_PROCESS_AS, IDC_CODE, IDC_DATA, IDC_STRING, IDC_BYTE, IDC_WORD,
                   IDC_DWORD, IDC_ARRAY}) {
      port.set_checked(id, false);
    }
  }
};

TEST_F(Panel, FlagsShowAsChecksAndEnabling) {
  const std::vector<int> all_enabled = {IDC_IGNORE, IDC_PROCESS_AS, IDC_CODE,  IDC_DATA,
                                        IDC_STRING, IDC_BYTE,       IDC_WORD,  IDC_DWORD,
                                        IDC_ARRAY,  IDC_ARRAY_COUNT};
  const struct {
    const char* name;
    std::uint32_t flags;
    std::vector<int> checked_before;
    std::vector<int> checked;
    std::vector<int> enabled;
    const char* count;
  } cases[] = {
      // Ignore: the other buttons keep their states.
      {"ignore", DataRefIgnore, {IDC_PROCESS_AS, IDC_CODE, IDC_STRING},
       {IDC_IGNORE, IDC_CODE, IDC_STRING}, {IDC_IGNORE, IDC_PROCESS_AS}, "1"},
      // Code: the data buttons keep theirs.
      {"code", DataRefCode, {IDC_IGNORE, IDC_DATA, IDC_WORD},
       {IDC_PROCESS_AS, IDC_CODE, IDC_WORD},
       {IDC_IGNORE, IDC_PROCESS_AS, IDC_CODE, IDC_DATA}, "1"},
      {"byte array of 20h", DataRefByte | DataRefArray | (0x20u << 16), {IDC_IGNORE, IDC_CODE, IDC_DWORD},
       {IDC_PROCESS_AS, IDC_DATA, IDC_BYTE, IDC_ARRAY}, all_enabled, "20"},
      // No array: the count field keeps its text and is disabled.
      {"dword", DataRefDword, {IDC_ARRAY, IDC_STRING}, {IDC_PROCESS_AS, IDC_DATA, IDC_DWORD},
       {IDC_IGNORE, IDC_PROCESS_AS, IDC_CODE, IDC_DATA, IDC_STRING, IDC_BYTE, IDC_WORD, IDC_DWORD,
        IDC_ARRAY},
       "1"},
      {"string", DataRefString, {}, {IDC_PROCESS_AS, IDC_DATA, IDC_STRING},
       {IDC_IGNORE, IDC_PROCESS_AS, IDC_CODE, IDC_DATA, IDC_STRING, IDC_BYTE, IDC_WORD, IDC_DWORD,
        IDC_ARRAY},
       "1"},
      {"word array of FFFFh", DataRefWord | DataRefArray | 0xFFFF0000u, {}, {IDC_PROCESS_AS, IDC_DATA, IDC_WORD, IDC_ARRAY},
       all_enabled, "FFFF"},
  };
  for (const auto& c : cases) {
    port.set_text(IDC_ARRAY_COUNT, "1");
    uncheck_all();
    for (int id : c.checked_before) port.set_checked(id, true);
    app.session.set_choice(0x402000, DataChoice::from_flags(c.flags));
    select_ref("00402000");
    const State s = state();
    EXPECT_EQ(s.checked, c.checked) << c.name;
    EXPECT_EQ(s.enabled, c.enabled) << c.name;
    EXPECT_EQ(port.get_text(IDC_ARRAY_COUNT), c.count) << c.name;
  }
  EXPECT_EQ(take_log(), "");
}

TEST_F(Panel, NothingSelectedOrAnItemWithoutRecordDisablesEveryChoice) {
  select_ref("00402000");
  port.set_checked(IDC_STRING, true);
  port.list_select(IDC_DATAREF_LIST, -1);
  dispatch_command(app, IDC_DATAREF_LIST, NOTIFY_SELCHANGE);
  EXPECT_TRUE(state().enabled.empty());
  EXPECT_TRUE(port.is_checked(IDC_STRING));  // checks stay as they were
  EXPECT_EQ(take_log(), "");

  port.list_add(IDC_DATAREF_LIST, "00402008");
  select_ref("00402008");
  EXPECT_TRUE(state().enabled.empty());
  EXPECT_EQ(take_log(), "Couldn't find element.\n");
}

TEST_F(Panel, ClicksStoreTheChoiceAtOnce) {
  select_ref("00402000");
  // Ignore stores 0x1 even with Code and String checked; the refresh keeps them checked.
  port.set_checked(IDC_CODE, true);
  port.set_checked(IDC_STRING, true);
  click(IDC_IGNORE);
  EXPECT_EQ(ref(0x402000).flags, DataRefIgnore);
  EXPECT_TRUE(port.is_checked(IDC_IGNORE));
  EXPECT_TRUE(port.is_checked(IDC_CODE));
  EXPECT_TRUE(port.is_checked(IDC_STRING));
  EXPECT_EQ(state().enabled, (std::vector<int>{IDC_IGNORE, IDC_PROCESS_AS}));

  // Process as with Code checked: code.
  click(IDC_PROCESS_AS);
  EXPECT_EQ(ref(0x402000).flags, DataRefCode);
  click(IDC_DATA);
  EXPECT_EQ(ref(0x402000).flags, DataRefString);
  click(IDC_WORD);
  EXPECT_EQ(ref(0x402000).flags, DataRefWord);

  // A count the user gave is stored; any other text is refused with one log line, the stored
  // choice stays as it was and the field keeps the text for the user to mend.
  const struct {
    const char* count;
    std::uint32_t stored;  ///< the count stored afterwards
    const char* log;
  } counts[] = {
      {"20", 0x20, ""},
      {"", 0x20, "'' is not an array count: enter 1 to FFFF.\n"},
      {"0", 0x20, "'0' is not an array count: enter 1 to FFFF.\n"},
      {"1", 1, ""},
      {"10000", 1, "'10000' is not an array count: enter 1 to FFFF.\n"},
      {"1FFFF", 1, "'1FFFF' is not an array count: enter 1 to FFFF.\n"},
      {"FFFF", 0xFFFF, ""},
      {"G", 0xFFFF, "'G' is an invalid hexadecimal value.\n"},
      {"ZZ", 0xFFFF, "'ZZ' is an invalid hexadecimal value.\n"},
      {"123456789", 0xFFFF, "'123456789' is an invalid hexadecimal value.\n"},
  };
  for (const auto& c : counts) {
    port.set_checked(IDC_ARRAY, true);
    port.set_text(IDC_ARRAY_COUNT, c.count);
    dispatch_command(app, IDC_ARRAY_COUNT, NOTIFY_KILLFOCUS);
    EXPECT_EQ(ref(0x402000).flags, DataRefWord | DataRefArray | (c.stored << 16)) << c.count;
    EXPECT_EQ(take_log(), c.log) << c.count;
    EXPECT_EQ(port.get_text(IDC_ARRAY_COUNT), c.count);
  }
  // A click with a refused count in the field stores nothing either: Byte stays unstored.
  port.set_text(IDC_ARRAY_COUNT, "0");
  click(IDC_BYTE);
  EXPECT_EQ(ref(0x402000).flags, DataRefWord | DataRefArray | 0xFFFF0000u);
  EXPECT_EQ(take_log(), "'0' is not an array count: enter 1 to FFFF.\n");
  EXPECT_EQ(port.get_text(IDC_ARRAY_COUNT), "0");
  EXPECT_TRUE(port.is_checked(IDC_WORD));
  port.set_text(IDC_ARRAY_COUNT, "FFFF");

  // The check box toggles and stores; unchecked, no array and no count.
  click(IDC_ARRAY);
  EXPECT_EQ(ref(0x402000).flags, DataRefWord);
  EXPECT_FALSE(port.is_enabled(IDC_ARRAY_COUNT));
}

// Selecting a reference says what its first guess was and why, whatever its choice is now.
TEST_F(Panel, SelectingAReferenceLogsItsFirstGuess) {
  port.clear_log();
  select_ref("00402000");
  app.session.set_choice(0x402000, DataChoice::single(DataKind::Byte));
  select_ref("00402000");
  const std::string log = port.get_text(IDC_LOG);
  const std::string line = "First guess for 00402000: String (string scan).\r\n";
  EXPECT_EQ(log, line + line);
}

TEST_F(Panel, TheListNamesEachReferencesChoice) {
  const struct {
    std::uint32_t flags;
    const char* text;
  } cases[] = {
      {DataRefIgnore, "Ignore"},
      {DataRefIgnore | DataRefCode, "Ignore"},  // Ignore wins, as in the panel
      {DataRefCode, "Code"},
      {DataRefString, "String"},
      {DataRefByte, "Byte"},
      {DataRefWord, "Word"},
      {DataRefDword, "Dword"},
      {DataRefByte | DataRefArray | (0x20u << 16), "Byte[20]"},
      {DataRefDword | DataRefArray | 0xFFFF0000u, "Dword[FFFF]"},
  };
  for (const auto& c : cases) {
    app.session.set_choice(0x402000, DataChoice::from_flags(c.flags));
    EXPECT_EQ(data_ref_choice_text(app, "00402000"), c.text) << std::hex << c.flags;
  }
  // A click changes what the list names at once; the other reference keeps its own.
  select_ref("00402010");
  const std::string before = data_ref_choice_text(app, "00402010");
  EXPECT_FALSE(before.empty());
  click(IDC_IGNORE);
  EXPECT_EQ(data_ref_choice_text(app, "00402010"), "Ignore");
  EXPECT_EQ(data_ref_choice_text(app, "00402000"), "Dword[FFFF]");
  // Items without a reference name nothing.
  for (const char* item : {"00402008", "", "Invalid"}) EXPECT_EQ(data_ref_choice_text(app, item), "") << item;
  EXPECT_EQ(take_log(), "");
}

TEST_F(Panel, DoubleClicksStepThroughTheSitesAndWrap) {
  const DataRef& r = ref(0x402000);
  ASSERT_EQ(r.sites.size(), 3u);
  // The first site's line is the listing's first row: it shows from the top.
  const std::uint32_t rows[] = {0, static_cast<std::uint32_t>(r.sites[1].row),
                                static_cast<std::uint32_t>(r.sites[2].row)};
  EXPECT_EQ(r.sites[0].row, -1);
  EXPECT_EQ(rows[1], 20u);
  EXPECT_EQ(rows[2], 41u);

  select_ref("00402000");
  EXPECT_EQ(app.view.view_top_row, rows[0]);
  const std::uint32_t expected[] = {rows[1], rows[2], rows[0], rows[1]};
  for (std::uint32_t top : expected) {
    dispatch_command(app, IDC_DATAREF_LIST, NOTIFY_DBLCLK);
    EXPECT_EQ(app.view.view_top_row, top);
    EXPECT_EQ(port.scroll_position, top);
  }
  EXPECT_EQ(take_log(), "");
}

TEST_F(Panel, DumpShowsNineRowsFromTheReference) {
  select_ref("00402000");
  const std::string dump = port.get_text(IDC_DATA_DUMP);
  EXPECT_EQ(dump.substr(0, 78),
            "00402000: 48 65 6C 6C 6F 00 00 00 00 00 00 00 00 00 00 00   Hello...........\r\n");
  EXPECT_EQ(dump.size(), 9u * 78u);
}

// ---------------------------------------------------------------------------------------------
// The start fields and the endpoints

TEST_F(Dialog, StartFieldsConvertBetweenOffsetAndAddress) {
  open_fixture_bytes(one_section_pe());
  const struct {
    int field;
    const char* typed;
    int other;
    const char* shown;
  } cases[] = {
      {IDC_FILE_OFFSET, "400", IDC_VIRTUAL_ADDRESS, "401000"},
      {IDC_FILE_OFFSET, "600", IDC_VIRTUAL_ADDRESS, "401200"},
      {IDC_FILE_OFFSET, "601", IDC_VIRTUAL_ADDRESS, "Invalid"},
      {IDC_FILE_OFFSET, "3FF", IDC_VIRTUAL_ADDRESS, "Invalid"},
      {IDC_FILE_OFFSET, "4FF", IDC_VIRTUAL_ADDRESS, "4010FF"},
      {IDC_VIRTUAL_ADDRESS, "401000", IDC_FILE_OFFSET, "400"},
      {IDC_VIRTUAL_ADDRESS, "401200", IDC_FILE_OFFSET, "600"},
      {IDC_VIRTUAL_ADDRESS, "401201", IDC_FILE_OFFSET, "Invalid"},
      {IDC_VIRTUAL_ADDRESS, "0", IDC_FILE_OFFSET, "Invalid"},
      // Not hex, or empty: the other field stays as it is.
      {IDC_FILE_OFFSET, "xyz", IDC_VIRTUAL_ADDRESS, "unchanged"},
      {IDC_FILE_OFFSET, "", IDC_VIRTUAL_ADDRESS, "unchanged"},
      {IDC_VIRTUAL_ADDRESS, "123456789", IDC_FILE_OFFSET, "unchanged"},
  };
  for (const auto& c : cases) {
    port.set_text(c.other, "unchanged");
    type_and_leave(c.field, c.typed);
    EXPECT_EQ(port.get_text(c.other), c.shown) << c.typed;
  }
  EXPECT_EQ(take_log(), "");

  // A start the field shows as Invalid is refused by Start trace.
  type_and_leave(IDC_FILE_OFFSET, "601");
  dispatch_command(app, IDC_START_TRACE, 0);
  EXPECT_EQ(take_log(), "'Invalid' is an invalid hexadecimal value.\n");
}

TEST_F(Dialog, RawInputConvertsNothing) {
  open(dir.write("raw.bin", std::vector<std::uint8_t>(0x1000, 0x90)), true);
  ASSERT_TRUE(app.session.loaded());
  port.set_text(IDC_VIRTUAL_ADDRESS, "kept");
  type_and_leave(IDC_FILE_OFFSET, "400");
  EXPECT_EQ(port.get_text(IDC_VIRTUAL_ADDRESS), "kept");
  port.set_text(IDC_FILE_OFFSET, "kept");
  type_and_leave(IDC_VIRTUAL_ADDRESS, "401000");
  EXPECT_EQ(port.get_text(IDC_FILE_OFFSET), "kept");
}

TEST_F(Dialog, EndpointsAreAddedOnceWhenTheyMapAndARefusedEntryIsAskedAgain) {
  open_fixture_bytes(one_section_pe());
  using Answer = std::optional<std::string>;
  const struct {
    std::vector<Answer> answers;           // one per prompt the command opens
    std::vector<std::string> prompts;      // the text each prompt opened with
    const char* log;
    std::vector<std::string> items;        // the list afterwards
    int selection;
  } cases[] = {
      {{std::string("401000")}, {""}, "", {"00401000"}, -1},
      // Refused entries come back in the prompt; cancelling it then adds nothing.
      {{std::string("12345678"), std::nullopt}, {"", "12345678"},
       "12345678 could not be mapped in this file.\n", {"00401000"}, -1},
      {{std::string("xyz"), std::string("4011FF")}, {"", "xyz"},
       "'xyz' is an invalid hexadecimal value.\n", {"00401000", "004011FF"}, -1},
      // OK on an empty field and Cancel add nothing and say nothing.
      {{std::string("")}, {""}, "", {"00401000", "004011FF"}, -1},
      {{std::nullopt}, {""}, "", {"00401000", "004011FF"}, -1},
      // An endpoint already listed is selected, not added again.
      {{std::string("401000")}, {""}, "00401000 is an endpoint already.\n", {"00401000", "004011FF"}, 0},
      {{std::string("4011ff")}, {""}, "004011FF is an endpoint already.\n", {"00401000", "004011FF"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers.front().value_or("(cancel)"));
    port.endpoint_answers.assign(c.answers.begin(), c.answers.end());
    port.endpoint_prompts.clear();
    port.list_select(IDC_ENDPOINTS, -1);
    dispatch_command(app, IDC_ADD_ENDPOINT, 0);
    EXPECT_TRUE(port.endpoint_answers.empty());
    EXPECT_EQ(port.endpoint_prompts, c.prompts);
    EXPECT_EQ(take_log(), c.log);
    EXPECT_EQ(port.list_items(IDC_ENDPOINTS), c.items);
    EXPECT_EQ(port.list_selection(IDC_ENDPOINTS), c.selection);
  }

  port.list_select(IDC_ENDPOINTS, 1);
  dispatch_command(app, IDC_DELETE_ENDPOINT, 0);
  EXPECT_EQ(port.list_items(IDC_ENDPOINTS), (std::vector<std::string>{"00401000"}));
  port.list_select(IDC_ENDPOINTS, -1);
  dispatch_command(app, IDC_DELETE_ENDPOINT, 0);
  EXPECT_EQ(take_log(), "Select the item to delete first.\n");
}

// A raw file's endpoints are its offsets, 0 among them; an offset past the file's end is no
// place a trace can reach (nor one a project can store) and is refused as unmapped.
TEST_F(Dialog, RawEndpointsAreFileOffsetsAndZeroIsOne) {
  open(dir.write("raw.bin", std::vector<std::uint8_t>(0x10, 0x90)), true);
  ASSERT_TRUE(app.session.loaded());
  take_log();
  const struct {
    const char* typed;
    const char* log;
  } cases[] = {
      {"0", ""},
      {"F", ""},
      {"10", "00000010 could not be mapped in this file.\n"},
      {"12345678", "12345678 could not be mapped in this file.\n"},
  };
  for (const auto& c : cases) {
    port.endpoint_answers = {std::string(c.typed)};
    dispatch_command(app, IDC_ADD_ENDPOINT, 0);
    EXPECT_EQ(take_log(), c.log) << c.typed;
  }
  EXPECT_EQ(port.list_items(IDC_ENDPOINTS), (std::vector<std::string>{"00000000", "0000000F"}));
}

TEST_F(Dialog, EndpointsStopTheTrace) {
  open_fixture_bytes(three_site_pe());
  port.endpoint_answers = {std::string("401019")};  // the second MOV
  dispatch_command(app, IDC_ADD_ENDPOINT, 0);
  trace_from("401000");
  EXPECT_EQ(app.session.workspace().disasm.line_count(), 21u);
  EXPECT_EQ(port.list_items(IDC_DATAREF_LIST), (std::vector<std::string>{"00402000"}));
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST_F(Dialog, WelcomeAndAboutTexts) {
  dialog_start(app);
  EXPECT_EQ(port.get_text(IDC_LOG),
            "Welcome to Orlex Zentrik v0.03\r\n\r\n"
            "Due to a request, this version is released. It mainly contains disassembly bugfixes, but\r\n"
            "is also about 10 kb smaller due to optimization of the startup-code.\r\n\r\n");
  dispatch_command(app, IDC_ABOUT, 0);
  const std::string about = port.get_text(IDC_LOG);
  EXPECT_EQ(about.rfind("Orlex Zentrik v0.03", 0), 0u);
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    std::size_t begin = 0;
    for (std::size_t end; (end = about.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
      out.push_back(about.substr(begin, end - begin));
    }
    EXPECT_EQ(begin, about.size());  // every line ends in CR LF
    return out;
  }();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "This is a program for ripping algorithms out of programs.");
  EXPECT_EQ(lines[2].rfind("Orlex Zentrik v0.03", 0), 0u);
  EXPECT_EQ(lines[3], "");
  // The version, the licence and the libraries with their versions, no web address.
  EXPECT_EQ(lines[4], std::string("Version ") + ZENTRIK_VERSION + ".");
  EXPECT_EQ(lines[5].rfind("Licence: ", 0), 0u);
  EXPECT_EQ(lines[6].rfind("Built with GNU libstdc++ ", 0), 0u) << lines[6];
  EXPECT_EQ(about.find("http"), std::string::npos);
  // A front end names its own libraries after the C++ library.
  app.libraries = {"Qt 6.4.2"};
  dispatch_command(app, IDC_ABOUT, 0);
  EXPECT_NE(port.get_text(IDC_LOG).find(", Qt 6.4.2.\r\n"), std::string::npos);
}

/// The address of the line whose block holds the pane's top row.
std::uint32_t top_line_address(AppState& app) {
  const Workspace& ws = app.session.workspace();
  for (const RowMapEntry& e : app.session.rows().entries) {
    if (app.view.view_top_row >= e.first_row && app.view.view_top_row < e.end_row) {
      return ws.position_to_va(ws.disasm.line(e.line).address);
    }
  }
  return 0;
}

TEST_F(Panel, ProcessingKeepsTheTopLineAtTheTop) {
  scroll_file_view(app, SB_THUMBPOSITION, 10);
  ASSERT_EQ(app.view.view_top_row, 10u);
  const std::uint32_t top = top_line_address(app);
  ASSERT_NE(top, 0u);
  const std::string first_row = port.get_text(IDC_FILE_VIEW).substr(0, 12);
  dispatch_command(app, IDC_PROCESS, 0);
  EXPECT_NE(take_log().find("Done.\n"), std::string::npos);
  EXPECT_EQ(top_line_address(app), top);
  EXPECT_EQ(app.view.view_top_row, 10u);
  EXPECT_EQ(port.get_text(IDC_FILE_VIEW).substr(0, 12), first_row);
  EXPECT_EQ(port.scroll_position, 10);

  // Nothing left to process: the view stays as it is.
  scroll_file_view(app, SB_THUMBPOSITION, 5);
  dispatch_command(app, IDC_PROCESS, 0);
  EXPECT_EQ(app.view.view_top_row, 5u);
}

TEST_F(Dialog, ClosingAsksWhileWorkIsUnsaved) {
  // Nothing loaded, or loaded without work: no question.
  EXPECT_TRUE(dialog_may_close(app));
  open_fixture_bytes(three_site_pe());
  EXPECT_TRUE(dialog_may_close(app));
  EXPECT_TRUE(port.questions.empty());

  // A trace not saved asks as Discard does; No keeps the dialog, Yes lets it close.
  trace_from("401000");
  port.answers = {false, true};
  EXPECT_FALSE(dialog_may_close(app));
  EXPECT_TRUE(dialog_may_close(app));
  ASSERT_EQ(port.questions.size(), 2u);
  EXPECT_EQ(port.questions[0], "Do you really want to discard the database?");
  EXPECT_TRUE(app.session.loaded());

  // Every change to what a project keeps is work to lose; only Save project keeps it.
  const auto save_project = [&] {
    port.save_file_answers = {dir.path("work.qov")};
    dispatch_command(app, IDC_SAVE_PROJECT, 0);
  };
  const auto add_endpoint = [&](const char* address) {
    port.endpoint_answers = {std::string(address)};
    dispatch_command(app, IDC_ADD_ENDPOINT, 0);
  };
  const auto type_identifier = [&](const char* text) {
    port.set_text(IDC_IDENTIFIER, text);
    dispatch_command(app, IDC_IDENTIFIER, NOTIFY_CHANGE);
  };
  const struct {
    const char* step;
    std::function<void()> act;
    bool unsaved;
  } steps[] = {
      {"trace", [] {}, true},
      {"save to .asm keeps none of the choices",
       [&] {
         port.answers = {true};
         port.save_file_answers = {dir.path("out.asm")};
         dispatch_command(app, IDC_SAVE_ASM, 0);
       },
       true},
      {"cancelled project save", [&] { dispatch_command(app, IDC_SAVE_PROJECT, 0); }, true},
      {"failed project save",
       [&] {
         port.save_file_answers = {dir.path("no-folder/work.qov")};
         dispatch_command(app, IDC_SAVE_PROJECT, 0);
       },
       true},
      {"project save", save_project, false},
      {"a choice",
       [&] {
         select_ref("00402000");
         click(IDC_BYTE);
       },
       true},
      {"saved", save_project, false},
      {"the same choice clicked again", [&] { click(IDC_BYTE); }, false},
      {"an endpoint added", [&] { add_endpoint("401019"); }, true},
      {"saved", save_project, false},
      {"an endpoint listed already", [&] { add_endpoint("401019"); }, false},
      {"an endpoint deleted",
       [&] {
         port.list_select(IDC_ENDPOINTS, 0);
         dispatch_command(app, IDC_DELETE_ENDPOINT, 0);
       },
       true},
      {"saved", save_project, false},
      {"an identifier typed", [&] { type_identifier("reads"); }, true},
      {"saved", save_project, false},
      {"the identifier as it was", [&] { type_identifier("reads"); }, false},
      {"a trace that finds nothing new", [&] { trace_from("401000"); }, false},
      {"processing", [&] { dispatch_command(app, IDC_PROCESS, 0); }, true},
      {"discarded", [&] {
         port.answers = {true};
         dispatch_command(app, IDC_DISCARD, 0);
       },
       false},
      {"a project opened",
       [&] {
         port.open_file_answers = {dir.path("work.qov")};
         dispatch_command(app, IDC_BROWSE, 0);
         ASSERT_TRUE(app.session.loaded());
       },
       false},
      {"and traced elsewhere", [&] { trace_from("40102F"); }, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    step.act();
    EXPECT_EQ(app.session.unsaved(), step.unsaved);
    port.questions.clear();
    port.answers = {false};
    EXPECT_EQ(dialog_may_close(app), !step.unsaved);
    EXPECT_EQ(port.questions.size(), step.unsaved ? 1u : 0u);
  }
}

TEST_F(Dialog, CloseResetsTheDatabase) {
  open_fixture_bytes(three_site_pe());
  trace_from("401000");
  take_log();
  dialog_close(app);
  EXPECT_FALSE(app.session.loaded());
  EXPECT_FALSE(app.session.workspace().input.loaded());
  EXPECT_EQ(app.session.workspace().disasm.line_count(), 0u);
  EXPECT_EQ(take_log(), "Freeing all allocated memory & resetting database.\n");
  EXPECT_TRUE(port.questions.empty());
}

// The dialog follows switch tables as the command line does by default: tracing a switch
// traces its cases and logs the table.
TEST(DialogSwitch, StartTraceFollowsTheSwitchTable) {
  const auto function = testing::symbol_address("switch_o2.exe", "dense_switch");
  ASSERT_TRUE(function);
  testing::Dialog d;
  ASSERT_TRUE(d.open(testing::fixture_path("switch_o2.exe")));
  d.trace_from(*function);
  ASSERT_EQ(d.ws().jump_tables.tables().size(), 1u);
  const JumpTable& table = d.ws().jump_tables.tables()[0];
  EXPECT_EQ(table.targets.size(), 8u);
  for (Position target : table.targets) EXPECT_TRUE(d.ws().disasm.is_traced(target));
  EXPECT_NE(d.log().find(string_format("Jump table at %08X: 8h entries.",
                                       d.ws().position_to_va(table.table))),
            std::string::npos);
}

}  // namespace
}  // namespace zentrik

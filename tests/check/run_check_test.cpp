// Checks through the session on the fixtures: how runs end (a return, the cap, each kind of fault,
// an unknown import), the calls of imported functions stepped over, reads and writes past what the
// rip carries, code run outside the listing and how it was reached, the calling conventions, and
// adopting the evidence (also across saving and reopening a project).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "check/adoption.h"
#include "check/carried_spans.h"
#include "support/engine.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

using testing::Engine;
using testing::TempDir;

std::uint32_t sym(const char* exe, const char* name) {
  const std::optional<std::uint32_t> va = testing::symbol_address(exe, name);
  EXPECT_TRUE(va.has_value()) << name << " in " << exe;
  return va.value_or(0);
}

/// Processes as the first guesses have it until no new reference appears (rip --auto).
void process_all(Session& s) {
  std::vector<std::uint32_t> before;
  for (std::vector<std::uint32_t> now = s.unprocessed_refs(); !now.empty() && now != before;
       now = s.unprocessed_refs()) {
    before = now;
    s.process();
  }
}

/// `exe` opened and traced from `symbol` (after `endpoints`), processed unless `process` is false.
void rip(Engine& e, const char* exe, const char* symbol, bool process = true,
         std::vector<std::uint32_t> endpoints = {}) {
  ASSERT_TRUE(e.open(testing::fixture_path(exe))) << exe;
  e.session.set_endpoints(endpoints);
  ASSERT_TRUE(e.trace(sym(exe, symbol)));
  if (process) process_all(e.session);
}

CheckRequest request(std::uint32_t start, std::vector<const char*> arguments,
                     CallConvention convention = CallConvention::Cdecl) {
  CheckRequest q;
  q.start = start;
  q.convention = convention;
  for (const char* text : arguments) {
    std::string error;
    std::optional<CheckArgument> a = parse_check_argument(text, error);
    EXPECT_TRUE(a.has_value()) << error;
    if (a) q.arguments.push_back(std::move(*a));
  }
  return q;
}

CheckReport check(Engine& e, const CheckRequest& q) {
  CheckReport report;
  const Status status = e.session.check(q, report);
  EXPECT_TRUE(status) << status.message;
  return report;
}

/// The first data reference of `ws` first guessed `kind`.
std::uint32_t first_guessed(const Workspace& ws, std::uint32_t kind) {
  for (const DataRef& ref : ws.data_refs.refs()) {
    if ((ref.guess & kind) != 0) return ref.va;
  }
  ADD_FAILURE() << "no reference guessed " << kind;
  return 0;
}

#define REQUIRE_FIXTURE(exe)                                                               \
  if (!std::filesystem::exists(testing::fixture_path(exe))) GTEST_SKIP() << exe << " was not built"

TEST(CheckRuns, EndAsTheRoutineDoes) {
  REQUIRE_FIXTURE("checks.exe");
  REQUIRE_FIXTURE("ordinals.exe");
  const std::uint32_t spin = sym("checks.exe", "spin");
  const std::uint32_t read_at = sym("checks.exe", "read_at");
  const std::uint32_t call_out = sym("checks.exe", "call_out");
  const std::uint32_t swap_fields = sym("ordinals.exe", "swap_fields");
  struct Row {
    const char* exe;
    const char* symbol;
    std::vector<const char*> arguments;
    CheckEnd ended;
    std::optional<FaultKind> fault;
    std::uint32_t address;  ///< the fault's address (0: not compared)
    std::uint32_t from;     ///< the instruction that ends the run lies in [from, to)
    std::uint32_t to;
    const char* unknown_import = "";
  };
  const std::vector<Row> rows = {
      {"checks.exe", "greet", {"buf:40", "str:guest"}, CheckEnd::Return, {}, 0, 0, 0xFFFFFFFF},
      // A routine that loops for ever stops at the cap.
      {"checks.exe", "spin", {"buf:4"}, CheckEnd::Cap, {}, 0, spin, read_at},
      {"checks.exe", "read_at", {"int:0"}, CheckEnd::Fault, FaultKind::ReadUnmapped, 0, read_at,
       read_at + 7},
      {"checks.exe", "read_at", {"int:7FFE0000"}, CheckEnd::Fault, FaultKind::ReadUnmapped,
       0x7FFE0000, read_at, read_at + 7},
      // A write over the code of another routine of the listing.
      {"checks.exe", "patch_self", {}, CheckEnd::Fault, FaultKind::SelfModifying, spin, spin,
       call_out},
      {"checks.exe", "call_out", {"int:12345678"}, CheckEnd::Fault, FaultKind::FetchOutside,
       0x12345678, call_out, call_out + 11},
      // Imports the table does not know: another DLL's, and one by ordinal.
      {"checks.exe", "ask_helper", {"int:7"}, CheckEnd::Import, {}, 0,
       sym("checks.exe", "ask_helper"), spin, "helper_answer"},
      {"ordinals.exe", "swap_fields", {"buf:10"}, CheckEnd::Import, {}, 0, swap_fields,
       swap_fields + 0x40, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.symbol);
    Engine e;
    rip(e, row.exe, "main");
    CheckRequest q = request(sym(row.exe, row.symbol), row.arguments);
    q.instruction_cap = 0x1000;
    const CheckReport r = check(e, q);
    EXPECT_EQ(r.ended, row.ended) << check_end_name(r.ended);
    EXPECT_EQ(r.fault.has_value(), row.fault.has_value());
    if (r.fault && row.fault) {
      EXPECT_EQ(r.fault->kind, *row.fault) << describe_fault(*r.fault);
      if (row.address != 0) {
        EXPECT_EQ(r.fault->address, row.address) << describe_fault(*r.fault);
      }
      EXPECT_EQ(r.stopped_at, r.fault->instruction);
    }
    if (row.ended != CheckEnd::Return) {
      EXPECT_GE(r.stopped_at, row.from);
      EXPECT_LT(r.stopped_at, row.to);
      EXPECT_TRUE(r.lacking());
    }
    if (row.ended == CheckEnd::Cap) {
      EXPECT_EQ(r.instructions, 0x1000u);
    }
    if (row.ended == CheckEnd::Import) {
      EXPECT_EQ(r.unknown_import, row.unknown_import);
      EXPECT_NE(r.unknown_import_slot, 0u);
    }
  }
}

// Memory of the call's own (its arguments, its stack) is never run: a jump into a buffer of code
// bytes faults there.
TEST(CheckRuns, NeverRunsTheArguments) {
  REQUIRE_FIXTURE("checks.exe");
  Engine e;
  rip(e, "checks.exe", "call_out");
  // MOV EAX,1 / RET
  const CheckReport r = check(e, request(sym("checks.exe", "call_out"), {"hex:B801000000C3"}));
  ASSERT_EQ(r.ended, CheckEnd::Fault);
  ASSERT_TRUE(r.fault.has_value());
  EXPECT_EQ(r.fault->kind, FaultKind::FetchOutside);
  EXPECT_FALSE(e.ws().addresses.section_of(r.fault->address).has_value());
}

TEST(CheckRuns, StepOverImportsAndRecordTheirStrings) {
  REQUIRE_FIXTURE("checks.exe");
  Engine e;
  rip(e, "checks.exe", "main");
  CheckRequest q = request(sym("checks.exe", "greet"), {"buf:40", "str:guest"});
  q.import_results = {{"lstrlenA", 5}};
  const CheckReport r = check(e, q);
  ASSERT_EQ(r.ended, CheckEnd::Return);
  // lstrlenA removed its argument itself (stdcall): the routine returned as a cdecl one does.
  EXPECT_EQ(r.result.stack_removed, 0);
  ASSERT_EQ(r.imports.size(), 2u);
  const ImportCall& length = r.imports[0];
  EXPECT_EQ(length.name, "lstrlenA");
  ASSERT_EQ(length.arguments.size(), 1u);
  EXPECT_EQ(length.arguments[0].text, "guest");
  EXPECT_EQ(length.result, 5u);
  const ImportCall& print = r.imports[1];
  EXPECT_EQ(print.name, "wsprintfA");
  ASSERT_GE(print.arguments.size(), 4u);
  EXPECT_FALSE(print.arguments[0].text.has_value()) << "the empty output buffer";
  EXPECT_EQ(print.arguments[1].text, "Hello, %s (%d)");
  EXPECT_EQ(print.arguments[2].text, "guest");
  EXPECT_EQ(print.arguments[3].value, 5u) << "lstrlenA's chosen result";
  EXPECT_EQ(print.result, 0u);
  EXPECT_EQ(r.result.eax, 0u) << "wsprintfA returned 0";
  for (const ImportCall& call : r.imports) {
    const std::optional<Position> at = e.ws().va_to_position(call.site);
    ASSERT_TRUE(at.has_value());
    EXPECT_NE(e.ws().disasm.line_starting_at(*at), kNoLine) << "the call is a line of the listing";
  }
  // Nothing of the real functions ran: the output buffer is as it was; the name is unchanged.
  ASSERT_EQ(r.result.buffers.size(), 2u);
  EXPECT_EQ(r.result.buffers[0], std::vector<std::uint8_t>(0x40, 0));
  EXPECT_EQ(r.result.buffers[1], (std::vector<std::uint8_t>{'g', 'u', 'e', 's', 't', 0}));
  EXPECT_FALSE(r.lacking());

  const CheckReport wide = check(e, request(sym("checks.exe", "wide_length"), {"wstr:hi"}));
  ASSERT_EQ(wide.imports.size(), 1u);
  EXPECT_EQ(wide.imports[0].name, "lstrlenW");
  ASSERT_EQ(wide.imports[0].arguments.size(), 1u);
  EXPECT_EQ(wide.imports[0].arguments[0].text, "hi");
  EXPECT_TRUE(wide.imports[0].arguments[0].wide);
}

// The bundled weights table chosen as one dword (its first guess before sizes came from the code):
// the run reads the seven dwords after it, and adopting makes it the eight it is.
TEST(CheckRuns, ReportATableReadPastItsItemAndAdoptItsExtent) {
  REQUIRE_FIXTURE("datarefs.exe");
  Engine e;
  rip(e, "datarefs.exe", "rip_target", false);
  const std::uint32_t weights = first_guessed(e.ws(), DataRefDword);
  ASSERT_TRUE(e.session.set_choice(weights, DataChoice::single(DataKind::Dword)));
  process_all(e.session);
  const CheckRequest q = request(sym("datarefs.exe", "rip_target"), {"int:1"});
  const CheckReport r = check(e, q);
  ASSERT_EQ(r.ended, CheckEnd::Return);
  EXPECT_TRUE(r.untraced.empty());
  EXPECT_TRUE(r.outside_writes.empty());
  ASSERT_EQ(r.outside_reads.size(), 1u);
  const OutsideAccess& a = r.outside_reads[0];
  EXPECT_EQ(a.address, weights + 4);
  EXPECT_EQ(a.size, 0x1Cu);
  EXPECT_EQ(a.reference, weights);
  EXPECT_EQ(a.item_size, 4u);
  EXPECT_EQ(a.past_item, 0x1Cu);
  const std::optional<Position> site = e.ws().va_to_position(a.site);
  ASSERT_TRUE(site.has_value());
  const LineId line = e.ws().disasm.line_starting_at(*site);
  ASSERT_NE(line, kNoLine);
  const LineText text = e.ws().disasm.text(line);
  EXPECT_NE(text.view().find("IMUL"), std::string::npos);

  Session::Adopted adopted;
  ASSERT_TRUE(e.session.adopt({r}, adopted));
  EXPECT_TRUE(adopted.traced.empty());
  ASSERT_EQ(adopted.choices.size(), 1u);
  EXPECT_EQ(adopted.choices[0].reference, weights);
  EXPECT_EQ(adopted.choices[0].flags, DataRefDword | DataRefArray | (8u << 16));
  EXPECT_EQ(e.session.find_ref(weights)->flags, DataRefDword | DataRefArray | (8u << 16) | DataRefDone);
  EXPECT_NE(e.take_log().find("Reference " + testing::hex8(weights) + " is now Dword[8]"),
            std::string::npos);
  EXPECT_FALSE(check(e, q).lacking());
}

// A global buffer chosen a single dword is written far past it; adopting widens it, and the
// project keeps the new choice.
TEST(CheckRuns, AdoptWritesPastAGlobalAndKeepItInTheProject) {
  REQUIRE_FIXTURE("checks.exe");
  TempDir dir;
  const std::string project = dir.path("fill.qov");
  const std::uint32_t start = sym("checks.exe", "fill_global");
  const CheckRequest q = request(start, {"int:100"});
  std::uint32_t global = 0;
  std::uint32_t adopted_flags = 0;
  {
    Engine e;
    rip(e, "checks.exe", "fill_global", false);
    ASSERT_EQ(e.ws().data_refs.count_data_refs(), 1u);
    ASSERT_TRUE(e.session.set_choice(e.ws().data_refs.refs()[0].va,
                                     DataChoice::single(DataKind::Dword)));
    process_all(e.session);
    const CheckReport r = check(e, q);
    ASSERT_EQ(r.ended, CheckEnd::Return);
    ASSERT_EQ(r.outside_writes.size(), 1u);
    const OutsideAccess& w = r.outside_writes[0];
    ASSERT_TRUE(w.reference.has_value());
    global = *w.reference;
    EXPECT_EQ(w.address, global + 4);
    EXPECT_EQ(w.size, 0xFCu);
    EXPECT_EQ(w.past_item, 0xFCu);
    ASSERT_EQ(r.outside_reads.size(), 1u) << "the last byte read back";
    EXPECT_EQ(r.outside_reads[0].address, global + 0xFF);

    Session::Adopted adopted;
    ASSERT_TRUE(e.session.adopt({r}, adopted));
    ASSERT_EQ(adopted.choices.size(), 1u);
    adopted_flags = adopted.choices[0].flags;
    EXPECT_EQ(adopted_flags, DataRefDword | DataRefArray | (0x40u << 16));
    EXPECT_TRUE(e.session.unsaved());
    ASSERT_TRUE(e.session.save_project(project, 0));
  }
  Engine reopened;
  ASSERT_TRUE(reopened.open(project));
  const DataRef* ref = reopened.session.find_ref(global);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->flags, adopted_flags | DataRefDone);
  EXPECT_FALSE(check(reopened, q).lacking());
}

// A switch whose table the trace guessed too short: the case run beyond it is untraced code,
// reached by the switch, and its entry a read past the table. Adopting widens the table to the
// entry read and traces the case.
TEST(CheckRuns, ShowTheCaseBeyondAGuessedTable) {
  REQUIRE_FIXTURE("check_layouts.exe");
  Engine e;
  rip(e, "check_layouts.exe", "short_table");
  ASSERT_EQ(e.ws().jump_tables.tables().size(), 1u);
  const JumpTable& table = e.ws().jump_tables.tables()[0];
  ASSERT_TRUE(table.bound_guessed);
  ASSERT_EQ(table.targets.size(), 2u);
  const std::uint32_t table_va = e.ws().position_to_va(table.table);
  const std::uint32_t site = e.ws().position_to_va(table.site);
  const std::uint32_t start = sym("check_layouts.exe", "short_table");

  EXPECT_FALSE(check(e, request(start, {"int:1"})).lacking());
  const CheckReport r = check(e, request(start, {"int:3"}));
  ASSERT_EQ(r.ended, CheckEnd::Return);
  EXPECT_EQ(r.result.eax, 13u);
  ASSERT_EQ(r.untraced.size(), 1u);
  EXPECT_EQ(r.untraced[0].address, sym("check_layouts.exe", "st_case3"));
  EXPECT_EQ(r.untraced[0].site, site);
  EXPECT_EQ(r.untraced[0].by, ReachedBy::JumpTable);
  EXPECT_EQ(r.untraced[0].times, 1u);
  ASSERT_EQ(r.outside_reads.size(), 1u);
  EXPECT_EQ(r.outside_reads[0].address, table_va + 12);
  EXPECT_EQ(r.outside_reads[0].reference, table_va);
  EXPECT_EQ(r.outside_reads[0].item_size, 8u);
  ASSERT_EQ(r.indirect.size(), 1u);
  EXPECT_EQ(r.indirect[0].site, site);
  EXPECT_FALSE(r.indirect[0].call);

  const AdoptionPlan plan = plan_adoption(e.ws(), {r});
  EXPECT_EQ(plan.trace_from, std::vector<std::uint32_t>{sym("check_layouts.exe", "st_case3")});
  EXPECT_TRUE(plan.choices.empty()) << "a switch table is widened as a table";
  ASSERT_EQ(plan.tables.size(), 1u);
  EXPECT_EQ(plan.tables[0].site, site);
  EXPECT_EQ(plan.tables[0].entries, 4u);
  Session::Adopted adopted;
  ASSERT_TRUE(e.session.adopt({r}, adopted));
  EXPECT_EQ(adopted.traced, plan.trace_from);
  ASSERT_EQ(adopted.tables.size(), 1u);
  ASSERT_EQ(e.ws().jump_tables.tables().size(), 1u);
  EXPECT_EQ(e.ws().jump_tables.tables()[0].targets.size(), 4u);
  EXPECT_FALSE(e.ws().jump_tables.tables()[0].bound_guessed);
  EXPECT_EQ(e.session.find_ref(table_va)->flags, DataRefDword | DataRefArray | 4u << 16 | DataRefDone);
  EXPECT_FALSE(check(e, request(start, {"int:3"})).lacking());
  // The start line stayed where it was.
  const Workspace& ws = e.ws();
  EXPECT_EQ(ws.position_to_va(ws.disasm.line(ws.disasm.trace_start_line).address), start);
}

TEST(CheckRuns, NameHowUntracedCodeWasReached) {
  REQUIRE_FIXTURE("datarefs.exe");
  REQUIRE_FIXTURE("check_layouts.exe");
  {
    SCOPED_TRACE("a function only a pointer reaches, its reference not processed");
    Engine e;
    rip(e, "datarefs.exe", "rip_target", false);
    const CheckReport r = check(e, request(sym("datarefs.exe", "rip_target"), {"int:1"}));
    ASSERT_EQ(r.untraced.size(), 1u);
    EXPECT_EQ(r.untraced[0].address, sym("datarefs.exe", "scramble"));
    EXPECT_EQ(r.untraced[0].by, ReachedBy::IndirectCall);
    EXPECT_GT(r.untraced_instructions, 1u);
    ASSERT_EQ(r.indirect.size(), 1u);
    EXPECT_TRUE(r.indirect[0].call);
    EXPECT_EQ(r.indirect[0].target, r.untraced[0].address);
  }
  {
    SCOPED_TRACE("a trace stopped at an endpoint");
    Engine e;
    const std::uint32_t start = sym("check_layouts.exe", "short_table");
    rip(e, "check_layouts.exe", "short_table", true, {start + 4});
    const CheckReport r = check(e, request(start, {"int:1"}));
    ASSERT_FALSE(r.untraced.empty());
    EXPECT_EQ(r.untraced[0].address, start + 4);
    EXPECT_EQ(r.untraced[0].site, start);
    EXPECT_EQ(r.untraced[0].by, ReachedBy::FallThrough);
  }
  {
    SCOPED_TRACE("a start that no trace reached");
    Engine e;
    rip(e, "check_layouts.exe", "start");
    const std::uint32_t start = sym("check_layouts.exe", "st_case3");
    const CheckReport r = check(e, request(start, {}));
    ASSERT_FALSE(r.untraced.empty());
    EXPECT_EQ(r.untraced[0].address, start);
    EXPECT_EQ(r.untraced[0].by, ReachedBy::Start);
  }
}

/// A raw image of `code` whose single routine starts at offset 0, opened in `e`.
void open_code(Engine& e, const TempDir& dir, const std::vector<std::uint8_t>& code) {
  const std::string path = dir.write("code.bin", code);
  ASSERT_TRUE(e.open(path, true));
  ASSERT_TRUE(e.trace(0));
}

TEST(CheckRuns, PlaceTheArgumentsByConvention) {
  // EAX = ECX + EDX + [ESP+4] - [ESP+8]; RET 8
  const std::vector<std::uint8_t> code = {0x8D, 0x04, 0x11,        // LEA EAX,[ECX+EDX]
                                          0x03, 0x44, 0x24, 0x04,  // ADD EAX,[ESP+4]
                                          0x2B, 0x44, 0x24, 0x08,  // SUB EAX,[ESP+8]
                                          0xC2, 0x08, 0x00};       // RETN 8
  TempDir dir;
  Engine e;
  open_code(e, dir, code);
  constexpr std::uint32_t kEcx = 0x0C0C0C0C, kEdx = 0x0D0D0D0D;  // the values ECX and EDX start with
  struct Row {
    CallConvention convention;
    std::uint32_t eax;
  };
  for (const Row& row : {Row{CallConvention::Cdecl, kEcx + kEdx + 0x100 - 0x20},
                         Row{CallConvention::Stdcall, kEcx + kEdx + 0x100 - 0x20},
                         Row{CallConvention::Fastcall, 0x100 + 0x20 + 0x3 - 0x4},
                         Row{CallConvention::Thiscall, 0x100 + kEdx + 0x20 - 0x3}}) {
    SCOPED_TRACE(convention_name(row.convention));
    const CheckReport r = check(e, request(0, {"int:100", "int:20", "int:3", "int:4"}, row.convention));
    ASSERT_EQ(r.ended, CheckEnd::Return);
    EXPECT_EQ(r.result.eax, row.eax);
    EXPECT_EQ(r.result.stack_removed, 8);
  }
}

// What a hostile routine does ends the run with its reason: a jump into the image's header, an
// endless REP STOSB over the image, INT3, an invalid opcode, a privileged port access, SYSENTER,
// running bytes it wrote, and the far transfers through a register that would abort the emulator
// library if it translated them.
TEST(CheckRuns, HostileCodeStopsWithItsReason) {
  struct Row {
    const char* what;
    std::vector<std::uint8_t> code;
    CheckEnd ended;
    std::optional<FaultKind> fault;
  };
  const std::vector<Row> rows = {
      {"INT3", {0xCC}, CheckEnd::Fault, FaultKind::Interrupt},
      {"a division by zero", {0x31, 0xC9, 0xF7, 0xF1}, CheckEnd::Fault, FaultKind::Interrupt},
      {"UD2", {0x0F, 0x0B}, CheckEnd::Fault, FaultKind::InvalidInstruction},
      {"IN AL,DX", {0xEC}, CheckEnd::Fault, FaultKind::PortAccess},
      {"SYSENTER", {0x0F, 0x34}, CheckEnd::Fault, FaultKind::SystemCall},
      // MOV BYTE PTR [100h],C3 / MOV EAX,100h / JMP EAX: runs the byte it wrote.
      {"written code", {0xC6, 0x05, 0x00, 0x01, 0, 0, 0xC3, 0xB8, 0x00, 0x01, 0, 0, 0xFF, 0xE0},
       CheckEnd::Fault, FaultKind::RunsWritten},
      // A write over a line of the listing.
      {"a write over code", {0xC6, 0x05, 0x07, 0, 0, 0, 0x90, 0xC3}, CheckEnd::Fault,
       FaultKind::SelfModifying},
      // MOV EDI,1000h / MOV ECX,-1 / REP STOSB / RET: counted per byte, stopped by the cap.
      {"an endless REP STOSB",
       {0xBF, 0x00, 0x10, 0, 0, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0xF3, 0xAA, 0xC3}, CheckEnd::Cap, {}},
      // A far CALL or JMP through a register is #UD; the emulator must not even translate it.
      {"a far call through a register", {0x90, 0x66, 0xFF, 0xD8}, CheckEnd::Fault,
       FaultKind::InvalidInstruction},
      {"a far jump through a register", {0x2E, 0xFF, 0xEB}, CheckEnd::Fault,
       FaultKind::InvalidInstruction},
      // MOV WORD PTR [100h],0EBFFh / MOV EAX,100h / JMP EAX: such a jump, made by a write.
      {"a far jump through a register it wrote",
       {0x66, 0xC7, 0x05, 0x00, 0x01, 0, 0, 0xFF, 0xEB, 0xB8, 0x00, 0x01, 0, 0, 0xFF, 0xE0},
       CheckEnd::Fault, FaultKind::RunsWritten},
      // MOV WORD PTR [10h],9090h / MOV EAX,10h / JMP EAX over the far jump at 10h: the bytes it
      // runs are its own.
      {"a far jump through a register it overwrote",
       {0x66, 0xC7, 0x05, 0x10, 0, 0, 0, 0x90, 0x90, 0xB8, 0x10, 0, 0, 0, 0xFF, 0xE0, 0xFF, 0xE8},
       CheckEnd::Fault, FaultKind::RunsWritten},
      // MOV EAX,FS:[18h] / MOV EAX,[EAX+4] / RET: the thread block's stack base.
      {"the thread block", {0x64, 0xA1, 0x18, 0, 0, 0, 0x8B, 0x40, 0x04, 0xC3}, CheckEnd::Return, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::uint8_t> code = row.code;
    code.resize(0x4000, 0);
    TempDir dir;
    Engine e;
    open_code(e, dir, code);
    CheckRequest q = request(0, {});
    q.instruction_cap = 0x1000;
    const CheckReport r = check(e, q);
    EXPECT_EQ(r.ended, row.ended) << check_end_name(r.ended);
    ASSERT_EQ(r.fault.has_value(), row.fault.has_value());
    if (row.fault) {
      EXPECT_EQ(r.fault->kind, *row.fault) << describe_fault(*r.fault);
    }
    if (row.ended == CheckEnd::Return) {
      EXPECT_NE(r.result.eax, 0u) << "FS points at a thread block";
    }
  }
}

TEST(CheckRuns, RefuseWhatCannotRun) {
  Engine e;
  CheckReport report;
  EXPECT_EQ(e.session.check(request(0x401000, {}), report).kind, ErrorKind::NoInput);
  REQUIRE_FIXTURE("checks.exe");
  rip(e, "checks.exe", "greet");
  const Status unmapped = e.session.check(request(0x00100000, {}), report);
  EXPECT_EQ(unmapped.kind, ErrorKind::Unmapped);
  EXPECT_EQ(unmapped.message, "00100000 could not be mapped in this file.");
}

// The spans the rip carries: every traced line, a string with its NUL, an array's elements.
TEST(CarriedSpans, CoverLinesAndItemsOfProcessedReferences) {
  REQUIRE_FIXTURE("datarefs.exe");
  Engine e;
  rip(e, "datarefs.exe", "rip_target", false);
  const std::uint32_t weights = first_guessed(e.ws(), DataRefDword);
  const std::uint32_t banner = first_guessed(e.ws(), DataRefString);
  EXPECT_TRUE(e.session.set_choice(weights, *DataChoice::array(DataKind::Dword, 5)));
  std::vector<CarriedSpan> spans = carried_spans(e.ws());
  EXPECT_EQ(spans.size(), e.ws().disasm.line_count()) << "nothing is processed yet";
  process_all(e.session);
  spans = carried_spans(e.ws());
  EXPECT_TRUE(std::is_sorted(spans.begin(), spans.end(),
                             [](const CarriedSpan& a, const CarriedSpan& b) { return a.start < b.start; }));
  std::size_t lines = 0;
  for (const CarriedSpan& span : spans) {
    const std::uint32_t va = e.ws().position_to_va(span.start);
    if (!span.reference) {
      ++lines;
      EXPECT_NE(e.ws().disasm.line_starting_at(span.start), kNoLine);
      continue;
    }
    EXPECT_EQ(*span.reference, va);
    if (va == weights) {
      EXPECT_EQ(span.end - span.start, 20u);
    }
    if (va == banner) {
      EXPECT_EQ(span.end - span.start, sizeof "Zentrik data reference fixture");
    }
  }
  EXPECT_EQ(lines, e.ws().disasm.line_count());
  // An item never reaches past the image, and holds whole elements only.
  const Position last = e.ws().input.image_size - 6;
  EXPECT_EQ(item_size(e.ws(), last, DataRefDword | DataRefArray | (0x100u << 16)), 4u);
  EXPECT_EQ(item_size(e.ws(), last, DataRefIgnore), 0u);
}

}  // namespace
}  // namespace zentrik

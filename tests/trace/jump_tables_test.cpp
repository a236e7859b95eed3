// Switch tables: the forms of code in front of an indirect jump (decoded from bytes), and the
// switch functions of real fixtures traced case by case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/messages.h"
#include "decoder/decode_step.h"
#include "support/engine.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "database/jump_tables.h"

namespace zentrik {
namespace {

using testing::Engine;
using testing::fixture_path;
using testing::symbol_address;

/// The records of the instructions in `bytes`, decoded one after the other.
std::vector<DecodedInstruction> decode_all(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> padded = bytes;
  padded.resize(bytes.size() + 16, 0);
  const CodeBytes code{padded.data(), static_cast<std::uint32_t>(bytes.size())};
  std::vector<DecodedInstruction> records;
  DecoderState state;
  DiscardingBranchSink sink;
  char text[kLineTextSize];
  for (Position at = 0; at < bytes.size();) {
    at += decode_step(state, sink, code, at, text);
    records.push_back(state.instruction);
  }
  return records;
}

struct FormCase {
  const char* name;
  std::vector<std::uint8_t> bytes;  ///< ends with the indirect jump
  bool is_switch;
  std::uint32_t table = 0;
  std::optional<std::uint32_t> index;
  std::optional<std::uint32_t> entries;
};

const FormCase kForms[] = {
    // mingw -O2: mov eax,[esp+4] / cmp eax,7 / ja / jmp [eax*4+table]
    {"jmp_through_table", {0x8B, 0x44, 0x24, 0x04, 0x83, 0xF8, 0x07, 0x0F, 0x87, 0xD1, 0, 0, 0,
                           0xFF, 0x24, 0x85, 0x00, 0x20, 0x40, 0x00},
     true, 0x402000, std::nullopt, 8},
    // mingw -O0: cmp [ebp+8],7 / ja / mov eax,[ebp+8] / shl eax,2 / add eax,table / mov eax,[eax]
    // / jmp eax: the check is on the stack slot the index was loaded from
    {"shl_add_mov_jmp_reg", {0x83, 0x7D, 0x08, 0x07, 0x0F, 0x87, 0x8B, 0, 0, 0, 0x8B, 0x45, 0x08,
                             0xC1, 0xE0, 0x02, 0x05, 0x10, 0x30, 0x40, 0x00, 0x8B, 0x00, 0xFF, 0xE0},
     true, 0x403010, std::nullopt, 8},
    // mingw -O0: sub eax,20 / cmp eax,7 / ja / mov eax,[eax*4+table] / jmp eax
    {"mov_table_jmp_reg", {0x8B, 0x45, 0x08, 0x83, 0xE8, 0x14, 0x83, 0xF8, 0x07, 0x77, 0x3D,
                           0x8B, 0x04, 0x85, 0x20, 0x30, 0x40, 0x00, 0xFF, 0xE0},
     true, 0x403020, std::nullopt, 8},
    // mingw -O2 over a byte: cmp al,10 / ja / movzx eax,al / jmp [eax*4+table]
    {"byte_compare", {0x0F, 0xB6, 0x44, 0x24, 0x04, 0x83, 0xE8, 0x61, 0x3C, 0x0A, 0x77, 0x14,
                      0x0F, 0xB6, 0xC0, 0xFF, 0x24, 0x85, 0x40, 0x30, 0x40, 0x00},
     true, 0x403040, std::nullopt, 11},
    // two-level: cmp eax,9 / ja / movzx eax,byte [eax+index] / jmp [eax*4+table]
    {"two_level", {0x83, 0xF8, 0x09, 0x77, 0x1B, 0x0F, 0xB6, 0x80, 0x3C, 0x10, 0x40, 0x00,
                   0xFF, 0x24, 0x85, 0x2C, 0x10, 0x40, 0x00},
     true, 0x40102C, 0x40103C, 10},
    // cmp edx,4 / jae: four cases
    {"jae_check", {0x83, 0xFA, 0x04, 0x73, 0x10, 0xFF, 0x24, 0x95, 0x80, 0x10, 0x40, 0x00},
     true, 0x401080, std::nullopt, 4},
    // clang: the check on ECX, a load of another register between the check and the jump
    {"load_between", {0x83, 0xF9, 0x07, 0x77, 0x10, 0x8B, 0x44, 0x24, 0x08, 0xFF, 0x24, 0x8D,
                      0x00, 0x20, 0x40, 0x00},
     true, 0x402000, std::nullopt, 8},
    // and eax,3 / jmp [eax*4+table]: a table without a range check
    {"no_check", {0x83, 0xE0, 0x03, 0xFF, 0x24, 0x85, 0xB8, 0x10, 0x40, 0x00},
     true, 0x4010B8, std::nullopt, std::nullopt},
    // the check is on another register than the index
    {"check_elsewhere", {0x83, 0xF9, 0x07, 0x77, 0x10, 0xFF, 0x24, 0x85, 0x00, 0x20, 0x40, 0x00},
     true, 0x402000, std::nullopt, std::nullopt},
    // the index is changed after the check
    {"index_changed", {0x83, 0xF8, 0x07, 0x77, 0x10, 0x83, 0xC0, 0x05, 0xFF, 0x24, 0x85, 0x00,
                       0x20, 0x40, 0x00},
     true, 0x402000, std::nullopt, std::nullopt},
    // JB instead of JA: not a range check that lets 0..N through
    {"wrong_condition", {0x83, 0xF8, 0x07, 0x72, 0x10, 0xFF, 0x24, 0x85, 0x00, 0x20, 0x40, 0x00},
     true, 0x402000, std::nullopt, std::nullopt},
    // jmp [04020A0h]: an import thunk, not a table
    {"absolute_slot", {0xFF, 0x25, 0xA0, 0x20, 0x40, 0x00}, false, 0, std::nullopt, std::nullopt},
    // jmp [esp+4]: based, not indexed
    {"based", {0xFF, 0x64, 0x24, 0x04}, false, 0, std::nullopt, std::nullopt},
    // jmp [eax*8+table]: not a dword table
    {"scale_8", {0xFF, 0x24, 0xC5, 0x00, 0x20, 0x40, 0x00}, false, 0, std::nullopt, std::nullopt},
    // mov eax,[ebp+8] / jmp eax: a pointer from the stack, no table
    {"pointer_from_stack", {0x8B, 0x45, 0x08, 0xFF, 0xE0}, false, 0, std::nullopt, std::nullopt},
    // call through the table: not a jump
    {"call_through_table", {0xFF, 0x14, 0x85, 0x00, 0x20, 0x40, 0x00}, false, 0, std::nullopt, std::nullopt},
};

class JumpSiteForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(JumpSiteForms, RecognisesTheTableAndItsBound) {
  const FormCase& c = GetParam();
  const std::vector<DecodedInstruction> flow = decode_all(c.bytes);
  const std::optional<JumpSiteForm> form = match_jump_site(flow);
  ASSERT_EQ(form.has_value(), c.is_switch);
  if (!form) return;
  EXPECT_EQ(form->table_va, c.table);
  EXPECT_EQ(form->index_va, c.index);
  EXPECT_EQ(form->entry_count, c.entries);
}

INSTANTIATE_TEST_SUITE_P(Forms, JumpSiteForms, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JumpTableCases, TwoLevelCaseTargetsGoThroughTheIndex) {
  JumpTable t;
  t.targets = {100, 200, 300};
  t.index_table = 50;
  t.index = {2, 0, 0, 1};
  ASSERT_EQ(t.case_count(), 4u);
  EXPECT_EQ(t.case_target(0), 300u);
  EXPECT_EQ(t.case_target(1), 100u);
  EXPECT_EQ(t.case_target(3), 200u);
  JumpTable one;
  one.targets = {7, 8};
  ASSERT_EQ(one.case_count(), 2u);
  EXPECT_EQ(one.case_target(1), 8u);
}

// --- Real fixtures -------------------------------------------------------------------------------

/// One switch function of a fixture and what its table must hold.
struct SwitchCase {
  const char* exe;
  const char* function;
  std::uint32_t entries;        ///< dword table entries
  std::uint32_t distinct;       ///< different targets among them
  std::uint32_t index_entries;  ///< byte index entries, 0 for a one-level table
  bool guessed;
  std::vector<const char*> targets;  ///< when the fixture names them: the entries in order
};

const SwitchCase kSwitches[] = {
    {"switch_o0.exe", "dense_switch", 8, 8, 0, false, {}},
    {"switch_o0.exe", "offset_switch", 8, 7, 0, false, {}},
    {"switch_o0.exe", "char_switch", 11, 8, 0, false, {}},
    {"switch_o2.exe", "dense_switch", 8, 8, 0, false, {}},
    {"switch_o2.exe", "offset_switch", 8, 7, 0, false, {}},
    {"switch_o2.exe", "char_switch", 11, 8, 0, false, {}},
    {"switches.exe", "dense_switch", 8, 8, 0, false, {}},
    {"switches.exe", "offset_switch", 8, 7, 0, false, {}},
    {"switch_layouts.exe", "two_level", 4, 4, 10, false,
     {"tl_case0", "tl_case1", "tl_case2", "tl_default"}},
    {"switch_layouts.exe", "text_table", 4, 4, 0, false,
     {"tt_case0", "tt_case1", "tt_case2", "tt_case3"}},
    // Its index is masked to 0..3: the mask bounds the table.
    {"switch_layouts.exe", "unbounded", 4, 4, 0, false,
     {"ub_case0", "ub_case1", "ub_case2", "ub_case3"}},
    {"switch_layouts.exe", "unoptimised", 3, 3, 0, false, {"un_case0", "un_case1", "un_case2"}},
    {"switch_layouts.exe", "two_level_guessed", 3, 3, 8, true, {"tg_case0", "tg_case1", "tg_case2"}},
};

class SwitchFixtures : public ::testing::TestWithParam<SwitchCase> {};

/// The one table found by tracing the function alone.
const JumpTable* only_table(const Workspace& ws) {
  return ws.jump_tables.tables().size() == 1 ? &ws.jump_tables.tables()[0] : nullptr;
}

TEST_P(SwitchFixtures, EveryCaseIsTracedAndNoTableByteIs) {
  const SwitchCase& c = GetParam();
  const auto function = symbol_address(c.exe, c.function);
  if (std::string(c.exe) == "switches.exe" || std::string(c.exe) == "switch_layouts.exe") {
    if (!function) GTEST_SKIP() << c.exe << " was not built (clang, llvm-ml-16 or lld-link missing)";
  }
  ASSERT_TRUE(function) << c.function;
  Engine e;
  ASSERT_TRUE(e.open(fixture_path(c.exe)));
  ASSERT_TRUE(e.trace(*function));
  const std::string log = e.take_log();
  const Workspace& ws = e.ws();

  const JumpTable* table = only_table(ws);
  ASSERT_NE(table, nullptr) << log;
  EXPECT_EQ(table->targets.size(), c.entries);
  EXPECT_EQ(std::set<Position>(table->targets.begin(), table->targets.end()).size(), c.distinct);
  EXPECT_EQ(table->index.size(), c.index_entries);
  EXPECT_EQ(table->index_table.has_value(), c.index_entries != 0);
  EXPECT_EQ(table->bound_guessed, c.guessed);
  EXPECT_EQ(ws.jump_table_at_site(table->site), table);

  // Every entry's target starts a traced line labelled from the table.
  for (Position target : table->targets) {
    const LineId line = ws.disasm.find_line_containing(target);
    ASSERT_NE(line, kNoLine) << std::hex << ws.position_to_va(target);
    EXPECT_EQ(ws.disasm.line(line).address, target);
    bool from_table = false;
    ws.disasm.for_each_ref(line, [&](const LabelRef& ref) {
      from_table = from_table || ref.referrer == table->table;
    });
    EXPECT_TRUE(from_table) << std::hex << ws.position_to_va(target);
  }
  for (std::size_t i = 0; i < c.targets.size(); ++i) {
    EXPECT_EQ(ws.position_to_va(table->targets[i]), symbol_address(c.exe, c.targets[i]))
        << c.targets[i];
  }
  // Neither table is traced as code, and both are processed arrays, never a code guess.
  for (Position p = table->table; p < table->table + 4 * table->targets.size(); ++p) {
    EXPECT_FALSE(ws.disasm.is_traced(p)) << std::hex << ws.position_to_va(p);
  }
  const DataRef* ref = ws.data_refs.find(ws.position_to_va(table->table));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->flags, DataRefDword | DataRefArray | DataRefDone | (c.entries << 16));
  EXPECT_EQ(ref->guess & DataRefCode, 0u);
  if (table->index_table) {
    for (Position p = *table->index_table; p < *table->index_table + table->index.size(); ++p) {
      EXPECT_FALSE(ws.disasm.is_traced(p));
    }
    const DataRef* index = ws.data_refs.find(ws.position_to_va(*table->index_table));
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->flags, DataRefByte | DataRefArray | DataRefDone | (c.index_entries << 16));
  }

  // Processing every reference with its first guess, as often as new ones appear, traces no
  // byte of the tables either.
  Engine processed;
  ASSERT_TRUE(processed.open(fixture_path(c.exe)));
  ASSERT_TRUE(processed.trace(*function));
  for (int run = 0; run < 8 && !processed.session.unprocessed_refs().empty(); ++run) {
    processed.session.process();
  }
  for (Position p = table->table; p < table->table + 4 * table->targets.size(); ++p) {
    EXPECT_FALSE(processed.ws().disasm.is_traced(p)) << std::hex << ws.position_to_va(p);
  }
  if (table->index_table) {
    for (Position p = *table->index_table; p < *table->index_table + table->index.size(); ++p) {
      EXPECT_FALSE(processed.ws().disasm.is_traced(p));
    }
  }

  // One log line for the table, saying whether its size was guessed.
  const std::string line = string_format(c.guessed ? msg::kJumpTableGuessed : msg::kJumpTable,
                                         ws.position_to_va(table->table), c.entries);
  EXPECT_NE(log.find(line), std::string::npos) << log;
}

TEST_P(SwitchFixtures, TurnedOffTheJumpEndsTheFlow) {
  const SwitchCase& c = GetParam();
  const auto function = symbol_address(c.exe, c.function);
  if (!function) GTEST_SKIP() << c.exe << " was not built";
  Engine e;
  e.session.set_trace_options({.jump_tables = false});
  ASSERT_TRUE(e.open(fixture_path(c.exe)));
  ASSERT_TRUE(e.trace(*function));
  EXPECT_TRUE(e.ws().jump_tables.empty());
  EXPECT_EQ(e.take_log().find("Jump table"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SwitchFixtures, ::testing::ValuesIn(kSwitches),
                         [](const auto& info) {
                           std::string exe = info.param.exe;
                           return exe.substr(0, exe.find('.')) + "_" + info.param.function;
                         });

// Without a range check the entries are taken as far as what else bounds the index: adjacent's
// index is masked to 0..1, so its table stops where neighbour's table, found first, begins.
TEST(SwitchFixtures, GuessedTableStopsAtAnotherReference) {
  const auto start = symbol_address("switch_layouts.exe", "start");
  if (!start) GTEST_SKIP() << "switch_layouts.exe was not built (llvm-ml-16 or lld-link missing)";
  Engine e;
  ASSERT_TRUE(e.open(fixture_path("switch_layouts.exe")));
  ASSERT_TRUE(e.trace(*start));
  const Workspace& ws = e.ws();
  const auto table_at = [&](const char* name) -> const JumpTable* {
    const auto va = symbol_address("switch_layouts.exe", name);
    const auto p = va ? ws.va_to_position(*va) : std::nullopt;
    return p ? ws.jump_tables.table_starting_at(*p) : nullptr;
  };
  const JumpTable* neighbour = table_at("nb_table");
  const JumpTable* adjacent = table_at("ad_table");
  ASSERT_NE(neighbour, nullptr);
  ASSERT_NE(adjacent, nullptr);
  EXPECT_FALSE(neighbour->bound_guessed);
  EXPECT_EQ(neighbour->targets.size(), 2u);
  EXPECT_FALSE(adjacent->bound_guessed);
  ASSERT_EQ(adjacent->targets.size(), 2u);
  EXPECT_EQ(ws.position_to_va(adjacent->targets[1]), symbol_address("switch_layouts.exe", "ad_case1"));
  EXPECT_EQ(ws.jump_tables.tables().size(), 6u);
}

// A trace that ran into a table before the jump through it was found decoded its bytes as
// instructions. Once the switch is traced no byte of the table stays traced: the lines over it
// are taken back with the references they made, the cases are traced and labelled from the
// table, and the listing is consistent (every label reference lies in its line).
TEST(SwitchFixtures, TableTracedAsCodeBeforeItsSwitchIsTakenBack) {
  const char* exe = "switch_layouts.exe";
  for (const auto& [function, table_name] :
       {std::pair{"text_table", "tt_table"}, std::pair{"two_level", "tl_table"}}) {
    SCOPED_TRACE(function);
    const auto function_va = symbol_address(exe, function);
    const auto table_va = symbol_address(exe, table_name);
    if (!function_va || !table_va) GTEST_SKIP() << exe << " was not built (llvm-ml-16 or lld-link missing)";
    Engine e;
    ASSERT_TRUE(e.open(fixture_path(exe)));
    const Workspace& ws = e.ws();
    ASSERT_TRUE(e.trace(*table_va));
    const Position table = *ws.va_to_position(*table_va);
    ASSERT_TRUE(ws.disasm.is_traced(table));
    e.take_log();

    ASSERT_TRUE(e.trace(*function_va));
    const std::string log = e.take_log();
    const JumpTable* t = ws.jump_tables.table_starting_at(table);
    ASSERT_NE(t, nullptr) << log;
    EXPECT_FALSE(t->bound_guessed);
    const Position table_end = table + static_cast<Position>(4 * t->targets.size());
    for (Position p = table; p < table_end; ++p) {
      EXPECT_FALSE(ws.disasm.is_traced(p)) << std::hex << ws.position_to_va(p);
    }
    if (t->index_table) {
      for (Position p = *t->index_table; p < *t->index_table + t->index.size(); ++p) {
        EXPECT_FALSE(ws.disasm.is_traced(p)) << std::hex << ws.position_to_va(p);
      }
    }
    for (Position target : t->targets) {
      const LineId line = ws.disasm.find_line_containing(target);
      ASSERT_NE(line, kNoLine) << std::hex << ws.position_to_va(target);
      EXPECT_EQ(ws.disasm.line(line).address, target);
      bool from_table = false;
      ws.disasm.for_each_ref(line, [&](const LabelRef& ref) {
        from_table = from_table || (ref.referrer == table && ref.kind == RefDataCode);
      });
      EXPECT_TRUE(from_table) << std::hex << ws.position_to_va(target);
    }
    ws.disasm.for_each_line([&](LineId id) {
      const DisasmLine& line = ws.disasm.line(id);
      ws.disasm.for_each_ref(id, [&](const LabelRef& ref) {
        EXPECT_TRUE(ref.target >= line.address && ref.target < line.address + line.length);
        if (ref.referrer >= table && ref.referrer < table_end) {
          EXPECT_TRUE(ref.referrer == table && ref.kind == RefDataCode)
              << "a reference made by a line over the table, to " << std::hex
              << ws.position_to_va(ref.target);
        }
      });
    });
    for (const DataRef& ref : ws.data_refs.refs()) {
      for (const DataRefSite& site : ref.sites) {
        if (site.position >= table && site.position < table_end) {
          EXPECT_NE(ref.flags & DataRefIgnore, 0u) << std::hex << ref.va;
        }
      }
    }
    EXPECT_NE(log.find(string_format(msg::kJumpTableWasTraced, *table_va, 0u).substr(0, 30)),
              std::string::npos)
        << log;
  }
}

// --- Projects ------------------------------------------------------------------------------------

std::string source_of(Session& session) {
  StringSink sink;
  session.write_source(sink);
  return sink.text;
}

// The same through processing: a routine loads the address of a switch's table, which is
// chosen as code, so processing traces the table. The switch traced afterwards takes those lines
// back; the reference becomes the table's dword array, and the source defines every label it
// names.
TEST(SwitchFixtures, TableProcessedAsCodeBeforeItsSwitchIsTakenBack) {
  const char* exe = "switch_layouts.exe";
  const auto pointer = symbol_address(exe, "table_pointer");
  const auto function = symbol_address(exe, "text_table");
  const auto table_va = symbol_address(exe, "tt_table");
  if (!pointer || !function || !table_va) GTEST_SKIP() << exe << " was not built";
  Engine e;
  ASSERT_TRUE(e.open(fixture_path(exe)));
  const Workspace& ws = e.ws();
  ASSERT_TRUE(e.trace(*pointer));
  ASSERT_NE(e.session.find_ref(*table_va), nullptr);
  ASSERT_TRUE(e.session.set_choice(*table_va, DataChoice::single(DataKind::Code)));
  ASSERT_TRUE(e.session.process());
  const Position table = *ws.va_to_position(*table_va);
  ASSERT_TRUE(ws.disasm.is_traced(table));

  ASSERT_TRUE(e.trace(*function));
  for (Position p = table; p < table + 16; ++p) {
    EXPECT_FALSE(ws.disasm.is_traced(p)) << std::hex << ws.position_to_va(p);
  }
  const DataRef* ref = e.session.find_ref(*table_va);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->flags, DataRefDword | DataRefArray | DataRefDone | (4u << 16));

  const std::string source = source_of(e.session);
  std::set<std::string> defined;
  std::set<std::string> named;
  std::istringstream rows(source);
  for (std::string row; std::getline(rows, row);) {
    if (row.starts_with("LOC_")) defined.insert(row.substr(0, 12));
    for (std::size_t at = row.find("LOC_", 1); at != std::string::npos; at = row.find("LOC_", at + 1)) {
      if (row.find(';') < at) break;  // a comment
      named.insert(row.substr(at, 12));
    }
  }
  for (const std::string& label : named) EXPECT_TRUE(defined.contains(label)) << label << "\n" << source;
  EXPECT_TRUE(named.contains("LOC_" + testing::hex8(*table_va))) << source;
}

// A reopened project has the same tables and writes the same source; the file has the newer
// version only because it holds tables.
TEST(JumpTableProjects, ReopenedProjectKeepsTheTables) {
  const auto start = symbol_address("switch_o2.exe", "main");
  ASSERT_TRUE(start);
  testing::TempDir dir;
  const std::string project = dir.path("switches.qov");
  Engine first;
  ASSERT_TRUE(first.open(fixture_path("switch_o2.exe")));
  ASSERT_TRUE(first.trace(*start));
  ASSERT_EQ(first.ws().jump_tables.tables().size(), 3u);
  ASSERT_TRUE(first.session.process());
  ASSERT_TRUE(first.session.save_project(project, 0));
  const std::string header = testing::TempDir::read(project).substr(4, 2);
  EXPECT_EQ(header, std::string("\x02\x02", 2));

  Engine second;
  ASSERT_TRUE(second.open(project));
  const auto& a = first.ws().jump_tables.tables();
  const auto& b = second.ws().jump_tables.tables();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].site, b[i].site);
    EXPECT_EQ(a[i].table, b[i].table);
    EXPECT_EQ(a[i].targets, b[i].targets);
    EXPECT_EQ(a[i].index_table, b[i].index_table);
    EXPECT_EQ(a[i].index, b[i].index);
    EXPECT_EQ(a[i].bound_guessed, b[i].bound_guessed);
  }
  EXPECT_EQ(source_of(second.session), source_of(first.session));
}

// Without tables the project is written as before: the old version, and no table block.
TEST(JumpTableProjects, ProjectWithoutTablesKeepsTheOldFormat) {
  const auto start = symbol_address("switch_o2.exe", "main");
  ASSERT_TRUE(start);
  testing::TempDir dir;
  Engine off;
  off.session.set_trace_options({.jump_tables = false});
  ASSERT_TRUE(off.open(fixture_path("switch_o2.exe")));
  ASSERT_TRUE(off.trace(*start));
  ASSERT_TRUE(off.ws().jump_tables.empty());
  const std::string project = dir.path("plain.qov");
  ASSERT_TRUE(off.session.save_project(project, 0));
  EXPECT_EQ(testing::TempDir::read(project).substr(4, 2), std::string("\x01\x02", 2));

  Engine reopened;
  ASSERT_TRUE(reopened.open(project));
  EXPECT_TRUE(reopened.ws().jump_tables.empty());
  EXPECT_EQ(source_of(reopened.session), source_of(off.session));
}

}  // namespace
}  // namespace zentrik

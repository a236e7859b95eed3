// The written source assembles, and assembles to the instructions it was lifted from: the source of
// real mingw-built fixtures goes through llvm-ml-16 (a MASM-compatible assembler), and objdump
// decodes both the assembled object and the original bytes of every traced line.
//
// Skipped with a message when llvm-ml-16 (package llvm-16) or objdump (package binutils) is not
// installed; the set-up script installs both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "decoder/decode_step.h"
#include "decoder/decoder.h"
#include "output/module_instruction.h"
#include "support/fixtures.h"
#include "support/oracle.h"
#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

using testing::CommandResult;
using testing::TempDir;
using testing::quoted;
using testing::run_command;
using testing::run_zentrik;

constexpr const char* kAssembler = "llvm-ml-16";

#define SKIP_WITHOUT_ASSEMBLER()                                                         \
  ZENTRIK_REQUIRE_ORACLE(testing::have_tool(kAssembler) && testing::have_tool("objdump"), \
                         kAssembler << " (package llvm-16) or objdump (package binutils) is " \
                                       "not installed")

/// Assembles `source`; on failure the assembler's messages are in `errors`.
bool assemble(const TempDir& dir, const std::string& source, const std::string& name,
              std::string& errors) {
  const std::string asm_path = dir.write_text(name + ".asm", source);
  const CommandResult r = run_command(dir, std::string(kAssembler) + " -m32 -c " + quoted(asm_path) +
                                               " -Fo " + quoted(dir.path(name + ".obj")));
  errors = r.out + r.err;
  return r.status == 0;
}

/// An instruction as objdump prints it (Intel syntax), with what assembling may change taken
/// out: addresses, displacements and immediates (relocated or re-encoded), branch targets, size
/// keywords (a moffs MOV prints none), index-less SIB bytes, the order of a scale-1 base and
/// index, and the order of XCHG's operands.
std::string normalise(std::string insn) {
  static const std::regex kTarget("[0-9a-f]+ <[^>]*>");
  static const std::regex kNumber("0x[0-9a-f]+");
  static const std::regex kSize("(BYTE|WORD|DWORD|QWORD|TBYTE|FWORD) PTR ");
  static const std::regex kShiftByOne(",1$");
  static const std::regex kSpaces("\\s+");
  static const std::regex kBaseIndex("\\[([a-z]+)\\+([a-z]+)\\*1");
  static const std::regex kNoIndex("\\+eiz\\*[1248]|eiz\\*[1248]\\+");
  // A SIB byte without index is an encoding of the plain base that assemblers do not choose.
  insn = std::regex_replace(insn, kNoIndex, "");
  insn = std::regex_replace(insn, kTarget, "N");
  insn = std::regex_replace(insn, kNumber, "N");
  insn = std::regex_replace(insn, kSize, "");
  insn = std::regex_replace(insn, kShiftByOne, ",N");
  insn = std::regex_replace(insn, kSpaces, " ");
  std::smatch m;
  if (std::regex_search(insn, m, kBaseIndex) && m[1].str() > m[2].str()) {
    insn = m.prefix().str() + "[" + m[2].str() + "+" + m[1].str() + "*1" + m.suffix().str();
  }
  const std::size_t xchg = insn.find("xchg ");
  if (xchg != std::string::npos) {
    const std::size_t comma = insn.find(',', xchg);
    if (comma != std::string::npos) {
      const std::string a = insn.substr(xchg + 5, comma - xchg - 5);
      const std::string b = insn.substr(comma + 1);
      insn = insn.substr(0, xchg + 5) + std::min(a, b) + "," + std::max(a, b);
    }
  }
  return insn;
}

/// One instruction of objdump's listing and the symbol it follows.
struct Decoded {
  std::string symbol;  ///< the last "<name>:" header before it
  bool first = false;  ///< the first instruction after that header
  std::string text;
};

/// objdump -d of an object file, or -D of a raw binary, in Intel syntax.
std::vector<Decoded> objdump(const TempDir& dir, const std::string& path, bool raw) {
  const std::string options = raw ? "-D -b binary -m i386" : "-d";
  const CommandResult r = run_command(
      dir, "objdump " + options + " -M intel -w --no-show-raw-insn " + quoted(path));
  std::vector<Decoded> out;
  std::istringstream lines(r.out);
  std::string symbol;
  bool first = false;
  static const std::regex kHeader("^[0-9a-f]+ <([^>]+)>:$");
  static const std::regex kInstruction("^\\s*[0-9a-f]+:\\s+(.*)$");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, kHeader)) {
      symbol = m[1];
      first = true;
    } else if (std::regex_match(line, m, kInstruction)) {
      out.push_back({symbol, first, m[1]});
      first = false;
    }
  }
  return out;
}

std::string start_of(const std::string& exe, const std::string& symbol) {
  const auto va = testing::symbol_address(exe, symbol);
  EXPECT_TRUE(va.has_value()) << symbol << " in " << exe;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", va.value_or(0));
  return buf;
}

/// The bytes of every traced line, in list order, from `zentrik rip --addresses`.
std::vector<std::uint8_t> traced_bytes(const std::string& listing) {
  std::vector<std::uint8_t> bytes;
  std::istringstream lines(listing);
  static const std::regex kRow("^[0-9A-F]{8}  ([0-9A-F]+) *\t.*$");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, kRow)) continue;
    const std::string hex = m[1];
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
  }
  return bytes;
}

struct Routine {
  const char* exe;
  const char* symbol;  ///< start symbol; null for the entry point
  const char* options;
};

// Routines of every fixture: calls and imports, a switch through a table, x87 code, data
// references of each kind, and whole programs traced from the entry point, run-time library
// included (locked and repeated instructions, and whatever --auto traces as code).
constexpr Routine kRoutines[] = {
    {"calls.exe", "main", "--auto"},
    {"calls.exe", "dispatch_opcode", "--process"},
    {"calls.exe", nullptr, "--auto"},
    {"floats.exe", "main", "--auto"},
    {"floats.exe", "mixed_math", "--auto"},
    {"datarefs.exe", "rip_target", "--auto --identifier rip_target"},
    {"ripme.exe", "check_serial", "--auto --identifier check_serial"},
    {"ripme.exe", nullptr, "--auto"},
    {"imports.exe", "main", "--auto"},
};

std::string rip_arguments(const Routine& r) {
  std::string args = quoted(testing::fixture_path(r.exe)) + " -q " + r.options;
  if (r.symbol != nullptr) args += " --start " + start_of(r.exe, r.symbol);
  return args;
}

std::string describe(const Routine& r) {
  return std::string(r.exe) + " " + (r.symbol != nullptr ? r.symbol : "(entry point)") + " " +
         r.options;
}

/// Writes the module of `rip_args` and checks that it assembles and that its code is the traced
/// code: the same instructions in the same order. The stubs that short branches to untraced code
/// go through are the only additions. At least `at_least` instructions are traced.
void expect_module_round_trip(const std::string& rip_args, std::size_t at_least) {
  TempDir dir;
  const std::string module_path = dir.path("module.asm");
  CommandResult r = run_zentrik(dir, "rip " + rip_args + " --module -o " + quoted(module_path));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string errors;
  ASSERT_TRUE(assemble(dir, TempDir::read(module_path), "module", errors)) << errors;

  r = run_zentrik(dir, "rip " + rip_args + " --addresses");
  ASSERT_EQ(r.status, 0) << r.err;
  dir.write("original.bin", traced_bytes(r.out));

  std::vector<std::string> original;
  for (const Decoded& d : objdump(dir, dir.path("original.bin"), true)) original.push_back(normalise(d.text));
  std::vector<std::string> assembled;
  for (const Decoded& d : objdump(dir, dir.path("module.obj"), false)) {
    if (d.first && d.symbol.starts_with("SHORT_")) continue;  // a stub's JMP
    assembled.push_back(normalise(d.text));
  }
  ASSERT_GE(original.size(), at_least);
  for (std::size_t i = 0; i < std::min(original.size(), assembled.size()); ++i) {
    ASSERT_EQ(assembled[i], original[i]) << "instruction " << i;
  }
  EXPECT_EQ(assembled.size(), original.size());
}

// The module of each routine assembles to the traced instructions.
TEST(ModuleAssembles, ToTheTracedInstructions) {
  SKIP_WITHOUT_ASSEMBLER();
  for (const Routine& routine : kRoutines) {
    SCOPED_TRACE(describe(routine));
    expect_module_round_trip(rip_arguments(routine), 6);
  }
}

/// The code symbols of a fixture's .syms file, as "ADDRESS NAME" pairs. The linker's constructor
/// and destructor lists (__CTOR_LIST__, __DTOR_LIST__) lie in .text but hold pointers, not code.
std::vector<std::pair<std::string, std::string>> code_symbols(const std::string& exe) {
  std::ifstream in(testing::fixture_path(exe.substr(0, exe.rfind('.')) + ".syms"));
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string address, name; in >> address >> name;) {
    if (!name.ends_with("_LIST__")) out.emplace_back(address, name);
  }
  return out;
}

// SIMD code from both compilers (SSE2 from mingw, up to SSE4.2 with the 0F 38 and 0F 3A maps from
// clang): the module of every function, traced from its symbol, assembles to the traced code.
TEST(ModuleAssembles, EveryFunctionOfTheSimdFixtures) {
  SKIP_WITHOUT_ASSEMBLER();
  const bool have_clang_fixture = std::filesystem::exists(testing::fixture_path("sse42.exe"));
  for (const std::string exe : {"sse.exe", "sse42.exe"}) {
    if (exe == "sse42.exe" && !have_clang_fixture) continue;
    const auto symbols = code_symbols(exe);
    ASSERT_GT(symbols.size(), 10u) << exe;
    for (const auto& [address, name] : symbols) {
      SCOPED_TRACE(exe + " " + name);
      expect_module_round_trip(quoted(testing::fixture_path(exe)) + " -q --start " + address, 1);
    }
  }
  ZENTRIK_REQUIRE_ORACLE(have_clang_fixture,
                         "sse42.exe was not built: clang or lld-link (packages clang, lld) is not installed");
}

// The fragment (no processor directive, no declarations, no END) assembles once a wrapper adds
// what the format leaves out and rewrites the spellings that llvm-ml rejects. Those are, and only
// these:
// - an upper-case mnemonic after REP, REPE, REPNE or LOCK (llvm-ml wants it in lower case);
// - XLAT, which llvm-ml knows only as XLATB;
// - the one-operand FCMOVcc ST(i), which needs its ST(0) written out.
/// The fragment with the known llvm-ml spellings rewritten, one row at a time.
std::string respell_for_llvm_ml(const std::string& fragment) {
  static const std::regex kXlat("^\tXLAT( |$)");
  static const std::regex kFcmov("^\t(FCMOV[A-Z]+) +(ST\\([0-7]\\))$");
  std::string out;
  std::istringstream rows(fragment);
  for (std::string row; std::getline(rows, row);) {
    if (!row.empty() && row.back() == '\r') row.pop_back();
    for (const char* prefix : {"\tREP ", "\tREPE ", "\tREPNE ", "\tLOCK "}) {
      if (!row.starts_with(prefix)) continue;
      for (std::size_t i = std::strlen(prefix); i < row.size() && row[i] != ' '; ++i) {
        row[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(row[i])));
      }
    }
    row = std::regex_replace(row, kXlat, "\tXLATB$1");
    row = std::regex_replace(row, kFcmov, "\t$1 ST(0),$2");
    out += row + "\r\n";
  }
  return out;
}

TEST(FragmentAssembles, WithDeclarationsAndKnownSpellings) {
  SKIP_WITHOUT_ASSEMBLER();
  const Routine fragments[] = {
      {"calls.exe", nullptr, "--auto"},  // REP STOSD and LOCK CMPXCHG in the run-time start-up
      {"floats.exe", "main", "--auto"},
      {"datarefs.exe", "rip_target", "--auto --identifier rip_target"},
  };
  for (const Routine& routine : fragments) {
    SCOPED_TRACE(describe(routine));
    TempDir dir;
    CommandResult r = run_zentrik(dir, "rip " + rip_arguments(routine));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find(".CODE\r\n\r\n"), std::string::npos);
    ASSERT_EQ(r.out.find("END"), std::string::npos);
    const std::string body = respell_for_llvm_ml(r.out);

    // Every imported name that fills an operand: through a text macro, since llvm-ml cannot
    // declare an external name that starts with an upper-case L.
    r = run_zentrik(dir, "info --json -q " + quoted(testing::fixture_path(routine.exe)));
    ASSERT_EQ(r.status, 0);
    std::string declarations;
    static const std::regex kImport("\"name\": \"([^\"]+)\"");
    std::set<std::string> names;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), kImport), end; it != end; ++it) {
      names.insert((*it)[1]);
    }
    for (const std::string& name : names) {
      if (body.find(" " + name + "\r") == std::string::npos && body.find("," + name + "\r") == std::string::npos) {
        continue;
      }
      declarations += "EXTERN __imp_" + name + ":DWORD\r\n" + name + " TEXTEQU <__imp_" + name + ">\r\n";
    }
    std::string errors;
    EXPECT_TRUE(assemble(dir, ".686P\r\n.MODEL FLAT\r\n" + declarations + body + "END\r\n", "fragment", errors))
        << errors;
  }
}

// --- Switch tables ---------------------------------------------------------------------------

/// The switch fixtures and their functions; the clang and llvm-ml ones only where they were built.
std::vector<Routine> switch_routines() {
  std::vector<Routine> out;
  for (const char* exe : {"switch_o0.exe", "switch_o2.exe", "switches.exe"}) {
    for (const char* function : {"dense_switch", "offset_switch", "char_switch"}) {
      if (testing::symbol_address(exe, function)) out.push_back({exe, function, ""});
    }
  }
  for (const char* function : {"two_level", "text_table", "unbounded", "unoptimised", "start"}) {
    if (testing::symbol_address("switch_layouts.exe", function)) {
      out.push_back({"switch_layouts.exe", function, ""});
    }
  }
  return out;
}

/// The addresses that the data rows of `source` name by label, and the instruction rows that
/// still hold a raw address of the image (a number of eight digits).
std::set<std::string> labels_in_data(const std::string& source) {
  static const std::regex kLabel("LOC_([0-9A-F]{8})");
  const std::size_t code = source.find(".CODE");
  const std::string data = source.substr(0, code);
  std::set<std::string> out;
  for (std::sregex_iterator it(data.begin(), data.end(), kLabel), end; it != end; ++it) {
    if (it->position() > 0 && data[it->position() - 1] != '\n') out.insert((*it)[1]);
  }
  return out;
}

// Every switch: the module assembles to the traced code, which holds every case, and its tables
// name every case by label; the source of each traced line names no raw table address.
TEST(ModuleAssembles, SwitchFunctionsWithTheirTables) {
  SKIP_WITHOUT_ASSEMBLER();
  const std::vector<Routine> routines = switch_routines();
  ASSERT_GE(routines.size(), 6u);  // the mingw fixtures are always built
  for (const Routine& routine : routines) {
    SCOPED_TRACE(describe(routine));
    expect_module_round_trip(rip_arguments(routine), 4);

    TempDir dir;
    CommandResult r = run_zentrik(dir, "rip " + rip_arguments(routine) + " --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    ASSERT_FALSE(doc["jump_tables"].empty());
    r = run_zentrik(dir, "rip " + rip_arguments(routine) + " --module");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::set<std::string> named = labels_in_data(r.out);
    for (const auto& table : doc["jump_tables"]) {
      for (const auto& entry : table["entries"]) {
        EXPECT_TRUE(named.contains(entry.get<std::string>())) << entry;
      }
      EXPECT_NE(r.out.find("LOC_" + table["table"].get<std::string>() + "    dd        LOC_"),
                std::string::npos)
          << table["table"];
    }

    // The plain source assembles too, once wrapped (these fixtures import nothing the traced
    // code names).
    if (std::string(routine.exe) == "switch_layouts.exe" || std::string(routine.exe) == "switches.exe") {
      r = run_zentrik(dir, "rip " + rip_arguments(routine));
      ASSERT_EQ(r.status, 0) << r.err;
      std::string errors;
      EXPECT_TRUE(assemble(dir, ".686P\r\n.MODEL FLAT\r\n" + respell_for_llvm_ml(r.out) + "END\r\n",
                           "source", errors))
          << errors;
    }
  }
}

// Without tables the switch is the old dead end: the jump ends the flow, the table is one
// unprocessed reference, and the cases are not traced.
TEST(ModuleAssembles, NoJumpTablesGivesThePlainTrace) {
  const auto address = testing::symbol_address("switch_o2.exe", "dense_switch");
  ASSERT_TRUE(address);
  TempDir dir;
  const std::string args = quoted(testing::fixture_path("switch_o2.exe")) + " -q --start " +
                           testing::hex8(*address) + " --json";
  CommandResult with = run_zentrik(dir, "rip " + args);
  CommandResult without = run_zentrik(dir, "rip " + args + " --no-jump-tables");
  ASSERT_EQ(with.status, 0) << with.err;
  ASSERT_EQ(without.status, 0) << without.err;
  const nlohmann::json a = nlohmann::json::parse(with.out);
  const nlohmann::json b = nlohmann::json::parse(without.out);
  EXPECT_EQ(a["jump_tables"].size(), 1u);
  EXPECT_TRUE(b["jump_tables"].empty());
  EXPECT_GT(a["lines"].size(), b["lines"].size() + 8);
  EXPECT_EQ(b["log"].get<std::string>().find("Jump table"), std::string::npos);
  bool unprocessed_table = false;
  for (const auto& ref : b["data_references"]) {
    if (ref["address"] == a["jump_tables"][0]["table"]) unprocessed_table = !ref["processed"];
  }
  EXPECT_TRUE(unprocessed_table);
}

// --- The decoder's whole repertoire, one instruction at a time --------------------------------

struct QuietSink final : BranchSink {
  std::uint32_t position_to_va(Position position) override { return position + 0x401000; }
  void add_label_ref(Position, Position, LabelRefKind) override {}
};

/// The text with numbers and registers replaced by their kind: instructions of one shape are
/// spelled alike, so one of them stands for all.
std::string shape_of(const std::string& text) {
  static const std::regex kNumber("-?0[0-9A-F]+h|LOC_[0-9A-F]{8}");
  static const std::regex kReg32("\\b(EAX|ECX|EDX|EBX|ESP|EBP|ESI|EDI)\\b");
  static const std::regex kReg16("\\b(AX|CX|DX|BX|SP|BP|SI|DI)\\b");
  static const std::regex kReg8("\\b(AL|CL|DL|BL|AH|CH|DH|BH)\\b");
  static const std::regex kSt("ST\\([1-7]\\)");
  std::string s = std::regex_replace(text, kNumber, "N");
  s = std::regex_replace(s, kReg32, "R");
  s = std::regex_replace(s, kReg16, "W");
  s = std::regex_replace(s, kReg8, "B");
  return std::regex_replace(s, kSt, "STi");
}

struct CorpusEntry {
  std::vector<std::uint8_t> bytes;
  std::string text;
  DecodedInstruction record;
};

/// Every opcode of the one-byte and 0Fh maps, under every prefix the decoder reads, with ModR/M
/// bytes for memory forms (absolute, SIB, displacements) and for register forms of every reg
/// field; one instruction of each shape. Then instructions whose text has the shape of another
/// but that are spelled otherwise.
std::vector<CorpusEntry> decoder_corpus() {
  const std::vector<std::vector<std::uint8_t>> prefixes = {
      {}, {0x66}, {0x67}, {0xF0}, {0xF2}, {0xF3}, {0x26}, {0x2E}, {0x36}, {0x3E}, {0x64}, {0x65}};
  const std::vector<std::vector<std::uint8_t>> modrms = {
      {0x00}, {0x05}, {0x08}, {0x18}, {0x28}, {0x38}, {0x44, 0x24}, {0x84, 0x8D}, {0x4D},
      {0xC0}, {0xC1}, {0xC8}, {0xD0}, {0xD1}, {0xD8}, {0xE0}, {0xE8}, {0xE9}, {0xF0}, {0xF8},
      {0xF9}, {0xFF}};
  std::vector<CorpusEntry> corpus;
  std::set<std::string> shapes;
  QuietSink sink;
  // Decodes `bytes` followed by fill bytes; with `any_shape`, also when its shape is known.
  const auto add = [&](const std::vector<std::uint8_t>& bytes, bool any_shape) {
    std::uint8_t image[32 + kDecodePadding] = {};
    std::size_t n = 0;
    for (std::uint8_t b : bytes) image[n++] = b;
    for (std::uint8_t fill : {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}) image[n++] = fill;
    DecoderState state;
    char text[kLineTextSize];
    std::int32_t displacement = 0;
    const std::uint32_t length = decode_step(state, sink, {image, 32}, 0, text, displacement);
    if (!shapes.insert(shape_of(text)).second && !any_shape) return;
    corpus.push_back({{image, image + length}, text, state.instruction});
  };
  for (const auto& prefix : prefixes) {
    for (int escape = 0; escape < 2; ++escape) {
      for (int opcode = 0; opcode < 256; ++opcode) {
        for (const auto& modrm : modrms) {
          std::vector<std::uint8_t> bytes = prefix;
          if (escape != 0) bytes.push_back(0x0F);
          bytes.push_back(static_cast<std::uint8_t>(opcode));
          bytes.insert(bytes.end(), modrm.begin(), modrm.end());
          add(bytes, false);
        }
      }
    }
  }
  // LOCK before a repeated string form (two prefix bytes, only one of them read as a prefix).
  add({0xF0, 0xF3, 0xA5}, true);
  add({0xF0, 0xF2, 0xAE}, true);
  // The far indirect CALL through a register, printed as the near one is.
  add({0xFF, 0xD8}, true);
  return corpus;
}

// Every shape of instruction that the decoder prints, in module spelling, assembles, and the
// assembled instruction is the decoded one (objdump on both sides). Branch targets become a label
// right after the instruction.
TEST(ModuleSpelling, EveryDecodedInstructionAssemblesToItself) {
  SKIP_WITHOUT_ASSEMBLER();
  const std::vector<CorpusEntry> corpus = decoder_corpus();
  ASSERT_GT(corpus.size(), 2000u);
  static const std::regex kLabel("LOC_[0-9A-F]{8}");
  std::string source = ".686P\r\n.MODEL FLAT\r\n.CODE\r\n";
  std::vector<std::uint8_t> original;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const CorpusEntry& e = corpus[i];
    const std::string target = "T" + std::to_string(i);
    std::string rows = module_instruction(e.record, e.text, e.bytes, false);
    const bool branches = std::regex_search(rows, kLabel);
    rows = std::regex_replace(rows, kLabel, target);
    source += "ALIGN 16\r\nI" + std::to_string(i) + ":\r\n" + rows;
    if (branches) source += target + ":\r\n";
    std::vector<std::uint8_t> slot = e.bytes;
    slot.resize(16, 0x90);
    original.insert(original.end(), slot.begin(), slot.end());
  }
  source += "END\r\n";
  TempDir dir;
  std::string errors;
  ASSERT_TRUE(assemble(dir, source, "corpus", errors)) << errors.substr(0, 4000);
  dir.write("corpus.bin", original);

  std::vector<std::string> decoded(corpus.size());
  for (const Decoded& d : objdump(dir, dir.path("corpus.obj"), false)) {
    if (d.first && d.symbol.size() > 1 && d.symbol[0] == 'I') {
      decoded[std::stoul(d.symbol.substr(1))] = normalise(d.text);
    }
  }
  // The raw binary has one symbol; every 16th byte starts an instruction.
  const CommandResult raw = run_command(
      dir, "objdump -D -b binary -m i386 -M intel -w --no-show-raw-insn " + quoted(dir.path("corpus.bin")));
  std::map<std::size_t, std::string> expected;
  static const std::regex kRow("^\\s*([0-9a-f]+):\\s+(.*)$");
  std::istringstream lines(raw.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, kRow)) continue;
    const std::size_t offset = std::stoul(m[1].str(), nullptr, 16);
    if (offset % 16 == 0) expected[offset / 16] = normalise(m[2]);
  }
  std::size_t failures = 0;
  for (std::size_t i = 0; i < corpus.size() && failures < 30; ++i) {
    if (decoded[i] == expected[i]) continue;
    ++failures;
    ADD_FAILURE() << corpus[i].text << "    module: "
                  << module_instruction(corpus[i].record, corpus[i].text, corpus[i].bytes, false)
                  << "    original: " << expected[i] << ", assembled: " << decoded[i];
  }
}

}  // namespace
}  // namespace zentrik

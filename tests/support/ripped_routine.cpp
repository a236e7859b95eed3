// The emulator harness of the RippedRoutineRuns tests (see ripped_routine.h).
#include "support/ripped_routine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/coff_object.h"
#include "support/file_bytes.h"
#include "support/pe_image.h"

namespace zentrik::testing {

// Runs routines of fixture executables in an x86 emulator beside the module ripped from them, and
// puts the first difference into words. The module text is assembled with its labels made public,
// then its sections are placed and relocated into a LoadedModule, whose label map later turns
// module addresses back into original ones. Two ReusedMachine objects, one holding the image and
// one the module, take the same inputs, and their results go through compare_runs and
// compare_writes. Sections must be placed before relocations are applied, and both must precede
// any run. Load failures travel in LoadedModule::error until run_beside_original asserts on it.
bool have_fixture(const char* exe) { return std::filesystem::exists(fixture_path(exe)); }

#if defined(ZENTRIK_HAVE_UNICORN)

namespace {

/// What a module's label LOC_xxxxxxxx is called in the object: llvm-ml takes every name that
/// starts with an upper-case L for an assembler-local one and leaves it out of the symbol table.
constexpr const char* kLabelPrefix = "Z_LOC_";

// The second routine starts at 0x10 because kMultiplyCallback is kCallbacks + 0x10, so the first
// must fit in 16 bytes. Changing either offset means changing the header's constants with it.
std::vector<std::uint8_t> callbacks() {
  std::vector<std::uint8_t> code(0x20, 0xCC);
  const std::uint8_t add[] = {0x8B, 0x44, 0x24, 0x04, 0x03, 0x44, 0x24, 0x08, 0xC3};
  const std::uint8_t multiply[] = {0x8B, 0x44, 0x24, 0x04, 0x0F, 0xAF, 0x44, 0x24, 0x08, 0xC3};
  std::copy(std::begin(add), std::end(add), code.begin());
  std::copy(std::begin(multiply), std::end(multiply), code.begin() + 0x10);
  return code;
}

/// The caller's buffers holding `input`.
std::vector<std::uint8_t> caller_buffers(const std::vector<std::uint8_t>& input) {
  std::vector<std::uint8_t> buffer = input;
  // The result fills the whole of kInputSize: a short input is padded with zeros, a longer one is
  // cut. Writing the full size also wipes whatever the previous call left in the buffers.
  buffer.resize(kInputSize, 0);
  return buffer;
}

/// The value of `digits`, 8 upper-case hexadecimal digits, or none.
std::optional<std::uint32_t> hex_value(const std::string& digits) {
  if (digits.size() != 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    // Lower-case digits are rejected like any other character. "0040100A" gives 0x0040100A, while
    // "0040100a" gives none.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    // Eight digits of four bits fill the 32-bit value exactly, so the shift loses nothing; the
    // length check above is what ensures this.
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

/// The original address that a module's label names (LOC_xxxxxxxx, renamed in the object).
std::optional<std::uint32_t> label_address(const std::string& name) {
  const std::string prefix = kLabelPrefix;
  if (!name.starts_with(prefix)) return std::nullopt;
  // "Z_LOC_00401000" gives 0x00401000. A name with anything more after the eight digits fails the
  // length check in hex_value and is taken for an ordinary symbol.
  return hex_value(name.substr(prefix.size()));
}

/// The original address that an external of the module names: EXT_xxxxxxxx, code that the
/// trace did not reach or could not decode.
std::optional<std::uint32_t> external_address(std::string name) {
  // One leading underscore, as cdecl name decoration adds, is dropped, so "_EXT_00401000" and
  // "EXT_00401000" both give 0x00401000.
  if (name.starts_with("_")) name.erase(0, 1);
  if (!name.starts_with("EXT_")) return std::nullopt;
  return hex_value(name.substr(4));
}

LoadedModule load_module(const CoffObject& obj) {
  LoadedModule m;
  // Each section on pages of its own, with an unmapped page after it: running off its end
  // faults.
  std::uint32_t next = kModuleBase;
  // All sections get their addresses before the first relocation is applied, since a relocation
  // may refer to a section that comes later in the object.
  for (const CoffSection& s : obj.sections) {
    LoadedModule::Section placed{s.name, next, s.bytes};
    // A section may declare more bytes than the object stores for it, as uninitialized data does;
    // the rest becomes zeros.
    placed.bytes.resize(std::max<std::size_t>(s.bytes.size(), s.size), 0);
    // Rounds up to whole pages and adds one more as the gap: 0x10 bytes advance by 0x2000, 0x1001
    // bytes by 0x3000. An empty section still advances by 0x1000, so no two sections share an
    // address.
    next += (static_cast<std::uint32_t>(placed.bytes.size()) + 0x1FFF) & ~0xFFFu;
    m.sections.push_back(std::move(placed));
  }
  std::map<std::string, std::uint32_t> external_of;
  // Finds the run address of a symbol by its index in the object's symbol table. An unknown index,
  // or a section number that fits none of the cases below, gives none, which the relocation loop
  // turns into an error.
  const auto symbol_value = [&](std::uint32_t index) -> std::optional<std::uint32_t> {
    const auto it = obj.symbol_table.find(index);
    if (it == obj.symbol_table.end()) return std::nullopt;
    const CoffSymbol& symbol = it->second;
    // COFF counts sections from 1, while m.sections counts from 0; both lists are in the same
    // order.
    if (symbol.section > 0 && static_cast<std::size_t>(symbol.section) <= m.sections.size()) {
      return m.sections[static_cast<std::size_t>(symbol.section - 1)].address + symbol.value;
    }
    // Section -1 marks an absolute symbol: its value is already the address. Section 0 marks an
    // undefined one, which is treated as an external below.
    if (symbol.section == -1) return symbol.value;
    if (symbol.section != 0) return std::nullopt;
    // The map's size before insertion picks the slot: the first name gets 0x7F000000, the second
    // 0x7F000010. A name seen before keeps its slot, so all references to it meet at one address
    // and a stop there identifies the name.
    auto [at, added] = external_of.emplace(
        symbol.name, kExternals + 16 * static_cast<std::uint32_t>(external_of.size()));
    if (added) m.externals[at->second] = symbol.name;
    return at->second;
  };
  for (std::size_t i = 0; i < obj.sections.size(); ++i) {
    LoadedModule::Section& s = m.sections[i];
    for (const CoffRelocation& r : obj.sections[i].relocation_list) {
      const std::optional<std::uint32_t> target = symbol_value(r.symbol);
      // The sum is made in 64 bits so that an offset near the top of the 32-bit range cannot wrap
      // round and pass the bounds check. The first relocation that cannot be applied ends the
      // load, with the error set and the module only partly relocated.
      if (!target || r.offset + 4ull > s.bytes.size() || (r.type != 6 && r.type != 20)) {
        m.error = "relocation of type " + std::to_string(r.type) + " at " + s.name + "+" +
                  hex8(r.offset) + " cannot be applied";
        return m;
      }
      std::uint32_t value = 0;
      // The four bytes already in place are the addend, read lowest byte first; the target is
      // added to it, not written over it.
      for (int b = 3; b >= 0; --b) value = value << 8 | s.bytes[r.offset + b];
      // Type 6 adds the target's address, type 20 its distance from the end of the four-byte
      // field. A field at 0x20000010 that refers to 0x20000100 with addend 0 becomes 0xEC, which
      // is 0x20000100 - 0x20000014. Backward distances wrap in unsigned arithmetic to the right
      // two's complement value.
      value += r.type == 6 ? *target : *target - (s.address + r.offset + 4);
      for (int b = 0; b < 4; ++b) {
        s.bytes[r.offset + b] = static_cast<std::uint8_t>(value >> (8 * b));
      }
    }
  }
  for (const auto& [name, place] : obj.symbols) {
    const std::uint32_t address = m.sections[place.first].address + place.second;
    m.symbols[name] = address;
    // Symbols that do not follow the label pattern, such as the entry label, stay in m.symbols
    // alone and take no part in address translation.
    if (const auto original = label_address(name)) m.labels[address] = *original;
  }
  return m;
}

std::string byte_text(std::optional<std::uint8_t> value) {
  if (!value) return "nothing";
  char text[8];
  std::snprintf(text, sizeof text, "%02X", *value);
  return text;
}

/// The first difference between the writes of the original and the module's writes translated
/// to original addresses, or an empty text.
std::string compare_writes(const std::map<std::uint32_t, std::uint8_t>& original,
                           const std::map<std::uint32_t, std::uint8_t>& module_writes,
                           const LoadedModule& m) {
  std::map<std::uint32_t, std::uint8_t> translated;
  for (const auto& [address, value] : module_writes) {
    // Addresses outside the module come back unchanged, so writes to the caller's buffers are
    // compared where they are. None means that the address lies in a section's pages but belongs
    // to no labelled byte, and this ends the comparison at once.
    const std::optional<std::uint32_t> back = m.original_address(address);
    if (!back) {
      const LoadedModule::Section* s = m.section_of(address);
      return "the module wrote " + byte_text(value) + " at " + hex8(address) +
             (s != nullptr && address - s->address >= s->bytes.size()
                  ? ", past the end of its section " + s->name + " (" +
                        std::to_string(s->bytes.size()) + " bytes)"
                  : ", before any label of its section");
    }
    translated[*back] = value;
  }
  // The union of both sides is needed to notice a byte that just one of them wrote. The set is
  // ordered, so the difference reported is the one at the lowest address, not the earliest in
  // time.
  std::set<std::uint32_t> addresses;
  for (const auto& [address, value] : original) addresses.insert(address);
  for (const auto& [address, value] : translated) addresses.insert(address);
  for (std::uint32_t address : addresses) {
    const auto a = original.find(address);
    const auto b = translated.find(address);
    const auto va = a != original.end() ? std::optional(a->second) : std::nullopt;
    const auto vb = b != translated.end() ? std::optional(b->second) : std::nullopt;
    // Having written counts, not just the final memory: if the original stores 00 over a byte that
    // was already 00 and the module leaves it alone, the result is a difference between "00" and
    // "nothing".
    if (va != vb) {
      return "at " + hex8(address) + " the original wrote " + byte_text(va) + ", the module " +
             byte_text(vb);
    }
  }
  return {};
}

/// `source` with every LOC_ label renamed (see kLabelPrefix) and every label it defines declared
/// PUBLIC, so that the object's symbol table says where the assembler put each. The renaming
/// changes no encoding: a label is a relocated dword or a branch target either way.
std::string with_public_labels(const std::string& source) {
  // The word boundaries limit the match to names of exactly eight digits. They also leave a name
  // that already has the prefix untouched, because the underscore before LOC_ is a word character.
  static const std::regex kName("\\bLOC_([0-9A-F]{8})\\b");
  // A label counts as defined when it starts the row and a colon, space or tab follows, which
  // covers both code labels and data items. Mentions within an operand are not declared.
  static const std::regex kDefinition("^(Z_LOC_[0-9A-F]{8})[: \t]");
  const std::string renamed = std::regex_replace(source, kName, std::string(kLabelPrefix) + "$1");
  std::string declarations;
  std::istringstream rows(renamed);
  for (std::string row; std::getline(rows, row);) {
    std::smatch m;
    if (std::regex_search(row, m, kDefinition)) declarations += "PUBLIC " + m[1].str() + "\r\n";
  }
  const std::size_t model = renamed.find(".MODEL FLAT");
  // The declarations go right after the .MODEL FLAT line. Without that line, or without a line end
  // after it (npos + 1 wraps to 0), they go to the very top.
  const std::size_t after = model == std::string::npos ? 0 : renamed.find('\n', model) + 1;
  return renamed.substr(0, after) + declarations + renamed.substr(after);
}

/// Rips the routine at `start` of `input` (a fixture's path, or a project's) as a module (with
/// more `options`), assembles it and loads the object; what goes wrong is in the result's `error`.
LoadedModule ripped_module(const TempDir& dir, const std::string& input, std::uint32_t start,
                           const std::string& options) {
  const std::string module_path = dir.path("module.asm");
  const CommandResult r = run_zentrik(
      dir, "rip " + testing::quoted(input) + " -q --start " + hex8(start) +
               " --auto --module --identifier " + kEntry + " " + options + " -o " +
               quoted(module_path));
  if (r.status != 0) {
    LoadedModule m;
    m.error = "zentrik rip failed: " + r.err;
    return m;
  }
  return assembled_module(dir, TempDir::read(module_path));
}

/// The `--choose` options that give every reference that `routine` first guesses a dword (but
/// a switch table) the choice `routine.dword_choice`.
std::string choices(const TempDir& dir, const RoutineCase& routine, std::uint32_t start) {
  // An empty choice keeps the tool's own guesses, so the extra run of the tool is saved.
  if (*routine.dword_choice == '\0') return {};
  const CommandResult r = run_zentrik(
      dir, "rip " + quoted(fixture_path(routine.exe)) + " -q --start " + hex8(start) +
               " --auto --json " + routine.options);
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status != 0) return {};
  std::string options;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  // Filled before the references are walked, because a table's address may also appear among them.
  // Addresses are compared as the texts the tool printed, and passed back in the same form.
  std::set<std::string> tables;  // switch tables, which are no choice of the user's
  for (const auto& table : doc["jump_tables"]) tables.insert(table["table"].get<std::string>());
  for (const auto& ref : doc["data_references"]) {
    if (ref["guess"]["kind"] == "dword" && !tables.contains(ref["address"].get<std::string>())) {
      options += " --choose " + ref["address"].get<std::string>() + "=" + routine.dword_choice;
    }
  }
  // A case that asks for a choice which applies to nothing would test the same thing as one
  // without it, so it fails.
  EXPECT_FALSE(options.empty()) << "no dword reference";
  return options;
}

/// The first difference between two runs of the same input, or an empty text.
std::string compare_runs(const CallResult& want, const CallResult& got, ResultKind result,
                         const LoadedModule& m) {
  const auto reg = [](const char* name, std::uint32_t a, std::uint32_t b) {
    return a == b ? std::string() : std::string(name) + " is " + hex8(b) + " instead of " + hex8(a);
  };
  // All the texts are built first and the list's order decides which one is reported: the result,
  // then the stacks, then the callee-saved registers, then memory. EAX is left out for a float
  // result, and EDX counts just for a 64-bit one, since otherwise the routine may leave anything
  // there.
  for (const std::string& difference :
       {result != kFloat ? reg("EAX", want.eax, got.eax) : std::string(),
        result == kInt64 ? reg("EDX", want.edx, got.edx) : std::string(),
        result == kFloat && want.st0 != got.st0 ? "ST(0) is " + hex_of(got.st0) + " instead of " +
                                                      hex_of(want.st0)
                                                : std::string(),
        reg("the x87 stack's TOP", want.fpu_top, got.fpu_top),
        reg("the stack pointer after the return", want.esp, got.esp),
        reg("EBX", want.ebx, got.ebx), reg("ESI", want.esi, got.esi), reg("EDI", want.edi, got.edi),
        reg("EBP", want.ebp, got.ebp), compare_writes(want.writes, got.writes, m)}) {
    if (!difference.empty()) return difference;
  }
  return {};
}

}  // namespace

ReusedMachine::ReusedMachine() {
  // The stack is the machine's own: mapped already, only written again.
  regions_.emplace_back(X86Machine::kStackLow,
                        std::vector<std::uint8_t>(X86Machine::kStackTop - X86Machine::kStackLow, 0));
  // The chain stops at the first failure, so nothing is mapped on a machine that could not be
  // made.
  ok_ = machine_.ok() && map(kInput, caller_buffers({})) && map(kCallbacks, callbacks());
}

bool ReusedMachine::map(std::uint32_t address, std::vector<std::uint8_t> bytes) {
  if (!machine_.map(address, bytes)) return false;
  // Recorded only after the mapping succeeded, since call() writes every recorded region again.
  // The bytes kept here are the pristine copy, which no run changes.
  regions_.emplace_back(address, std::move(bytes));
  return true;
}

CallResult ReusedMachine::call(std::uint32_t entry, CallingConvention convention,
                               const Input& input, std::uint32_t until) {
  for (const auto& [address, bytes] : regions_) {
    // The buffer region is known by its address, kInput, and takes this call's input instead of
    // its recorded zeros. Rewriting every region undoes the previous call's writes, so the order
    // of the inputs has no influence on a result.
    machine_.write(address, address == kInput ? caller_buffers(input.buffer) : bytes);
  }
  return machine_.call(entry, convention, input.arguments, until);
}

const LoadedModule::Section* LoadedModule::section_of(std::uint32_t address) const {
  for (const Section& s : sections) {
    // The size is rounded up to whole pages, so an address past the last byte but within its page
    // still belongs to the section; an empty section holds no address. The first comparison keeps
    // the unsigned subtraction from wrapping.
    if (address >= s.address && address - s.address < ((s.bytes.size() + 0xFFF) & ~0xFFFull)) {
      return &s;
    }
  }
  return nullptr;
}

std::optional<std::uint32_t> LoadedModule::original_address(std::uint32_t address) const {
  const Section* s = section_of(address);
  if (s == nullptr) return address;
  if (address - s->address >= s->bytes.size()) return std::nullopt;
  // upper_bound gives the first label after the address, so the one before it is the label at or
  // below. With labels 0x20000000 for 0x00401000 and 0x20000008 for 0x00403000, address 0x2000000A
  // becomes 0x00403002.
  auto it = labels.upper_bound(address);
  if (it == labels.begin()) return std::nullopt;
  --it;
  // The nearest label below may belong to an earlier section, whose item says nothing about this
  // address.
  if (it->first < s->address) return std::nullopt;
  return it->second + (address - it->first);
}

std::vector<std::uint8_t> text(const std::string& s) {
  std::vector<std::uint8_t> bytes(s.begin(), s.end());
  bytes.push_back(0);
  return bytes;
}

std::vector<std::uint8_t> texts(const std::vector<std::string>& all) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& s : all) {
    const std::vector<std::uint8_t> one = text(s);
    bytes.insert(bytes.end(), one.begin(), one.end());
    // Rounds up to a multiple of 16: "abc" with its zero takes 4 bytes and is padded to 16, and 15
    // characters fit exactly. A text of 16 characters would take 32 bytes and shift those after
    // it.
    bytes.resize((bytes.size() + 15) / 16 * 16, 0);
  }
  return bytes;
}

std::vector<std::uint32_t> doubles(const std::vector<double>& values) {
  std::vector<std::uint32_t> out;
  for (double v : values) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    // 1.0 has the bits 0x3FF0000000000000 and gives 0 and then 0x3FF00000.
    out.push_back(static_cast<std::uint32_t>(bits));
    out.push_back(static_cast<std::uint32_t>(bits >> 32));
  }
  return out;
}

std::vector<std::uint32_t> operator+(std::vector<std::uint32_t> first,
                                     const std::vector<std::uint32_t>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

std::vector<std::uint8_t> dwords(const std::vector<std::int32_t>& values) {
  std::vector<std::uint8_t> bytes;
  for (std::int32_t v : values) {
    // Shifting the unsigned form makes negative values plain two's complement: -2 gives FE FF FF
    // FF.
    const auto u = static_cast<std::uint32_t>(v);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(u >> (8 * b)));
  }
  return bytes;
}

std::vector<Input> each_of(std::int32_t first, std::int32_t last, std::vector<std::uint32_t> rest) {
  std::vector<Input> inputs;
  // Both ends are included: -1 to 1 with rest {7} gives the arguments (FFFFFFFF, 7), (0, 7) and
  // (1, 7). A last below first gives no inputs.
  for (std::int32_t x = first; x <= last; ++x) {
    Input input{{static_cast<std::uint32_t>(x)}};
    input.arguments.insert(input.arguments.end(), rest.begin(), rest.end());
    inputs.push_back(std::move(input));
  }
  return inputs;
}

std::string describe(const Input& input) {
  std::ostringstream out;
  out << "(";
  for (std::size_t i = 0; i < input.arguments.size(); ++i) {
    out << (i != 0 ? ", " : "") << hex8(input.arguments[i]);
  }
  out << ")";
  return out.str();
}

LoadedModule assembled_module(const TempDir& dir, const std::string& source) {
  std::string errors;
  if (!assemble(dir, with_public_labels(source), "module", errors)) {
    LoadedModule m;
    m.error = "the module does not assemble: " + errors;
    return m;
  }
  return load_module(read_coff(TempDir::read(dir.path("module.obj"))));
}

// Returns void with the difference as an out parameter because GoogleTest's ASSERT macros can only
// be used in functions that return void.
void run_beside_original(const RoutineCase& routine, const LoadedModule& m,
                         const std::string& entry_name, std::string& difference) {
  const std::optional<std::uint32_t> start = symbol_address(routine.exe, routine.symbol);
  ASSERT_TRUE(start.has_value()) << "no symbol " << routine.symbol << " in " << routine.exe;
  const PeImage image = map_pe(TempDir::read(fixture_path(routine.exe)));
  ASSERT_FALSE(image.bytes.empty()) << "cannot map " << routine.exe;
  ASSERT_TRUE(m.error.empty()) << m.error;
  const auto entry = m.symbols.find(entry_name);
  ASSERT_NE(entry, m.symbols.end()) << "the module has no label " << entry_name;

  // The image goes into this machine alone. The other gets just the module's sections, so an
  // address of the image left in the module leads to unmapped memory there.
  ReusedMachine original;
  ASSERT_TRUE(original.ok());
  ASSERT_TRUE(original.map(image.base, image.bytes));
  ReusedMachine ripped;
  ASSERT_TRUE(ripped.ok());
  for (const LoadedModule::Section& s : m.sections) {
    if (!s.bytes.empty()) {
      ASSERT_TRUE(ripped.map(s.address, s.bytes)) << s.name;
    }
  }
  ripped.describe_with([&m](std::uint32_t address) -> std::string {
    if (const auto it = m.externals.find(address); it != m.externals.end()) return it->second;
    // An address that translates to itself lies outside the module's sections and gets no
    // description.
    if (address < kModuleBase || m.original_address(address) == address) return {};
    const std::optional<std::uint32_t> original = m.original_address(address);
    return original ? "module, from " + hex8(*original) + " of the original"
                    : "module, outside its labelled items";
  });

  for (const Input& input : routine.inputs) {
    SCOPED_TRACE(describe(input));
    const CallResult want = original.call(*start, routine.convention, input);
    // Without a normal return of the original there is nothing to compare with, so this fails the
    // test itself and is not reported as a difference.
    ASSERT_TRUE(want.returned) << "the original code itself does not return: " << want.fault;
    const CallResult got = ripped.call(entry->second, routine.convention, input);
    const auto external = m.externals.find(got.stopped_at);
    // Stopping at an external counts as an intended end only if its name carries an original
    // address. A stop at any other unresolved name is reported as a fault.
    const std::optional<std::uint32_t> end =
        !got.returned && external != m.externals.end() ? external_address(external->second)
                                                       : std::nullopt;
    if (got.returned) {
      difference = compare_runs(want, got, routine.result, m);
    } else if (end) {
      // The module ends its flow at code it does not hold: alike up to there.
      const CallResult up_to_end = original.call(*start, routine.convention, input, *end);
      difference = up_to_end.returned
                       ? compare_writes(up_to_end.writes, got.writes, m)
                       : "the module ends its flow at " + external->second +
                             ", which the original does not reach";
    } else {
      difference = "the module faults: " + got.fault;
    }
    if (!difference.empty()) {
      difference = describe(input) + ": " + difference;
      return;
    }
  }
}

void run_routine(const RoutineCase& routine, std::string& difference) {
  const std::optional<std::uint32_t> start = symbol_address(routine.exe, routine.symbol);
  ASSERT_TRUE(start.has_value()) << "no symbol " << routine.symbol << " in " << routine.exe;
  TempDir dir;
  std::string options = choices(dir, routine, *start) + " " + routine.options;
  std::string input = fixture_path(routine.exe);
  // The choices and options go to the check, which saves them in the project. The rip then reads
  // that project in place of the executable, so the options are cleared to keep them from being
  // given twice.
  if (*routine.check != '\0') {
    const std::string project = dir.path("adopted.qov");
    const CommandResult checked = run_zentrik(
        dir, "check " + testing::quoted(input) + " -q --start " + hex8(*start) + " --auto " + options +
                 " " + routine.check + " --adopt --save-project " + testing::quoted(project));
    ASSERT_NE(checked.status, 2) << checked.err;
    input = project;
    options.clear();
  }
  run_beside_original(routine, ripped_module(dir, input, *start, options), kEntry, difference);
}

void expect_outcome(const std::string& name, const char* known_fault,
                    const std::string& difference, std::string& known) {
  if (known_fault == nullptr) {
    EXPECT_TRUE(difference.empty()) << name << ": " << difference;
  } else if (difference.empty()) {
    ADD_FAILURE() << name << " runs like the original now; its known fault is gone: "
                  << known_fault;
  } else {
    known += "\n" + name + ": " + known_fault + "\n  first difference: " + difference;
  }
}

void expect_all_run_alike(const std::vector<RoutineCase>& routines) {
  std::string known;
  for (const RoutineCase& routine : routines) {
    if (!have_fixture(routine.exe)) continue;
    std::string name = std::string(routine.exe) + " " + routine.symbol;
    if (*routine.dword_choice != '\0') {
      name += std::string(" (dword references: ") + routine.dword_choice + ")";
    }
    if (*routine.options != '\0') name += std::string(" ") + routine.options;
    if (*routine.check != '\0') name += std::string(", adopting check ") + routine.check;
    SCOPED_TRACE(name);
    std::string difference;
    run_routine(routine, difference);
    // A failed ASSERT leaves only the function it stands in, so the loop has to look for it here.
    // Plain EXPECT failures let the remaining routines run.
    if (::testing::Test::HasFatalFailure()) return;
    expect_outcome(name, routine.known_fault, difference, known);
  }
  // The skip comes after the loop so that one known fault does not keep the other routines from
  // running, and it gives way to any real failure.
  if (!known.empty() && !::testing::Test::HasFailure()) {
    GTEST_SKIP() << "known faults of the tool:" << known;
  }
}

#endif  // ZENTRIK_HAVE_UNICORN

}  // namespace zentrik::testing

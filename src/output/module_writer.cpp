#include "output/module_writer.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decoder/decode_step.h"
#include "output/asm_writer.h"
#include "output/branch_placement.h"
#include "output/assembler_names.h"
#include "output/label_scan.h"
#include "output/listing_writer.h"
#include "output/module_data.h"
#include "output/module_declarations.h"
#include "output/module_instruction.h"
#include "trace/branch_targets.h"

namespace zentrik {

namespace {

/// A direct JMP, Jcc, JECXZ or LOOP with an 8-bit displacement (JECXZ and LOOP have no other).
bool is_short_branch(const DecodedInstruction& decoded) {
  return (decoded.flow == FlowKind::Loop || decoded.flow == FlowKind::ConditionalJump ||
          decoded.flow == FlowKind::DirectJump) &&
         decoded.length == 2;
}

/// A direct JMP or Jcc with a 32-bit displacement, which an assembler would shorten where the
/// target is near enough.
bool is_near_branch(const DecodedInstruction& decoded) {
  return (decoded.flow == FlowKind::ConditionalJump || decoded.flow == FlowKind::DirectJump) &&
         decoded.length > 2;
}

/// Instructions after which the straight-line flow does not go on: jumps and returns, and also
/// IRET and HLT, which the tracer follows on but after which no code runs into what is written.
bool ends_straight_line(const DecodedInstruction& decoded) {
  switch (decoded.flow) {
    case FlowKind::DirectJump:
    case FlowKind::IndirectOrFarJump:
    case FlowKind::Return: return true;
    case FlowKind::Next: {
      const std::string_view m = decoded.mnemonic;
      return m == "IRETD" || m == "IRET" || m == "HLT";
    }
    default: return false;
  }
}

/// One line of the code part, written once every label is known.
struct Block {
  std::uint32_t va = 0;                       ///< the line's address
  std::uint32_t size = 0;                     ///< the bytes its rows assemble to: the line's own
  bool labelled = false;                      ///< the label row defines LOC_<va>
  std::string head;                           ///< identifier and label rows
  std::string rows;                           ///< the instruction in module spelling
  std::optional<std::uint32_t> short_target;  ///< the target of a short branch
  std::uint8_t short_opcode = 0;              ///< and its opcode byte
  std::string short_text;                     ///< and its text, the comment of its long form
  /// The short branch's row head when its one operand is its target's label: the row it is
  /// written as names a stub instead where the target is outside the module.
  std::string short_head;
  /// The short branch cannot reach its target where the module puts it: written in a long form.
  bool lengthened = false;
  std::optional<std::uint32_t> near_target;  ///< the target of a near JMP or Jcc
  /// A near branch as its bytes with the displacement a label difference: written instead of
  /// `rows` where the assembler would make the branch short.
  std::string near_rows;
  bool flow_end = false;
  /// `rows` are the instruction's bytes, not its text.
  bool as_bytes = false;
  /// Dwords of the instruction that a base relocation names but the text gives as numbers (an
  /// address in no data reference: the image's header, just past or before an item): where the
  /// module names the place, the instruction is written again as bytes with those dwords as DD
  /// rows of the names.
  struct RawField {
    std::uint8_t offset = 0;
    std::uint32_t value = 0;
    bool memory = false;  ///< the displacement of a memory operand, not an immediate
  };
  std::vector<RawField> raw_fields;
  Position address = 0;                ///< of the instruction in the image
  std::string text;                    ///< its text, the comment of its bytes
  std::vector<RelocatedField> fields;  ///< the dwords it names already
  /// The flow runs on from the line into code no line holds (the trace stopped there): the
  /// module ends it with a JMP to that address, an external.
  std::optional<std::uint32_t> runs_into;
};

/// With the exact layout: the tables of addresses among the code's bytes, by address, each with its
/// dword elements as the data part would write them (labels or numbers).
using LayoutItems = std::map<std::uint32_t, std::vector<std::string>>;

/// The rows of the code part and what they need declared.
class ModuleCode {
public:
  ModuleCode(const Workspace& ws, std::string_view identifier, bool exact_layout)
      : ws_(ws), identifier_(identifier), exact_(exact_layout) {}

  void render();

  /// Labels used but defined neither by a line nor by a data item.
  const std::set<std::uint32_t>& used() const { return used_; }
  const std::set<std::uint32_t>& code_labels() const { return code_labels_; }
  /// Instructions join() wrote as their bytes.
  std::size_t instructions_as_bytes() const { return instructions_as_bytes_; }
  /// The address of the line whose bytes hold `va`. Lines are searched by address rather than
  /// through the image's sections: a trace can run into the gap between two sections.
  std::optional<std::uint32_t> line_containing(std::uint32_t va) const {
    auto it = spans_.upper_bound(va);
    if (it == spans_.begin()) return std::nullopt;
    --it;
    if (va - it->first >= it->second) return std::nullopt;
    return it->first;
  }
  std::map<std::string, ImportUse>& imports() { return imports_; }

  /// With the exact layout: the addresses from the first line's to the end of the last, whose
  /// bytes the code part holds (lines, and the bytes between them); empty otherwise.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> layout_range() const {
    if (!exact_ || blocks_.empty()) return std::nullopt;
    return std::make_pair(blocks_.front().va, blocks_.back().va + blocks_.back().size);
  }

  /// Without an identifier that can be public, the name of the label row "START_<address>" put in
  /// front of the trace's start line so that the module has a public name to link to (llvm-ml
  /// exports no name that begins with an upper-case L, so the line's LOC_ label cannot be it);
  /// empty when there is an identifier or no start line.
  const std::string& start_name() const { return start_name_; }

  /// Names the relocated dwords the text gives as numbers where `name` knows a place for them
  /// (with whether the dword is a memory operand's displacement): each such instruction is
  /// written as its bytes. Returns the addresses of those still left as numbers.
  std::vector<std::uint32_t> name_raw_fields(
      const std::function<std::optional<LabelPlace>(std::uint32_t, bool)>& name);

  /// Writes the blocks; `external` labels get stubs for the short branches to them, the lines in
  /// `needs_label` get a bare label row, and with the exact layout the bytes between lines are DB
  /// rows in which the labels of `gap_labels` are defined, and the tables of `layout_items` DD
  /// rows.
  std::string join(const std::set<std::uint32_t>& external,
                   const std::set<std::uint32_t>& needs_label,
                   const std::set<std::uint32_t>& gap_labels, const LayoutItems& layout_items);

private:
  void name_imports(LineId id, const DecodedInstruction& decoded, std::string& text,
                    std::vector<const ImportEntry*>& named);
  /// The dwords of the instruction whose value the text names by a symbol; `symbolic` is set when
  /// the text names a label or an import besides those.
  std::vector<RelocatedField> relocated_fields(const DecodedInstruction& decoded,
                                               std::string_view text,
                                               const std::vector<const ImportEntry*>& named,
                                               bool& symbolic) const;
  /// DB rows of the image's bytes from `from` to `to` (addresses), with a label row before every
  /// address of `labels` on the way; a table of `items` that starts on the way is DD rows.
  std::string gap_rows(std::uint32_t from, std::uint32_t to, const std::set<std::uint32_t>& labels,
                       const LayoutItems& items) const;

  const Workspace& ws_;
  std::string_view identifier_;
  bool exact_ = false;
  std::vector<Block> blocks_;
  std::set<std::uint32_t> used_;
  std::set<std::uint32_t> code_labels_;
  std::size_t instructions_as_bytes_ = 0;
  std::map<std::uint32_t, std::uint32_t> spans_;  // line address -> length (the longest there)
  std::map<std::string, ImportUse> imports_;      // by name
  std::string start_name_;
  std::unordered_map<LineId, std::vector<const ImportEntry*>> imports_of_line_;
};

void ModuleCode::name_imports(LineId id, const DecodedInstruction& decoded, std::string& text,
                              std::vector<const ImportEntry*>& named) {
  const auto it = imports_of_line_.find(id);
  if (it == imports_of_line_.end()) return;
  std::optional<InstructionParts> parts = split_instruction(decoded, text);
  if (!parts) return;  // not the line of its bytes: written as the bytes
  InstructionParts& ins = *parts;
  // An import fills a whole operand: the name replaced the slot's memory operand.
  std::vector<std::string> operands;
  for (std::string_view rest = ins.operands;;) {
    const std::size_t comma = rest.find(',');
    operands.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  for (std::string& operand : operands) {
    for (const ImportEntry* entry : it->second) {
      if (operand != entry->name) continue;
      named.push_back(entry);
      ImportUse& use = imports_[entry->name];
      if (use.symbol.empty()) use = import_use(entry->name, entry->iat_va);
      if (!use.aliased) operand = use.symbol;
    }
  }
  ins.operands.clear();
  for (std::size_t i = 0; i < operands.size(); ++i) {
    if (i != 0) ins.operands += ',';
    ins.operands += operands[i];
  }
  text = module_row(ins.head(), ins.operands);
}

std::vector<RelocatedField> ModuleCode::relocated_fields(
    const DecodedInstruction& decoded, std::string_view text,
    const std::vector<const ImportEntry*>& named, bool& symbolic) const {
  std::set<std::uint32_t> labels;
  collect_labels(text, labels);
  std::set<std::uint32_t> covered_labels;
  std::set<const ImportEntry*> covered_imports;
  std::vector<RelocatedField> fields;
  const auto consider = [&](std::uint8_t offset, std::uint8_t size, std::uint32_t value) {
    if (size != 4) return;
    if (labels.contains(value)) {
      fields.push_back({offset, label_text(value), {}, value});
      covered_labels.insert(value);
      return;
    }
    for (const ImportEntry* entry : named) {
      if (entry->iat_va != value) continue;
      fields.push_back({offset, imports_.at(entry->name).symbol, {}, {}});
      covered_imports.insert(entry);
      return;
    }
  };
  // A switch's jump whose table does not start at its displacement names the table's label plus
  // the distance.
  const JumpTable* table = decoded.has_memory ? ws_.jump_table_at_site(decoded.position) : nullptr;
  const std::uint32_t table_va = table != nullptr ? ws_.position_to_va(table->table) : 0;
  if (table != nullptr && table_va != decoded.memory.displacement && labels.contains(table_va) &&
      decoded.memory.displacement_size == 4) {
    fields.push_back({decoded.memory.displacement_offset,
                      label_plus(table_va, std::int64_t{decoded.memory.displacement} - table_va),
                      {},
                      table_va});
    covered_labels.insert(table_va);
  } else if (decoded.has_memory) {
    consider(decoded.memory.displacement_offset, decoded.memory.displacement_size,
             decoded.memory.displacement);
  }
  for (std::uint8_t i = 0; i < decoded.immediate_count; ++i) {
    consider(decoded.immediates[i].offset, decoded.immediates[i].size, decoded.immediates[i].value);
  }
  std::sort(fields.begin(), fields.end(),
            [](const RelocatedField& a, const RelocatedField& b) { return a.offset < b.offset; });
  symbolic = covered_labels.size() != labels.size() || covered_imports.size() != named.size();
  return fields;
}

void ModuleCode::render() {
  const DisasmList& list = ws_.disasm;
  const std::string_view identifier = identifier_;
  const CodeBytes code = ws_.input.code();
  DiscardingBranchSink discard;

  // Which lines name which import.
  std::unordered_map<std::uint32_t, const ImportEntry*> import_by_slot;
  for (const ImportEntry& entry : ws_.input.imports) import_by_slot.emplace(entry.iat_va, &entry);
  for (const DataRef& ref : ws_.data_refs.refs()) {
    if ((ref.flags & DataRefImport) == 0) continue;
    const auto it = import_by_slot.find(ref.va);
    if (it == import_by_slot.end() || it->second->name.empty()) continue;
    for (const DataRefSite& site : ref.sites) {
      const LineId line = list.find_line_containing(site.position);
      if (line == kNoLine) continue;
      auto& names = imports_of_line_[line];
      if (std::find(names.begin(), names.end(), it->second) == names.end())
        names.push_back(it->second);
    }
  }

  // Every block is the source writer's block with its instruction row respelled. A byte the
  // decoder could not decode is read by the processor together with the bytes after it, so the
  // line right after it keeps its bytes exactly (when they carry no label).
  std::optional<Position> after_stray_byte;
  // With the exact layout every byte has one place: a line that starts inside the one before
  // (a jump into the middle of an instruction) is not written, its label points into that line.
  std::optional<std::uint32_t> layout_end;
  list.for_each_line([&](LineId id) {
    const DisasmLine& line = list.line(id);
    Block block;
    block.va = ws_.position_to_va(line.address);
    if (exact_ && layout_end && block.va < *layout_end) return;
    std::string written;
    const LineBlockRows parts = append_line_block(written, ws_, id, identifier, false, "\r\n");
    block.head = written.substr(0, parts.instruction);
    // The instruction row without its line end.
    std::string text = written.substr(parts.instruction, parts.end - parts.instruction - 2);
    if (line.refs_head != kNoRef) {
      // A second line at the same address would define the label again: its label row stays as
      // a comment.
      block.labelled = code_labels_.insert(block.va).second;
      if (!block.labelled) block.head.insert(parts.labels, ";");
    }
    if (id == list.trace_start_line && !(is_identifier(identifier) && !is_reserved(identifier) &&
                                         !is_local_to_llvm_ml(identifier))) {
      char name[24];
      std::snprintf(name, sizeof name, "START_%08X", block.va);
      start_name_ = name;
      block.head.insert(0, start_name_ + ":\r\n");
    }

    // What the instruction is comes from its bytes, decoded again as the tracer decoded them; the
    // text is searched only for what processing and import naming wrote into it.
    DecoderState decoder;
    char decoded_text[kLineTextSize];
    decode_step(decoder, discard, code, line.address, decoded_text);
    const DecodedInstruction& decoded = decoder.instruction;
    std::vector<const ImportEntry*> named;
    name_imports(id, decoded, text, named);
    bool symbolic = false;
    const std::vector<RelocatedField> fields = relocated_fields(decoded, text, named, symbolic);
    block.flow_end = ends_straight_line(decoded);
    if (!exact_ && runs_on(decoded) && !ws_.disasm.is_traced(line.address + line.length)) {
      block.runs_into = ws_.position_to_va(line.address + line.length);
      used_.insert(*block.runs_into);
    }
    // Relocated dwords that no name covers.
    const auto raw = [&](std::uint8_t offset, std::uint8_t size, std::uint32_t value, bool memory) {
      if (size != 4 || !ws_.input.is_relocated(line.address + offset)) return;
      for (const RelocatedField& f : fields) {
        if (f.offset == offset) return;
      }
      block.raw_fields.push_back({offset, value, memory});
    };
    if (decoded.has_memory) {
      raw(decoded.memory.displacement_offset, decoded.memory.displacement_size,
          decoded.memory.displacement, true);
    }
    for (std::uint8_t i = 0; i < decoded.immediate_count; ++i) {
      raw(decoded.immediates[i].offset, decoded.immediates[i].size, decoded.immediates[i].value,
          false);
    }
    if (!block.raw_fields.empty()) {
      block.address = line.address;
      block.text = text;
      block.fields = fields;
    }
    const std::uint32_t length = ws_.available(line.address, line.length);
    block.size = length;
    std::uint32_t& span = spans_[block.va];
    span = std::max<std::uint32_t>(span, line.length);
    layout_end = block.va + line.length;
    const std::span<const std::uint8_t> bytes(ws_.input.image.data() + line.address, length);
    const bool undecodable = decoded.flow == FlowKind::Undecodable;
    const std::optional<InstructionParts> parts_of_text = split_instruction(decoded, text);
    const bool keeps_text = parts_of_text.has_value();
    if (after_stray_byte == line.address && !symbolic && !undecodable) {
      block.rows = module_bytes_rows(bytes, text, fields);
      block.as_bytes = true;
    } else {
      block.rows = module_instruction(decoded, text, bytes, symbolic, fields, &block.as_bytes);
      if (keeps_text && is_short_branch(decoded)) {
        block.short_target = ws_.position_to_va(decoded.target);
        block.short_opcode = bytes[0];
        block.short_text = text;
        if (parts_of_text->operands == label_text(*block.short_target)) {
          block.short_head = parts_of_text->head();
        }
      }
      if (keeps_text && is_near_branch(decoded) && length == decoded.length) {
        const std::uint32_t target = ws_.position_to_va(decoded.target);
        block.near_target = target;
        char after[24];
        std::snprintf(after, sizeof after, "NEXT_%08X", block.va);
        const RelocatedField rel32{
            static_cast<std::uint8_t>(length - 4), label_text(target), after, {}};
        block.near_rows = module_bytes_rows(bytes, text, {&rel32, 1});
      }
    }
    after_stray_byte.reset();
    if (undecodable) after_stray_byte = line.address + line.length;
    // The labels the rows name: those of the text, which processing and import naming wrote,
    // and those of the dwords written as labels among the bytes.
    collect_labels(text, used_);
    for (const RelocatedField& field : fields) {
      if (field.label) used_.insert(*field.label);
    }
    blocks_.push_back(std::move(block));
  });
}

std::vector<std::uint32_t> ModuleCode::name_raw_fields(
    const std::function<std::optional<LabelPlace>(std::uint32_t, bool)>& name) {
  std::vector<std::uint32_t> left;
  for (Block& block : blocks_) {
    if (block.raw_fields.empty()) continue;
    std::vector<RelocatedField> fields = block.fields;
    bool named = false;
    for (const Block::RawField& raw : block.raw_fields) {
      if (const std::optional<LabelPlace> label = name(raw.value, raw.memory)) {
        fields.push_back({raw.offset, label_plus(*label), {}, label->label});
        named = true;
      } else {
        left.push_back(block.va);
      }
    }
    if (!named) continue;
    std::sort(fields.begin(), fields.end(),
              [](const RelocatedField& a, const RelocatedField& b) { return a.offset < b.offset; });
    const std::span<const std::uint8_t> bytes(ws_.input.image.data() + block.address, block.size);
    block.rows = module_bytes_rows(bytes, block.text, fields);
    block.as_bytes = true;
    // Written as bytes, a branch is no short or near one to place any more.
    block.short_target.reset();
    block.near_target.reset();
    block.near_rows.clear();
    for (const RelocatedField& field : fields) {
      if (field.label) used_.insert(*field.label);
    }
  }
  return left;
}

std::string ModuleCode::gap_rows(std::uint32_t from, std::uint32_t to,
                                 const std::set<std::uint32_t>& labels,
                                 const LayoutItems& items) const {
  std::string out;
  const std::optional<Position> base = ws_.va_to_position(from);
  if (!base || to <= from) return out;
  const std::uint32_t count = ws_.available(*base, to - from);
  std::string values;
  std::uint32_t in_row = 0;
  auto flush = [&] {
    if (in_row != 0) out += module_row("DB", values);
    values.clear();
    in_row = 0;
  };
  // A table of addresses goes as DD rows of its elements, so that the object relocates them; it
  // keeps its bytes as DB rows where it does not fit the run or a label falls inside a dword.
  const auto whole_item = [&](std::uint32_t at) -> const std::vector<std::string>* {
    const auto it = items.find(at);
    if (it == items.end()) return nullptr;
    const auto size = static_cast<std::uint32_t>(4 * it->second.size());
    if (at - from + std::uint64_t{size} > count) return nullptr;
    for (auto label = labels.upper_bound(at); label != labels.end() && *label < at + size;
         ++label) {
      if ((*label - at) % 4 != 0) return nullptr;
    }
    return &it->second;
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    if (labels.contains(from + i)) {
      flush();
      out += label_text(from + i) + ":\r\n";
    }
    if (const std::vector<std::string>* elements = whole_item(from + i)) {
      flush();
      std::string dwords;
      for (std::size_t e = 0; e < elements->size(); ++e) {
        const std::uint32_t at = from + i + static_cast<std::uint32_t>(4 * e);
        const bool label = e != 0 && labels.contains(at);
        if (e != 0 && (label || e % 4 == 0)) {
          out += module_row("DD", dwords);
          dwords.clear();
        }
        if (label) out += label_text(at) + ":\r\n";
        if (!dwords.empty()) dwords += ',';
        dwords += (*elements)[e];
      }
      out += module_row("DD", dwords);
      i += static_cast<std::uint32_t>(4 * elements->size()) - 1;
      continue;
    }
    if (in_row != 0) values += ',';
    char buf[8];
    std::snprintf(buf, sizeof buf, "0%02Xh", ws_.input.image.data()[*base + i]);
    values += buf;
    if (++in_row == 16) flush();
  }
  flush();
  return out;
}

std::string ModuleCode::join(const std::set<std::uint32_t>& external,
                             const std::set<std::uint32_t>& needs_label,
                             const std::set<std::uint32_t>& gap_labels,
                             const LayoutItems& layout_items) {
  // A short branch to untraced code cannot reach it (no object file relocates an 8-bit
  // displacement to an external symbol): where its operand is its target's label it goes to a
  // stub "JMP EXT_..." instead. An assembler makes a near branch short where the target is near
  // enough, so such a branch goes as its bytes; a short branch out of reach takes its long form.
  PlacementInput input;
  input.exact_layout = exact_;
  input.image_bytes = [this](std::uint32_t from, std::uint32_t to) {
    const std::optional<Position> p = ws_.va_to_position(from);
    return to <= from || (p && ws_.available(*p, to - from) == to - from);
  };
  input.lines.reserve(blocks_.size());
  for (const Block& block : blocks_) {
    PlacementLine& line = input.lines.emplace_back();
    line.va = block.va;
    line.size = block.size;
    line.length = spans_.at(block.va);
    line.added = block.runs_into ? kBranchStubSize : 0;
    line.flow_end = block.flow_end;
    if (block.short_target) {
      const bool outside = external.contains(*block.short_target);
      if (!outside || !block.short_head.empty()) {
        line.short_branch = ShortBranch{block.short_opcode, *block.short_target, outside};
      }
    }
    if (block.near_target && !block.near_rows.empty() && !external.contains(*block.near_target)) {
      line.near_target = block.near_target;
    }
  }
  const BranchPlacement placement = place_branches(input);

  std::vector<std::string> stub_names;
  stub_names.reserve(placement.stubs.size());
  for (const BranchStub& stub : placement.stubs) {
    char name[32];
    if (stub.count == 1) {
      std::snprintf(name, sizeof name, "SHORT_%08X", stub.target);
    } else {
      std::snprintf(name, sizeof name, "SHORT_%08X_%u", stub.target, stub.count);
    }
    stub_names.emplace_back(name);
  }
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    Block& block = blocks_[i];
    const PlacedLine& placed = placement.lines[i];
    if (placed.lengthened) {
      const LongBranch long_form = long_branch(block.short_opcode);
      char after[24];
      std::snprintf(after, sizeof after, "NEXT_%08X", block.va);
      const RelocatedField rel32{
          long_form.rel32_offset, label_text(*block.short_target), after, {}};
      block.rows = module_bytes_rows(long_form.bytes, block.short_text, {&rel32, 1});
      block.as_bytes = true;
    } else if (placed.stub) {
      block.rows = module_row(block.short_head, stub_names[*placed.stub]);
    } else if (placed.near_as_bytes) {
      block.rows = block.near_rows;
      block.as_bytes = true;
    }
  }

  const auto stub_rows = [&](std::size_t stub) {
    return stub_names[stub] + ":\r\n" + module_row("JMP", label_text(placement.stubs[stub].target));
  };
  std::string code;
  if (!placement.lead.empty()) {
    for (std::size_t k = 0; k < placement.lead.size(); ++k) {
      const std::size_t stub = placement.lead[k];
      code += stub_rows(stub);
      const std::uint32_t to = k + 1 < placement.lead.size()
                                   ? placement.stubs[placement.lead[k + 1]].va
                                   : blocks_.front().va;
      code += gap_rows(placement.stubs[stub].va + kBranchStubSize, to, {}, {});
    }
    // Where the image's bytes begin, behind the stubs (a name that llvm-ml keeps in the object,
    // unlike those that start with an upper-case L).
    char start[24];
    std::snprintf(start, sizeof start, "ORIGIN_%08X:\r\n", blocks_.front().va);
    code += start;
  }
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    const Block& block = blocks_[i];
    instructions_as_bytes_ += block.as_bytes;
    if (exact_ && i != 0) {
      const Block& before = blocks_[i - 1];
      code += gap_rows(before.va + before.size, block.va, gap_labels, layout_items);
    }
    code += block.head;
    if (needs_label.contains(block.va) && !block.labelled) code += label_text(block.va) + ":\r\n";
    code += block.rows;
    if (block.runs_into) {
      // Where the trace stopped, the flow leaves the module for the code it did not hold.
      char stop[24];
      std::snprintf(stop, sizeof stop, "STOP_%08X:\r\n", *block.runs_into);
      code += stop;
      code += module_row("JMP", label_text(*block.runs_into));
    }
    for (std::size_t stub : placement.lines[i].stubs_after) code += stub_rows(stub);
  }
  if (!placement.tail.empty()) {
    std::uint32_t cursor = blocks_.back().va + blocks_.back().size;
    for (std::size_t stub : placement.tail) {
      code += gap_rows(cursor, placement.stubs[stub].va, {}, {});
      code += stub_rows(stub);
      cursor = placement.stubs[stub].va + kBranchStubSize;
    }
  }
  return code;
}
}  // namespace

namespace {

/// The bytes the image's headers take: up to its first section, at most a page.
std::uint32_t image_header_size(const Workspace& ws) {
  std::uint32_t end = 0x1000;
  for (const SectionInfo& s : ws.input.sections) end = std::min(end, s.VirtualAddress);
  return std::min(end, ws.input.image_size);
}

}  // namespace

ModuleStats write_assembly_module(const Workspace& ws, TextSink& sink, std::string_view identifier,
                                  const ModuleOptions& options) {
  ModuleCode code(ws, identifier, options.exact_layout);
  code.render();
  const std::set<std::uint32_t>& used = code.used();
  const std::set<std::uint32_t>& code_labels = code.code_labels();
  const auto range = code.layout_range();
  const auto in_layout = [&range](std::uint32_t va) {
    return range && va >= range->first && va < range->second;
  };

  // The data part: the processed data items, and the items of data references that a later trace
  // reopened (the code names them, the source writer leaves them out), laid out by section in
  // address order with the bytes between items close to each other. With the exact layout an
  // item among the code's bytes is there already: only its label is defined.
  std::set<std::uint32_t> data_labels;
  std::set<std::uint32_t> unnamed_labels;  // items at addresses whose label the code defines
  std::set<std::uint32_t> layout_labels;
  LayoutItems layout_items;
  std::set<std::uint32_t> table_labels;  // named by the elements of layout_items
  std::vector<const DataRef*> items;
  for (const DataRef& ref : ws.data_refs.refs()) {
    if (!has_dump_choice(ref)) continue;
    const bool done = (ref.flags & DataRefDone) != 0;
    if (!done && !used.contains(ref.va)) continue;
    if (in_layout(ref.va)) {
      if (code_labels.contains(ref.va)) continue;
      layout_labels.insert(ref.va);
      if (DataChoice::from_flags(ref.flags).kind() == DataKind::Dword) {
        const std::vector<DataElement> elements = dword_item_elements(ws, ref);
        if (std::any_of(elements.begin(), elements.end(),
                        [](const DataElement& e) { return e.label; })) {
          std::vector<std::string> texts;
          for (const DataElement& e : elements) {
            if (e.label) table_labels.insert(e.value);
            char number[16];
            std::snprintf(number, sizeof number, "0%08Xh", e.value);
            texts.push_back(e.label ? label_text(e.value) : number);
          }
          layout_items.emplace(ref.va, std::move(texts));
        }
      }
      continue;
    }
    items.push_back(&ref);
    // The code defines the label at the same address; the item keeps its bytes unnamed.
    (code_labels.contains(ref.va) ? unnamed_labels : data_labels).insert(ref.va);
  }
  const std::vector<DataGroup> groups = lay_out_data(ws, items, kModuleDataLayout);
  // A relocated dword among the data names the place it points at: an item's label, a place
  // inside a group (from the label before it), or a line of the code.
  std::set<std::uint32_t> needs_label;
  const AddressNamer name = [&](std::uint32_t target) -> std::optional<LabelPlace> {
    if (data_labels.contains(target) || code_labels.contains(target)) return LabelPlace{target, 0};
    const auto group =
        std::upper_bound(groups.begin(), groups.end(), target,
                         [](std::uint32_t t, const DataGroup& g) { return t < g.start; });
    if (group != groups.begin() && target < std::prev(group)->end) {
      const DataGroup& g = *std::prev(group);
      std::optional<std::uint32_t> before;
      std::optional<std::uint32_t> after;
      for (std::uint32_t l : g.labels) {
        if (!data_labels.contains(l)) continue;
        if (l <= target) before = l;
        if (l > target && !after) after = l;
      }
      if (before) return LabelPlace{*before, std::int64_t{target} - *before};
      if (after) return LabelPlace{*after, std::int64_t{target} - *after};
    }
    if (const std::optional<std::uint32_t> line = code.line_containing(target)) {
      needs_label.insert(*line);
      return LabelPlace{*line, std::int64_t{target} - *line};
    }
    return std::nullopt;
  };
  ModuleDataStats data_stats;
  std::string data = module_data_rows(ws, groups, unnamed_labels, name, data_stats);

  // Relocated dwords of the code that name no reference. One just past a stretch of data or just
  // before it (a loop's end pointer, an unrolled loop's base) is that stretch's label plus or
  // minus the distance; a memory operand in the image's header reads a copy of the header that
  // the module carries (an address used as a value there, such as the image base a handle is
  // compared with, keeps its number: the module is no image of its own).
  const std::uint32_t header_size = image_header_size(ws);
  bool header_read = false;
  const auto raw_name = [&](std::uint32_t value, bool memory) -> std::optional<LabelPlace> {
    if (std::optional<LabelPlace> place = name(value)) return place;
    constexpr std::uint32_t kNear = 16;
    for (const DataGroup& g : groups) {
      if (g.labels.empty() || g.pieces.empty()) continue;
      if (value >= g.end && value - g.end <= kNear && data_labels.contains(g.labels.back())) {
        return LabelPlace{g.labels.back(), std::int64_t{value} - g.labels.back()};
      }
      if (value < g.start && g.start - value <= kNear && data_labels.contains(g.labels.front())) {
        return LabelPlace{g.labels.front(), std::int64_t{value} - g.labels.front()};
      }
    }
    if (memory && value >= ws.input.image_base && value - ws.input.image_base < header_size) {
      header_read = true;
      return LabelPlace{ws.input.image_base, value - ws.input.image_base};
    }
    return std::nullopt;
  };
  code.name_raw_fields(raw_name);
  if (header_read) {
    data_labels.insert(ws.input.image_base);
    data += "                ALIGN     16\r\n";
    data += module_image_bytes(ws, ws.input.image_base, 0, header_size);
  }

  // Labels used but defined neither way: inside a traced instruction (an address relative to its
  // line), among the bytes between lines of the exact layout, or outside the routine (an external
  // symbol).
  std::set<std::uint32_t> external;
  std::set<std::uint32_t> gap_labels;
  ModuleDeclarations declarations;
  std::set<std::uint32_t> wanted = used;
  wanted.insert(layout_labels.begin(), layout_labels.end());
  wanted.insert(table_labels.begin(), table_labels.end());
  for (std::uint32_t va : wanted) {
    if (code_labels.contains(va) || data_labels.contains(va)) continue;
    const std::optional<std::uint32_t> containing = code.line_containing(va);
    if (!containing) {
      if (in_layout(va)) {
        gap_labels.insert(va);
      } else {
        external.insert(va);
      }
      continue;
    }
    const std::uint32_t start = *containing;
    needs_label.insert(start);
    if (start == va) continue;  // the line itself, which names no label of its own
    declarations.inside.push_back({va, start});
  }
  const std::string code_rows = code.join(external, needs_label, gap_labels, layout_items);

  if (is_identifier(identifier) && !is_reserved(identifier) && !is_local_to_llvm_ml(identifier)) {
    declarations.public_name = std::string(identifier);
  } else {
    declarations.public_name = code.start_name();
  }
  for (const auto& [name, use] : code.imports()) declarations.imports.push_back(use);
  declarations.external.assign(external.begin(), external.end());
  const std::string header = module_header(declarations);

  sink.write(header);
  if (!data.empty()) {
    sink.write(".DATA\r\n\r\n");
    sink.write(data);
    sink.write("\r\n");
  }
  sink.write(".CODE\r\n\r\n");
  sink.write(code_rows);
  sink.write("\r\nEND\r\n");
  return {code.instructions_as_bytes()};
}

}  // namespace zentrik

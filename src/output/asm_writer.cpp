#include "output/asm_writer.h"

#include <algorithm>
#include <cstdio>

#include "base/messages.h"
#include "base/atomic_file.h"
#include "base/le.h"
#include "output/listing_writer.h"
#include "trace/data_ref_processing.h"
#include "trace/data_layout.h"
#include "listing/row_layout.h"

namespace zentrik {

namespace {

/// Appends one number formatted by a short fixed format (a label, a value with its directive).
void append_format(std::string& out, const char* format, std::uint32_t value) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, format, value);
  if (n > 0) out.append(buf, std::min(static_cast<std::size_t>(n), sizeof buf - 1));
}

/// A string's characters from `p` to `end` (positions): quoted runs of text characters, other
/// bytes as ",0XXh", then ",0" when `terminated`. A string that does not start with a text
/// character starts with its number instead of an empty quote, and an empty one is just "0", so
/// that every item assembles.
void append_string_bytes(std::string& out, const Workspace& ws, std::uint64_t p, std::uint64_t end,
                         bool terminated) {
  const std::uint8_t* image = ws.input.image.data();
  if (end == p) {
    out += terminated ? "0\r\n" : "\r\n";
    return;
  }
  if (is_text_char(image[p])) out += '\'';
  for (std::uint64_t i = p; i < end; ++i) {
    const std::uint8_t x = image[i];
    const bool next_is_text = i + 1 < end && is_text_char(image[i + 1]);
    if (is_text_char(x)) {
      out += static_cast<char>(x);
      if (!next_is_text) out += '\'';
    } else {
      append_format(out, i == p ? "0%02Xh" : ",0%02Xh", x);
      if (next_is_text) out += ",'";
    }
  }
  out += terminated ? ",0\r\n" : "\r\n";
}

struct ArrayKind {
  const char* directive;
  const char* format;
  std::uint32_t size;
  std::uint32_t per_row;
};

constexpr ArrayKind kBytes{"db", "0%02Xh", 1, 16};
constexpr ArrayKind kWords{"dw", "0%04Xh", 2, 8};
constexpr ArrayKind kDwords{"dd", "0%08Xh", 4, 4};

const ArrayKind& array_kind(PieceKind kind) {
  return kind == PieceKind::Words ? kWords : kind == PieceKind::Dwords ? kDwords : kBytes;
}

/// The label alone, for an item without elements: the code that names it still assembles.
void append_bare_label(std::string& out, std::uint32_t va) {
  append_format(out, "LOC_%08X:\r\n", va);
}

/// True when a traced line starts at the address `value`: its label is defined in the code part.
bool names_line(const Workspace& ws, std::uint32_t value) {
  const auto p = ws.va_to_position(value);
  return p && ws.disasm.line_starting_at(*p) != kNoLine;
}

/// The head of a piece's first row: its label when an item starts there, else blanks under one.
void append_row_head(std::string& out, std::uint32_t va, bool labelled, const char* directive) {
  if (labelled) {
    append_format(out, "LOC_%08X    ", va);
  } else {
    out += "                ";
  }
  out += directive;
  out += "        ";
}

/// Whether the dword `value` at `element` of the dword item of `item` is written as a label: an
/// address whose label the source defines (a pointer), or in a switch's table the address of a
/// traced line.
bool element_is_label(const Workspace& ws, const DataRef& item, Position element,
                      std::uint32_t value) {
  if (element_holds_address(ws, element, value) && label_defined(ws, value)) return true;
  const std::optional<Position> start = ws.va_to_position(item.va);
  return start && ws.jump_tables.table_starting_at(*start) != nullptr && names_line(ws, value);
}

/// Byte, word and dword pieces: `per_row` values a row, continuation rows aligned under the
/// first. A dword of a dword item that holds an address whose label the source defines is written
/// as that label, so that a table of pointers (a vtable, function pointers, string pointers)
/// still points at its targets once reassembled; in a switch's table so is every dword that is
/// the address of a traced line.
void append_array_piece(std::string& out, const Workspace& ws, const DataPiece& piece,
                        bool labelled, Position p) {
  const ArrayKind& kind = array_kind(piece.kind);
  const std::uint32_t count = piece.size / kind.size;
  append_row_head(out, piece.va, labelled, kind.directive);
  const bool dword_item = piece.kind == PieceKind::Dwords && piece.item != nullptr;
  const std::uint8_t* bytes = ws.input.image.data() + p;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i > 0 && i % kind.per_row == 0) {
      out += "\r\n                ";
      out += kind.directive;
      out += "        ";
    }
    std::uint32_t value = 0;
    for (std::uint32_t b = 0; b < kind.size; ++b) {
      value |= std::uint32_t{bytes[i * kind.size + b]} << (8 * b);
    }
    if (dword_item && element_is_label(ws, *piece.item, p + i * kind.size, value)) {
      append_format(out, "LOC_%08X", value);
    } else {
      append_format(out, kind.format, value);
    }
    if ((i + 1) % kind.per_row != 0 && i + 1 != count) out += ',';
  }
  out += "\r\n";
}

}  // namespace

void append_data_group(std::string& out, const Workspace& ws, const DataGroup& group) {
  if (group.pieces.empty()) {
    for (std::uint32_t va : group.labels) append_bare_label(out, va);
    return;
  }
  std::size_t next_label = 0;
  for (const DataPiece& piece : group.pieces) {
    const auto p = ws.va_to_position(piece.va);
    if (!p) continue;
    // Items without bytes of their own inside the group are labels alone before the piece.
    while (next_label < group.labels.size() && group.labels[next_label] < piece.va) {
      append_bare_label(out, group.labels[next_label++]);
    }
    const bool labelled = next_label < group.labels.size() && group.labels[next_label] == piece.va;
    if (labelled) ++next_label;
    if (piece.kind == PieceKind::Text) {
      append_row_head(out, piece.va, labelled, "db");
      std::uint64_t end = std::uint64_t{*p} + piece.size;
      // The terminating NUL is written as the closing 0; a string cut short has none.
      if (piece.string_end && end > *p && ws.input.image.data()[end - 1] == 0) --end;
      append_string_bytes(out, ws, *p, end, piece.string_end);
    } else {
      append_array_piece(out, ws, piece, labelled, *p);
    }
  }
  while (next_label < group.labels.size()) append_bare_label(out, group.labels[next_label++]);
}

std::vector<DataElement> dword_item_elements(const Workspace& ws, const DataRef& ref) {
  std::vector<DataElement> elements;
  const std::optional<Position> p = ws.va_to_position(ref.va);
  if (!p) return elements;
  const LaidOutItem item = lay_out_item(ws, ref);
  for (std::uint32_t at = 0; at + 4 <= item.size; at += 4) {
    const std::uint32_t value = load32(ws.input.image.data() + *p + at);
    elements.push_back({value, element_is_label(ws, ref, *p + at, value)});
  }
  return elements;
}

std::string data_item_text(const Workspace& ws, const DataRef& ref) {
  if (!has_dump_choice(ref)) return {};
  const DataRef* item = &ref;
  std::string out;
  for (const DataGroup& group : lay_out_data(ws, {&item, 1})) append_data_group(out, ws, group);
  return out;
}

void write_data_section(const Workspace& ws, TextSink& file, LogSink& log) {
  if (ws.data_refs.count_done_data_refs() == 0) return;
  file.write(".DATA\r\n\r\n");
  std::vector<const DataRef*> items;
  for (const DataRef& ref : ws.data_refs.refs()) {
    if ((ref.flags & DataRefDone) == 0) continue;
    if ((ref.flags & (DataRefIgnore | DataRefCode | DataRefImport)) != 0) continue;
    if (!has_dump_choice(ref)) {
      log_format(log, msg::kUnhandledReferenceType, ref.flags);
      continue;
    }
    items.push_back(&ref);
  }
  std::vector<std::uint32_t> cut;
  std::vector<DataGroup> groups = lay_out_data(ws, items, {}, &cut);
  for (std::uint32_t va : cut) log_format(log, msg::kItemCutShort, va);
  // Each group stands where its first item does in the list: items that overlap none keep their
  // places, an item inside another is written as a label inside it.
  std::stable_sort(groups.begin(), groups.end(), [](const DataGroup& a, const DataGroup& b) {
    return a.first_item < b.first_item;
  });
  std::string out;
  for (const DataGroup& group : groups) {
    append_data_group(out, ws, group);
    file.write(out);
    out.clear();
  }
  file.write("\r\n");
}

void write_assembly_text(const Workspace& ws, TextSink& sink, std::string_view identifier,
                         LogSink& log) {
  if (identifier.empty()) log.write(msg::kNoIdentifier);
  BufferedSink buffered(sink);
  log.write(msg::kDumpingDatabase);
  if (ws.data_refs.count_data_refs() != 0) {
    log.write(msg::kWritingDataReferences);
    write_data_section(ws, buffered, log);
  } else {
    log.write(msg::kNoDataReferencesDumped);
  }
  log.write(msg::kWritingDisassembly);
  buffered.write(".CODE\r\n\r\n");
  ws.disasm.for_each_line([&](LineId line) {
    append_line_block(buffered.buffer(), ws, line, identifier, false, "\r\n");
    buffered.flush_if_full();
  });
  buffered.flush();
}

Status write_assembly(const Workspace& ws, const std::string& path, std::string_view identifier,
                      LogSink& log) {
  AtomicFile file;
  if (Status opened = file.open(path); !opened) {
    log_format(log, msg::kCannotOpenForWriting, path.c_str(), opened.message.c_str());
    return opened;
  }
  write_assembly_text(ws, file, identifier, log);
  if (Status written = file.commit(); !written) {
    log_format(log, msg::kCannotWriteFile, path.c_str(), written.message.c_str());
    return written;
  }
  log.write(msg::kDone);
  return {};
}

}  // namespace zentrik

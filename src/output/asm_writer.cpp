#include "output/asm_writer.h"

#include <algorithm>
#include <cstdio>

#include "base/messages.h"
#include "base/atomic_file.h"
#include "trace/data_ref_processing.h"
#include "trace/row_layout.h"

namespace zentrik {

namespace {

/// Appends one number formatted by a short fixed format (a label, a value with its directive).
void append_format(std::string& out, const char* format, std::uint32_t value) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, format, value);
  if (n > 0) out.append(buf, std::min(static_cast<std::size_t>(n), sizeof buf - 1));
}

/// A string item: quoted runs of text characters, other bytes as ",0XXh", and a closing ",0".
/// A string that does not start with a text character starts with its number instead of an empty
/// quote, and an empty string is just "0", so that every item assembles.
void append_string_item(std::string& out, const Workspace& ws, Position p) {
  const std::uint8_t* image = ws.input.image.data();
  std::uint64_t end = p;
  while (end < ws.input.image_size && image[end] != 0) ++end;  // stops at the image's end too
  if (end == p) {
    out += "0\r\n";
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
  out += ",0\r\n";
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

/// The label alone, for an item without elements: the code that names it still assembles.
void append_bare_label(std::string& out, std::uint32_t va) {
  append_format(out, "LOC_%08X:\r\n", va);
}

/// True when a traced line starts at the address `value`: its label is defined in the code part.
bool names_line(const Workspace& ws, std::uint32_t value) {
  const auto p = ws.va_to_position(value);
  return p && ws.disasm.line_starting_at(*p) != kNoLine;
}

/// Byte, word and dword items: `per_row` values a row, continuation rows aligned under the first.
/// Elements are read only while they lie wholly inside the image; an item left with no element
/// (count 0, or no room before the image's end) defines its label alone. A dword that holds an
/// address whose label the source defines is written as that label, so that a table of pointers
/// (a vtable, function pointers, string pointers) still points at its targets once reassembled;
/// with `code_labels` (a switch's table) so is every dword that is the address of a traced line.
void append_array_item(std::string& out, const Workspace& ws, std::uint32_t va,
                       std::optional<Position> p, std::uint32_t count, const ArrayKind& kind,
                       bool code_labels = false) {
  std::uint64_t available = 0;
  if (p && *p < ws.input.image_size) available = (ws.input.image_size - *p) / kind.size;
  if (available < count) count = static_cast<std::uint32_t>(available);
  if (count == 0) {
    append_bare_label(out, va);
    return;
  }
  append_format(out, "LOC_%08X    ", va);
  out += kind.directive;
  out += "        ";
  const std::uint8_t* bytes = ws.input.image.data() + *p;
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
    const Position element = *p + i * kind.size;
    const bool address = &kind == &kDwords && element_holds_address(ws, element, value) &&
                         label_defined(ws, value);
    if (address || (code_labels && names_line(ws, value))) {
      append_format(out, "LOC_%08X", value);
    } else {
      append_format(out, kind.format, value);
    }
    if ((i + 1) % kind.per_row != 0 && i + 1 != count) out += ',';
  }
  out += "\r\n";
}

}  // namespace

std::string data_item_text(const Workspace& ws, const DataRef& ref) {
  const std::uint32_t flags = ref.flags;
  if ((flags & (DataRefString | DataRefByte | DataRefWord | DataRefDword)) == 0) return {};
  std::string out;
  const auto p = ws.va_to_position(ref.va);
  if ((flags & DataRefString) != 0) {
    if (!p || *p >= ws.input.image_size) {
      append_bare_label(out, ref.va);
    } else {
      append_format(out, "LOC_%08X    db        ", ref.va);
      append_string_item(out, ws, *p);
    }
    return out;
  }
  const std::uint32_t count = data_ref_count(flags);
  const ArrayKind& kind =
      (flags & DataRefByte) != 0 ? kBytes : (flags & DataRefWord) != 0 ? kWords : kDwords;
  const bool jump_table =
      &kind == &kDwords && p && ws.jump_tables.table_starting_at(*p) != nullptr;
  append_array_item(out, ws, ref.va, p, count, kind, jump_table);
  return out;
}

void write_data_section(const Workspace& ws, TextSink& file, LogSink& log) {
  if (ws.data_refs.count_done_data_refs() == 0) return;
  file.write(".DATA\r\n\r\n");
  for (const DataRef& ref : ws.data_refs.refs()) {
    if ((ref.flags & DataRefDone) == 0) continue;
    if ((ref.flags & (DataRefIgnore | DataRefCode | DataRefImport)) != 0) continue;
    const std::string item = data_item_text(ws, ref);
    if (item.empty()) {
      log_format(log, msg::kUnhandledReferenceType, ref.flags);
      continue;
    }
    file.write(item);
  }
  file.write("\r\n");
}

void append_code_block(std::string& out, const Workspace& ws, std::string_view identifier,
                       LineId line) {
  if (line == ws.disasm.trace_start_line && !identifier.empty()) {
    out += identifier;
    out += ":\r\n";
  }
  append_label_rows(out, ws, line, "\r\n");
  const LineText text = ws.disasm.text(line);
  append_instruction_row(out, text, "\r\n");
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
    append_code_block(buffered.buffer(), ws, identifier, line);
    buffered.flush_if_full();
  });
  buffered.flush();
}

WriteResult write_assembly(const Workspace& ws, const std::string& path,
                           std::string_view identifier, LogSink& log) {
  AtomicFile file;
  if (!file.open(path)) {
    log_format(log, msg::kCannotOpenForWriting, path.c_str(), file.error().c_str());
    return {false, file.error()};
  }
  write_assembly_text(ws, file, identifier, log);
  if (!file.commit()) {
    log_format(log, msg::kCannotWriteFile, path.c_str(), file.error().c_str());
    return {false, file.error()};
  }
  log.write(msg::kDone);
  return {true, {}};
}

}  // namespace zentrik

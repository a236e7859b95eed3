#include "trace/process.h"

#include <cstring>

#include "trace/data_ref_ops.h"
#include "trace/tracer.h"
#include "ui/data_ref_panel.h"
#include "ui/file_view.h"
#include "ui/hex_parser.h"
#include "ui/message_log.h"

namespace zentrik {

bool is_hex_digit(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
}

std::string rewrite_line_operands(std::string_view text, std::uint32_t va) {
  std::string out;
  out.reserve(text.size() + 20);
  bool replacing = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    // An address is printed as 0, eight hex digits and h. Only a whole number of that form is a
    // mention: a shorter number, hex letters of a mnemonic or register, or the digits of a label
    // made by an earlier rewrite are left alone even when their value happens to equal `va`.
    if (ch == '0' && !replacing && (i == 0 || !is_hex_digit(text[i - 1]))) {
      std::size_t j = 0;
      while (i + j < text.size() && is_hex_digit(text[i + j])) ++j;
      if (j == 9 && i + j < text.size() && text[i + j] == 'h' &&
          parse_hex(text.substr(i + 1, 8)).number == va) {
        const char before = i == 0 ? text[0] : text[i - 1];
        const char after = i + j + 1 < text.size() ? text[i + j + 1] : '\0';
        if (!(before == '[' && after == ']')) out += "OFFSET ";
        out += "LOC_";
        replacing = true;
        continue;  // drops the leading 0; the digits follow, the h is dropped below
      }
    }
    if (ch == 'h' && replacing) {
      replacing = false;
      continue;
    }
    out += ch;
  }
  return out;
}

void rewrite_line(AppState& app, LineId line, std::uint32_t va) {
  const LineText old_text = app.ws.disasm.text(line);
  std::string text = rewrite_line_operands(old_text, va);
  if (text == old_text.view()) return;
  if (!fit_line_text(text)) {
    log_format(app.port,
               "The line at %08X is too long to take the label LOC_%08X; the address stays.\n",
               app.ws.position_to_va(app.ws.disasm.line(line).address), va);
    return;
  }
  app.ws.disasm.set_text(line, text);
}

namespace {

/// The little-endian dword stored in the image at `position`; bytes beyond the image read as 0.
std::uint32_t image_dword(const Workspace& ws, std::uint64_t position) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < 4; ++i) {
    if (position + i < ws.input.image_size) {
      value |= std::uint32_t{ws.input.image.data()[position + i]} << (8 * i);
    }
  }
  return value;
}

/// Traces a reference chosen as code, with a label reference from each of its sites. False when
/// its address has no place in the image, so there is nothing to trace.
bool trace_code_reference(AppState& app, std::size_t index) {
  Workspace& ws = app.ws;
  const std::uint32_t va = ws.data_refs.refs()[index].va;
  log_format(app.port, "Starting trace from %08X.\n", va);
  const std::size_t before = ws.data_refs.count_data_refs();
  const auto p = ws.va_to_position(va);
  if (!p || *p >= ws.input.image_size) {
    log_format(app.port, "Not traced: %08X is not part of the loaded image.\n", va);
    return false;
  }
  for (const DataRefSite& site : ws.data_refs.refs()[index].sites) {
    ws.disasm.add_label_ref(*p, site.position, RefDataCode);
  }
  load_endpoints(ws, app.port);
  trace(ws, app.port, *p);
  const std::size_t found = ws.data_refs.count_data_refs() - before;
  if (found != 0) {
    log_format(app.port, "Trace complete. Found %Xh new datareferences.\n",
               static_cast<unsigned>(found));
  } else {
    log_message(app.port, "Trace complete. Found no new datareferences.\n");
  }
  log_message(app.port, "Restructing internal disassemblylist.\n");
  ws.disasm.sort_lines_by_address();
  return true;
}

}  // namespace

void process_data_refs(AppState& app) {
  Workspace& ws = app.ws;
  const std::size_t n = ws.data_refs.count_data_refs();
  if (n == 0) {
    log_message(app.port, "No datareferences to process.\n");
    return;
  }

  // Only the references present now are visited; those the traces below find stay unprocessed
  // for the next run. Records are addressed by index: tracing appends to the list.
  for (std::size_t index = 0; index < n; ++index) {
    const std::uint32_t flags = ws.data_refs.refs()[index].flags;
    if ((flags & DataRefDone) != 0) continue;
    if ((flags & DataRefIgnore) != 0) {
      ws.data_refs.refs()[index].flags |= DataRefDone;
      continue;
    }
    // A code reference that cannot be traced stays unprocessed and untouched: its label would
    // name nothing.
    if ((flags & DataRefCode) != 0 && !trace_code_reference(app, index)) continue;

    DataRef& ref = ws.data_refs.refs()[index];
    for (DataRefSite& site : ref.sites) {
      if (site.bound != 0) continue;
      const LineId line = ws.disasm.find_line_containing(site.position);
      if (line != kNoLine) {
        rewrite_line(app, line, ref.va);
      } else {
        log_format(app.port, "Could not bind %08X to disassembly.\n",
                   image_dword(ws, std::uint64_t{site.position} + 1));
      }
      site.bound = 1;
    }
    ref.flags |= DataRefDone;
  }

  log_message(app.port, "Inserting imported functionnames.\n");
  insert_import_names(ws, app.port);
  log_message(app.port, "Preparing disassembly.\n");
  rebuild_file_view(app);
  show_from_row(app, 1);
  if (ws.data_refs.count_data_refs() != n) {
    log_message(app.port, "Binding new datareferences to disassembly.\n");
    bind_data_refs(ws);
  }
  fill_data_ref_list(app);
  log_message(app.port, "Done.\n");
}

}  // namespace zentrik

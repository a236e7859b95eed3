// Collecting data references while code is decoded, binding them to the listing, and naming calls
// through the import table.
#pragma once

#include <cstdint>
#include <string>

#include "base/log_sink.h"
#include "decoder/instruction.h"
#include "listing/row_layout.h"
#include "database/workspace.h"

namespace zentrik {

/// The PE-mode data-reference hook: a value inside a section becomes a data reference with a
/// first guess of what lies there (code, string or dwords).
void classify_data_reference(Workspace& ws, std::uint32_t value, Position site, Position value_at);

/// Puts `ws` in PE mode with classify_data_reference as its data-reference hook.
void install_pe_mode(Workspace& ws);

/// Points every site at the line that holds it and at the row above that line's instruction row
/// in `rows`, and resets every reference's cursor to its first site.
void bind_data_refs(Workspace& ws, const RowMap& rows);

/// Replaces the memory operand "DWORD PTR [0XXXXXXXXh]" of every line that uses an import slot by
/// the imported function's name, and marks the slot's reference processed as an import.
void insert_import_names(Workspace& ws, LogSink& log);

/// Shortens the padding after the mnemonic (keeping one space) until `text` is at most
/// `limit` characters long; false when it cannot be made to fit.
bool fit_line_text(std::string& text, std::size_t limit = 79);

}  // namespace zentrik

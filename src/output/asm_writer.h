// The assembler source writer: a .DATA part with every processed data item and a .CODE part with
// every traced line, its label and the addresses that refer to it.
#pragma once

#include <string>

#include "output/atomic_file.h"
#include "ui/app_state.h"

namespace zentrik {

/// The Save to .asm command after its confirmation: asks for the file name and writes the source.
void save_assembly(AppState& app);

/// Writes the source to `path` with the command's log lines. False when nothing or not all was
/// written (the log says why; an existing file at `path` is then untouched).
bool write_assembly(AppState& app, const std::string& path);

/// Writes the whole source into `sink` with the command's log lines (steps after the file exists).
void write_assembly_text(AppState& app, TextSink& sink);

/// Writes the data part, or nothing when no reference is processed.
void write_data_section(AppState& app, TextSink& sink);

/// Writes one line's code block: identifier row, label row with its referrers, instruction row.
void write_code_line(AppState& app, TextSink& sink, const std::string& identifier, LineId line);

/// One data item of the data part, CR LF included, for a processed data choice; empty when the
/// flags hold no dump kind.
std::string data_item_text(const Workspace& ws, const DataRef& ref);

}  // namespace zentrik

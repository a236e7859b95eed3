// The assembler source writer: a .DATA part with every processed data item and a .CODE part with
// every traced line, its label and the addresses that refer to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/log_sink.h"
#include "base/status.h"
#include "base/text_sink.h"
#include "trace/data_layout.h"
#include "database/workspace.h"

namespace zentrik {

/// Writes the whole source into `sink` with the command's log lines. `identifier` (already cut
/// to its row text) stands above the start line.
void write_assembly_text(const Workspace& ws, TextSink& sink, std::string_view identifier,
                         LogSink& log);

/// Writes the source to `path` through a temporary file, with the command's log lines. Fails as
/// WriteFailed, the message the cause (an existing file is then untouched).
Status write_assembly(const Workspace& ws, const std::string& path, std::string_view identifier,
                      LogSink& log);

/// Writes the data part, or nothing when no reference is processed.
void write_data_section(const Workspace& ws, TextSink& sink, LogSink& log);

/// One data item of the data part, CR LF included, for a processed data choice; empty when the
/// flags hold no dump kind.
std::string data_item_text(const Workspace& ws, const DataRef& ref);

/// An element of a dword item: its value, and whether the source writes it as the label of that
/// address (a pointer whose target has a label, an entry of a switch's table).
struct DataElement {
  std::uint32_t value = 0;
  bool label = false;
};

/// The dwords of a dword item as the data part writes them.
std::vector<DataElement> dword_item_elements(const Workspace& ws, const DataRef& ref);

/// The rows of a group of data items (see lay_out_data): each item's label starts the row of its
/// first bytes, every byte is written once, in the data part's formats.
void append_data_group(std::string& out, const Workspace& ws, const DataGroup& group);

}  // namespace zentrik

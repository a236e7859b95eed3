// Everything that belongs to the loaded input: the image, the address conversions, the decoder's
// state, the disassembly database, the data references and the endpoints.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "decoder/decode_flags.h"
#include "image/input_image.h"
#include "database/data_refs.h"
#include "database/disasm_list.h"
#include "database/endpoints.h"
#include "database/jump_tables.h"

namespace zentrik {

/// How traces go about their work; chosen by the front end through the session, kept across
/// resets.
struct TraceOptions {
  /// An indirect jump through a switch's table of code addresses traces every entry and records
  /// the table (see JumpTable); off, the jump ends the flow and the table is one data reference.
  bool jump_tables = true;
};

struct Workspace {
  Workspace() { install_raw_mode(); }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  InputImage input;
  AddressMap addresses;
  /// DecodeFlags and the data-reference hook. The hook points back at this workspace in PE mode.
  DecoderState decoder;
  DisasmList disasm;
  DataRefList data_refs;
  EndpointList endpoints;
  /// The switch tables the traces found, by jump site; see jump_table_at_site.
  JumpTableList jump_tables;
  TraceOptions trace_options;

  /// Runs of string bytes already scanned while guessing data references ([start, end) -> the
  /// first byte after the run), so that many references into one long run read it once.
  struct ScanCache {
    std::map<Position, Position> alnum_runs;
    std::map<Position, Position> text_runs;
    /// The addresses the image's base relocations hold, ascending, made on first use.
    std::vector<std::uint32_t> relocation_targets;
    bool relocation_targets_made = false;
  } scan_cache;
  /// How many references have been guessed Ignore because the image's relocations do not name
  /// them (less those a relocated site showed to be addresses after all).
  std::uint32_t ignored_without_relocation = 0;
  /// Processed references whose address processing could not turn into a label in some line
  /// (a site in no line, a line too long to take it), by address. Kept for the session.
  std::set<std::uint32_t> unplaced_refs;

  bool loaded() const { return input.loaded(); }
  bool is_pe() const { return addresses.mode() == AddressMode::PE; }

  /// The switch table that the indirect jump starting at `site` goes through, or nullptr: the
  /// table's entries in table order and, in the two-level form, the byte table of each case's
  /// entry (JumpTable::case_target gives the edge of each case).
  const JumpTable* jump_table_at_site(Position site) const {
    return jump_tables.jump_table_at_site(site);
  }

  std::uint32_t position_to_va(Position position) const {
    return addresses.position_to_va(position);
  }
  std::optional<Position> va_to_position(std::uint32_t va) const {
    return addresses.va_to_position(va);
  }

  /// PE mode: PE conversions, and data references collected by `hook` (the tracer's
  /// classify_data_reference, see install_pe_mode in trace/data_ref_ops.h).
  void install_pe_mode(DataRefHook hook);
  /// Raw mode (also the state at start-up): raw conversions, data references ignored.
  void install_raw_mode();

  /// Frees the image, the section and import lists, every line, reference and data reference and
  /// the endpoints. The conversions stay in their mode; in PE mode they then cover no section.
  void reset();

  /// Reads up to `count` bytes of the image from `position`, never beyond the image's end;
  /// returns how many were available.
  std::uint32_t available(Position position, std::uint32_t count) const {
    if (position >= input.image_size) return 0;
    const std::uint32_t left = input.image_size - position;
    return left < count ? left : count;
  }
};

}  // namespace zentrik

// Everything that belongs to the loaded input: the image, the address conversions, the decoder's
// state, the disassembly database, the data references, the endpoints and the listing's row map.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "decoder/decode_flags.h"
#include "image/input_image.h"
#include "trace/data_refs.h"
#include "trace/disasm_list.h"
#include "trace/endpoints.h"
#include "ui/file_view_state.h"

namespace zentrik {

struct Workspace {
  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  InputImage input;
  AddressMap addresses;
  /// DecodeFlags and the data-reference hook. The hook points back at this workspace in PE mode.
  DecoderState decoder;
  DisasmList disasm;
  DataRefList data_refs;
  EndpointList endpoints;
  FileViewState view;
  /// Called by visit_lines for every line: the file view's row builder, swapped for the source
  /// writer's line writer while a source file is written.
  std::function<void(LineId)> line_visitor;

  /// Runs of string bytes already scanned while guessing data references ([start, end) -> the
  /// first byte after the run), so that many references into one long run read it once.
  struct ScanCache {
    std::map<Position, Position> alnum_runs;
    std::map<Position, Position> text_runs;
  } scan_cache;

  std::uint32_t position_to_va(Position position) const {
    return addresses.position_to_va(position);
  }
  std::optional<Position> va_to_position(std::uint32_t va) const {
    return addresses.va_to_position(va);
  }

  /// PE mode: PE conversions, and data references collected by classify_data_reference.
  void install_pe_mode();
  /// Raw mode (also the state at start-up): raw conversions, data references ignored.
  void install_raw_mode();

  /// Reads up to `count` bytes of the image from `position`, never beyond the image's end;
  /// returns how many were available.
  std::uint32_t available(Position position, std::uint32_t count) const {
    if (position >= input.image_size) return 0;
    const std::uint32_t left = input.image_size - position;
    return left < count ? left : count;
  }
};

/// Calls the workspace's line_visitor for every line in list order.
void visit_lines(Workspace& ws);

}  // namespace zentrik

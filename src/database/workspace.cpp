/*
 * Sets the address conversions and the data-reference hook together for PE or raw input, and
 * empties the workspace without leaving the current mode.
 */
#include "database/workspace.h"

namespace zentrik {

void Workspace::install_pe_mode(DataRefHook hook) {
  addresses.set_pe(input);
  decoder.data_ref_hook = hook;
}

void Workspace::install_raw_mode() {
  addresses.set_raw();
  decoder.data_ref_hook = {};  // raw input: nothing is a data reference
}

void Workspace::reset() {
  input.image.release();
  input.image_size = 0;
  input.image_base = 0;
  input.entry_point_rva = 0;
  input.sections = {};
  input.imports = {};
  input.zero_fill = {};
  input.relocations = {};
  input.relocated_sections = {};
  // Runs after the input is emptied, so the PE conversions are set from an image without sections.
  if (addresses.mode() == AddressMode::PE) addresses.set_pe(input);
  disasm.reset(0);
  data_refs.clear_data_refs();
  scan_cache = {};
  ignored_without_relocation = 0;
  unplaced_refs.clear();
  endpoints.clear_endpoints();
  // The decoder's hook and trace_options are not touched, so they carry over to the next input.
  jump_tables.clear();
}

}  // namespace zentrik

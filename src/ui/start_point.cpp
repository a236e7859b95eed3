/*
 * Keeps the file offset and virtual address fields in step for PE inputs and edits the list of
 * endpoints. Each conversion reads one field, looks for the first section that holds the value and
 * writes the other field. Empty or malformed text leaves the other field alone, while a
 * well-formed number outside every section writes "Invalid" there. Endpoints are checked against
 * the loaded file before they enter the list box.
 */
#include "ui/start_point.h"

#include "ui/control_ids.h"
#include "ui/hex_parser.h"
#include "ui/message_log.h"

namespace zentrik {

namespace {

/// A field's text as the conversions read it: at most 29 characters.
std::string field_text(ControlPort& port, int id) {
  std::string text = port.get_text(id);
  if (text.size() > 29) text.resize(29);
  return text;
}

}  // namespace

void offset_to_va_field(AppState& app) {
  if (!app.is_pe) return;
  const std::string text = field_text(app.port, IDC_FILE_OFFSET);
  if (text.empty()) return;
  const HexValue offset = parse_hex(text);
  if (!offset.valid) return;
  const InputImage& input = app.ws.input;
  // The first match wins, so an offset where one section's raw data ends and the next begins is
  // given to whichever is listed first.
  for (const SectionInfo& s : input.sections) {
    // Both ends of the raw data count; the comparison is made without wrapping.
    if (s.PointerToRawData <= offset.number &&
        offset.number <= std::uint64_t{s.PointerToRawData} + s.SizeOfRawData) {
      // Offset 410h in a section with raw data at 400h and virtual address 1000h, image base
      // 400000h, gives 10h + 1000h + 400000h = 401010h.
      app.port.set_text(IDC_VIRTUAL_ADDRESS,
                        string_format("%X", offset.number - s.PointerToRawData + s.VirtualAddress +
                                                input.image_base));
      return;
    }
  }
  // This word is no hex number, so va_to_offset_field stops at parse_hex if it reads it back.
  app.port.set_text(IDC_VIRTUAL_ADDRESS, "Invalid");
}

void va_to_offset_field(AppState& app) {
  if (!app.is_pe) return;
  const std::string text = field_text(app.port, IDC_VIRTUAL_ADDRESS);
  if (text.empty()) return;
  const HexValue va = parse_hex(text);
  if (!va.valid) return;
  const InputImage& input = app.ws.input;
  // Unsigned, so an address below the base wraps to a large value: 3FFFFFh with base 400000h
  // becomes FFFFFFFFh.
  const std::uint32_t rva = va.number - input.image_base;
  for (const SectionInfo& s : input.sections) {
    if (s.VirtualAddress <= rva && rva <= std::uint64_t{s.VirtualAddress} + s.VirtualSize) {
      app.port.set_text(IDC_FILE_OFFSET,
                        string_format("%X", rva - s.VirtualAddress + s.PointerToRawData));
      return;
    }
  }
  app.port.set_text(IDC_FILE_OFFSET, "Invalid");
}

void add_endpoint(AppState& app) {
  if (!app.input_loaded) {
    log_message(app.port, "Open a file first.\n");
    return;
  }
  const std::optional<std::string> text = app.port.prompt_endpoint();
  // No answer ends quietly; an empty answer parses as 0 and then has to map like any other
  // address.
  if (!text) return;
  const HexValue address = parse_hex_logged(app.port, *text);
  if (!address.valid) return;
  if (app.ws.va_to_position(address.number)) {
    app.port.list_add(IDC_ENDPOINTS, string_format("%08X", address.number));
  } else {
    log_format(app.port, "%08X could not be mapped in this file.\n", address.number);
  }
}

void delete_endpoint(AppState& app) {
  const int selection = app.port.list_selection(IDC_ENDPOINTS);
  // A negative index means that no item is selected.
  if (selection < 0) {
    log_message(app.port, "Select the item to delete first.\n");
    return;
  }
  app.port.list_delete(IDC_ENDPOINTS, selection);
}

}  // namespace zentrik

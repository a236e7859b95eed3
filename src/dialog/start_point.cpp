#include "dialog/start_point.h"

#include "base/messages.h"
#include "dialog/control_ids.h"
#include "dialog/message_log.h"

namespace zentrik {

namespace {

/// A field's text as the conversions read it: at most 29 characters.
std::string field_text(ControlPort& port, int id) {
  std::string text = port.get_text(id);
  if (text.size() > 29) text.resize(29);
  return text;
}

/// Adds an endpoint to the list box once: one already there is selected instead.
void add_endpoint_item(AppState& app, const std::string& item) {
  const int count = app.port.list_count(IDC_ENDPOINTS);
  for (int i = 0; i < count; ++i) {
    if (app.port.list_text(IDC_ENDPOINTS, i) == item) {
      app.port.list_select(IDC_ENDPOINTS, i);
      log_message(app.port, string_format(msg::kEndpointListed, item.c_str()));
      return;
    }
  }
  app.port.list_add(IDC_ENDPOINTS, item);
}

}  // namespace

void offset_to_va_field(AppState& app) {
  if (!app.session.is_pe()) return;
  const std::string text = field_text(app.port, IDC_FILE_OFFSET);
  if (text.empty()) return;
  const HexValue offset = parse_hex(text);
  if (!offset.valid) return;
  const auto va = app.session.offset_to_address(offset.number);
  app.port.set_text(IDC_VIRTUAL_ADDRESS, va ? string_format("%X", *va) : msg::kUnmappedField);
}

void va_to_offset_field(AppState& app) {
  if (!app.session.is_pe()) return;
  const std::string text = field_text(app.port, IDC_VIRTUAL_ADDRESS);
  if (text.empty()) return;
  const HexValue va = parse_hex(text);
  if (!va.valid) return;
  const auto offset = app.session.address_to_offset(va.number);
  app.port.set_text(IDC_FILE_OFFSET, offset ? string_format("%X", *offset) : msg::kUnmappedField);
}

void add_endpoint(AppState& app) {
  if (!app.session.loaded()) {
    log_message(app.port, msg::kOpenFileFirst);
    return;
  }
  std::string typed;
  for (;;) {
    const std::optional<std::string> text = app.port.prompt_endpoint(typed);
    // Cancelled, or OK on an empty field: nothing is added.
    if (!text || text->empty()) return;
    const HexValue address = parse_hex_logged(app.log, *text);
    if (address.valid && app.session.check_endpoint(address.number)) {
      add_endpoint_item(app, string_format("%08X", address.number));
      // The session keeps what a project saves: an endpoint added is work not saved yet.
      app.session.set_endpoints(endpoint_list(app));
      return;
    }
    // A refused entry (the log says why) comes back in the prompt to be mended.
    typed = *text;
  }
}

void delete_endpoint(AppState& app) {
  const int selection = app.port.list_selection(IDC_ENDPOINTS);
  if (selection < 0) {
    log_message(app.port, msg::kSelectEndpointFirst);
    return;
  }
  app.port.list_delete(IDC_ENDPOINTS, selection);
  app.session.set_endpoints(endpoint_list(app));
}

std::vector<std::uint32_t> endpoint_list(AppState& app) {
  std::vector<std::uint32_t> addresses;
  const int count = app.port.list_count(IDC_ENDPOINTS);
  for (int i = 0; i < count; ++i) {
    std::string text = app.port.list_text(IDC_ENDPOINTS, i);
    if (text.size() > 79) text.resize(79);
    // An item that does not parse stops the trace at address 0, after the parser's message.
    addresses.push_back(parse_hex_logged(app.log, text).number);
  }
  return addresses;
}

}  // namespace zentrik

#include "dialog/app_state.h"

#include "dialog/data_ref_panel.h"
#include "dialog/file_view.h"

namespace zentrik {

void PortLog::write(std::string_view text) {
  std::string crlf;
  crlf.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  port_.append_log(crlf);
}

void DialogObserver::listing_changed(std::optional<std::uint32_t> top_row) {
  // Rows of the old listing name other lines in the new one.
  app_.view.marked_row = kNoMarkedRow;
  app_.view.back_rows.clear();
  app_.view.forward_rows.clear();
  clear_file_view(app_);
  if (top_row) show_from_row(app_, *top_row);
}

void DialogObserver::references_changed() {
  fill_data_ref_list(app_);
  // The refilled list has nothing selected: the panel says so instead of showing the choice and
  // the bytes of the reference selected before.
  refresh_data_ref_panel(app_);
}

AppState::AppState(ControlPort& port_in) : port(port_in) {}

}  // namespace zentrik

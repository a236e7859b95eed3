#include "ui/app_state.h"

#include "ui/file_view.h"

namespace zentrik {

AppState::AppState(ControlPort& port_in) : port(port_in) {
  // What the program installs at start-up: raw conversions, data references ignored, and the
  // file view's row builder as the line visitor.
  ws.install_raw_mode();
  ws.line_visitor = [this](LineId line) { file_view_visitor(*this, line); };
}

}  // namespace zentrik

/*
 * Passes each call on to the port; log text goes through a PortLog made for that call.
 */
#include "dialog/message_log.h"

#include "dialog/app_state.h"

namespace zentrik {

void log_message(ControlPort& port, std::string_view text) { PortLog(port).write(text); }

void clear_log(ControlPort& port) { port.clear_log(); }

bool ask_yes_no(ControlPort& port, std::string_view question) { return port.ask_yes_no(question); }

}  // namespace zentrik

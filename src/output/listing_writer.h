// The listing as the file view shows it, as plain text with LF line ends.
#pragma once

#include "output/atomic_file.h"
#include "ui/app_state.h"

namespace zentrik {

/// Writes every line's block in list order. With `addresses`, every instruction row starts with
/// the instruction's address and bytes.
void write_listing(AppState& app, TextSink& sink, bool addresses);

}  // namespace zentrik

// The trace start fields and the endpoint list.
#pragma once

#include <cstdint>
#include <vector>

#include "dialog/app_state.h"

namespace zentrik {

/// When the Fileoffset field loses the focus: shows the matching virtual address (PE input).
void offset_to_va_field(AppState& app);
/// When the Virtual address field loses the focus: shows the matching file offset (PE input).
void va_to_offset_field(AppState& app);
/// The Add button: asks for an address and adds it to the Endpoints list when it maps and is not
/// listed yet. An entry that is not hex or does not map opens the prompt again with its text.
void add_endpoint(AppState& app);
/// The Delete button: removes the selected endpoint.
void delete_endpoint(AppState& app);
/// The addresses of the Endpoints list box, in its order.
std::vector<std::uint32_t> endpoint_list(AppState& app);

}  // namespace zentrik

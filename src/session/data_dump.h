// The bytes at an address of the loaded image as the dialog's dump shows them.
#pragma once

#include <cstdint>
#include <string>

#include "session/session.h"

namespace zentrik {

/// Nine rows of 16 bytes from `va`, each "AAAAAAAA: " with the bytes in hex and then as text;
/// rows past the end of the image are left out, bytes past it show as blanks, and bytes the file
/// should hold but does not (a file cut short) as "??". Empty when `va` maps to no place.
std::string data_bytes_text(const Session& session, std::uint32_t va);

}  // namespace zentrik

// The argument sizes of the functions that the common system DLLs export, for stepping over a call
// of an imported function: a stdcall function removes its arguments itself, a cdecl one leaves
// them to its caller. The table is made at build time from the decorated names in the i686
// mingw-w64 import libraries (see make_import_sizes.py).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zentrik {

struct ImportSize {
  std::string_view name;      ///< as the import names it ("CreateFileA")
  std::uint16_t stack_bytes;  ///< argument bytes a stdcall function removes; 0 for cdecl
  bool cdecl;                 ///< the caller removes the arguments (msvcrt, varargs functions)
};

/// The entry of `name` (compared with case), or nullptr for a function the table does not know.
const ImportSize* find_import_size(std::string_view name);

/// How many functions the table knows.
std::size_t import_size_count();

}  // namespace zentrik

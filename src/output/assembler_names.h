// What MASM and llvm-ml accept as a name: the characters of a name, valid identifiers, the
// reserved words a name must not be, and llvm-ml's rule for names that start with an L.
#pragma once

#include <string_view>

namespace zentrik {

/// A character that can stand inside a name (letters, digits, _ @ $ ?).
bool is_name_char(char c);

/// A name the assemblers take: 1 to 240 name characters, not starting with a digit.
bool is_identifier(std::string_view name);

/// MASM's reserved words that an imported or user-given name could collide with, in any letter
/// case: registers, operators, types, directives and the mnemonics of the x86 and x87 sets
/// (conditional ones under every condition name).
bool is_reserved(std::string_view name);

/// llvm-ml takes every name that starts with an upper-case L for an assembler-local label, which
/// can be neither external nor public.
bool is_local_to_llvm_ml(std::string_view name);

}  // namespace zentrik

// The head of a module: the processor and model directives, and the declarations of every name
// the code uses but neither part defines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentrik {

/// An imported function the code names, and how the module spells it.
struct ImportUse {
  std::string name;      ///< the name the import table gives
  std::string symbol;    ///< the external symbol: __imp_<name>, or IMP_<slot> for no valid name
  bool aliased = false;  ///< the code keeps the name, a text macro maps it to the symbol
};

/// How the module spells the import `name` whose address slot is `iat_va`: a valid name that is
/// no assembler keyword stays in the code and stands for "__imp_<name>"; a keyword is replaced by
/// that symbol; what cannot be a name at all by "IMP_<slot>".
ImportUse import_use(std::string_view name, std::uint32_t iat_va);

/// A label inside a traced instruction: `va` lies `va - line` bytes into the line at `line`.
struct InsideLabel {
  std::uint32_t va = 0;
  std::uint32_t line = 0;
};

/// What the module declares ahead of its parts.
struct ModuleDeclarations {
  std::string public_name;              ///< declared PUBLIC; none when empty
  std::vector<ImportUse> imports;       ///< in the order written (by name)
  std::vector<InsideLabel> inside;      ///< ascending
  std::vector<std::uint32_t> external;  ///< untraced code the routine goes on to, ascending
};

/// The module's head: ".686P" and ".MODEL FLAT", then each group of declarations that is not
/// empty, under its comment, each group followed by an empty row. Rows end in CR LF.
std::string module_header(const ModuleDeclarations& declarations);

}  // namespace zentrik

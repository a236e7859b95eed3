/*
 * Decides how imports are spelled and writes the declarations that open a module. The spelling
 * chosen for each import is what the header later declares, with a text macro only where the code
 * keeps the plain name.
 */
#include "output/module_declarations.h"

#include <cstdio>

#include "output/assembler_names.h"

namespace zentrik {

ImportUse import_use(std::string_view name, std::uint32_t iat_va) {
  ImportUse use;
  use.name = std::string(name);
  // A reserved word cannot be redefined as a macro, so it gets the "__imp_" symbol but no alias.
  use.aliased = is_identifier(name) && !is_reserved(name);
  if (is_identifier(name)) {
    use.symbol = "__imp_" + use.name;
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "IMP_%08X", iat_va);
    use.symbol = buf;
  }
  return use;
}

std::string module_header(const ModuleDeclarations& declarations) {
  std::string header = ".686P\r\n.MODEL FLAT\r\n\r\n";
  if (!declarations.public_name.empty()) {
    header += "PUBLIC " + declarations.public_name + "\r\n\r\n";
  }
  if (!declarations.imports.empty()) {
    header += "; Imported functions: each name stands for its import address slot.\r\n";
    for (const ImportUse& use : declarations.imports) {
      header += "EXTERN " + use.symbol + ":DWORD\r\n";
      if (use.aliased) header += use.name + " TEXTEQU <" + use.symbol + ">\r\n";
    }
    header += "\r\n";
  }
  if (!declarations.inside.empty()) {
    header += "; Addresses inside traced instructions.\r\n";
    for (const InsideLabel& label : declarations.inside) {
      // An address inside an instruction has no row to carry a label, so it becomes a sum:
      // 00401003h in the line at 00401000h gives "LOC_00401003 TEXTEQU <LOC_00401000+3>".
      char buf[64];
      std::snprintf(buf, sizeof buf, "LOC_%08X TEXTEQU <LOC_%08X+%u>\r\n", label.va, label.line,
                    label.va - label.line);
      header += buf;
    }
    header += "\r\n";
  }
  if (!declarations.external.empty()) {
    header += "; Code outside the traced routine.\r\n";
    for (std::uint32_t va : declarations.external) {
      char buf[80];
      std::snprintf(buf, sizeof buf, "EXTERN EXT_%08X:PROC\r\nLOC_%08X TEXTEQU <EXT_%08X>\r\n", va,
                    va, va);
      header += buf;
    }
    header += "\r\n";
  }
  return header;
}

}  // namespace zentrik

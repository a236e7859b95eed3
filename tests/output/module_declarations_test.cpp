// The module's head: how imports are spelt and which declarations it holds.
#include <gtest/gtest.h>

#include "output/module_declarations.h"

namespace zentrik {
namespace {

TEST(ImportUse, KeepsNamesTheAssemblerTakesAndReplacesTheRest) {
  struct Case {
    const char* name;
    const char* symbol;
    bool aliased;
  };
  const Case cases[] = {
      {"LoadLibraryA", "__imp_LoadLibraryA", true},
      {"_write", "__imp__write", true},
      {"ADD", "__imp_ADD", false},         // a mnemonic would not stay a name
      {"offset", "__imp_offset", false},   // nor an operator, in any case
      {"??2@YAPAXI@Z", "__imp_??2@YAPAXI@Z", true},  // MASM takes ? and @ in names
      {"my-func", "IMP_00403010", false},            // but no hyphen
      {"2nd", "IMP_00403010", false},                // nor a digit first
      {"", "IMP_00403010", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImportUse use = import_use(c.name, 0x00403010);
    EXPECT_EQ(use.name, c.name);
    EXPECT_EQ(use.symbol, c.symbol);
    EXPECT_EQ(use.aliased, c.aliased);
  }
}

TEST(ModuleHeader, WritesOnlyTheGroupsThatHoldSomething) {
  EXPECT_EQ(module_header({}), ".686P\r\n.MODEL FLAT\r\n\r\n");

  ModuleDeclarations d;
  d.public_name = "decrypt";
  d.imports = {import_use("ExitProcess", 0x403000), import_use("ADD", 0x403004)};
  d.inside = {{0x401005, 0x401003}};
  d.external = {0x401100, 0x402000};
  EXPECT_EQ(module_header(d),
            ".686P\r\n.MODEL FLAT\r\n\r\n"
            "PUBLIC decrypt\r\n\r\n"
            "; Imported functions: each name stands for its import address slot.\r\n"
            "EXTERN __imp_ExitProcess:DWORD\r\n"
            "ExitProcess TEXTEQU <__imp_ExitProcess>\r\n"
            "EXTERN __imp_ADD:DWORD\r\n"
            "\r\n"
            "; Addresses inside traced instructions.\r\n"
            "LOC_00401005 TEXTEQU <LOC_00401003+2>\r\n"
            "\r\n"
            "; Code outside the traced routine.\r\n"
            "EXTERN EXT_00401100:PROC\r\nLOC_00401100 TEXTEQU <EXT_00401100>\r\n"
            "EXTERN EXT_00402000:PROC\r\nLOC_00402000 TEXTEQU <EXT_00402000>\r\n"
            "\r\n");
}

}  // namespace
}  // namespace zentrik

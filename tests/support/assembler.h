// Assembling a written module or source with llvm-ml-16, the MASM-compatible assembler that the
// tests take as the reference for what "assembles" means.
#pragma once

#include <string>

#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace zentrik::testing {

inline constexpr const char* kAssembler = "llvm-ml-16";

/// Assembles `source` into `name`.obj in `dir`; on failure the assembler's messages are in
/// `errors`.
inline bool assemble(const TempDir& dir, const std::string& source, const std::string& name,
                     std::string& errors) {
  const std::string asm_path = dir.write_text(name + ".asm", source);
  const CommandResult r = run_command(dir, std::string(kAssembler) + " -m32 -c " + quoted(asm_path) +
                                               " -Fo " + quoted(dir.path(name + ".obj")));
  errors = r.out + r.err;
  return r.status == 0;
}

}  // namespace zentrik::testing

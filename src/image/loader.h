// Loading the input file: a PE image laid out at its virtual addresses, any other file as raw
// bytes after the user agrees, or a project file of the tool's own.
#pragma once

#include <cstdint>
#include <string>

#include "ui/app_state.h"

namespace zentrik {

/// SizeOfImage above this is refused before anything is allocated: no real 32-bit image is that
/// large, and a hostile header must not make the tool take gigabytes.
inline constexpr std::uint32_t kMaxImageSize = 512u << 20;
/// Import slots read at most; real programs import a few thousand functions.
inline constexpr std::size_t kMaxImports = 1u << 20;

/// Opens `path`: resets the database, then loads a project (a path ending in ".QOV", any case), a
/// PE image, or after the raw-mode question the file's bytes. Returns 1 on success, 0 on failure;
/// every failure is reported in the log and leaves nothing loaded.
int load_input(AppState& app, const std::string& path);

/// Reads the section table of the PE header at `header` (offset in `file`) into the image's
/// section list; returns the number of sections.
std::uint32_t read_section_table(InputImage& input, const std::uint8_t* file, std::uint32_t header);

/// Reads the import descriptors at virtual address `descriptors` and appends one entry per
/// non-zero import address slot; returns the number of entries added.
std::uint32_t read_imports(Workspace& ws, ControlPort& port, std::uint32_t descriptors);

/// Empties the section and import lists.
void clear_sections(InputImage& input);
void clear_imports(InputImage& input);

/// True when the path ends in ".QOV", in any case.
bool is_project_path(const std::string& path);

}  // namespace zentrik

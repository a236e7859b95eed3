// Loading an input file's bytes: a PE image laid out at its virtual addresses with its sections
// and imports, or any other file as raw bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/log_sink.h"
#include "base/status.h"
#include "image/input_image.h"

namespace zentrik {

/// SizeOfImage above this is refused before anything is allocated: no real 32-bit image is that
/// large, and a hostile header must not make the tool take gigabytes.
inline constexpr std::uint32_t kMaxImageSize = 512u << 20;
/// Import slots read at most; real programs import a few thousand functions.
inline constexpr std::size_t kMaxImports = 1u << 20;

/// What the first bytes of a file say: `not_pe` is the reason ("Not a PE-file - ...\n") when the
/// file has no PE header, else null and `header` is the offset of the PE signature.
struct PeHeaderCheck {
  const char* not_pe = nullptr;
  std::uint32_t header = 0;
};
PeHeaderCheck check_pe_header(std::span<const std::uint8_t> file);

/// Lays out the PE image of `file` (whose PE signature is at `header`) into `input` and installs
/// the PE conversions in `addresses`; lists sections and imports in the log. A failure (BadPe,
/// NotX86 or OutOfMemory, its message the line logged) leaves `input` empty.
Status load_pe_image(InputImage& input, AddressMap& addresses, std::span<const std::uint8_t> file,
                     std::uint32_t header, LogSink& log);

/// Copies `file` into `input` as a raw image and installs the raw conversions; fails (logged) as
/// OutOfMemory.
Status load_raw_image(InputImage& input, AddressMap& addresses, std::span<const std::uint8_t> file,
                      LogSink& log);

/// Reads the section table of the PE header at `header` (offset in `file`) into the image's
/// section list; returns the number of sections.
std::uint32_t read_section_table(InputImage& input, const std::uint8_t* file, std::uint32_t header);

/// Reads the import descriptors at virtual address `descriptors` and appends one entry per
/// non-zero import address slot; returns the number of entries added.
std::uint32_t read_imports(InputImage& input, const AddressMap& addresses, LogSink& log,
                           std::uint32_t descriptors);

/// Empties the section and import lists.
void clear_sections(InputImage& input);
void clear_imports(InputImage& input);

/// True when the path ends in ".QOV", in any case.
bool is_project_path(std::string_view path);

}  // namespace zentrik

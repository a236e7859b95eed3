// The loaded input: the image buffer, its PE facts, and the conversions between positions in the
// image and the addresses the user sees.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decoder/decoder.h"
#include "image/zeroed_memory.h"

namespace zentrik {

/// The section header fields the tool uses, copied from the section table.
struct SectionInfo {
  char Name[8] = {};                   ///< as stored, not necessarily NUL-terminated
  std::uint32_t VirtualSize = 0;       ///< size in memory (the header's Misc field)
  std::uint32_t VirtualAddress = 0;    ///< start relative to the image base
  std::uint32_t SizeOfRawData = 0;     ///< bytes stored in the file
  std::uint32_t PointerToRawData = 0;  ///< file offset of those bytes
  std::uint32_t Characteristics = 0;   ///< 0x20: contains code
};

/// One non-zero slot of an import address table.
struct ImportEntry {
  std::uint32_t iat_va = 0;  ///< virtual address of the slot: what calls through it name
  /// The imported function's name from its hint/name entry; empty for an ordinal import or an
  /// entry that lies outside the image or is not a plain printable name.
  std::string name;
};

/// Which meaning addresses have: virtual addresses of a PE image, or file offsets of a raw file.
enum class AddressMode : std::uint8_t { Raw, PE };

/// Zero-initialised image storage with kDecodePadding zero bytes after its end. Pages that no
/// section touches cost nothing.
class ImageBuffer {
public:
  ImageBuffer() = default;
  /// Allocates `size` zero bytes plus padding; false (and nothing allocated) when that fails.
  bool allocate(std::uint32_t size);
  void release();
  bool empty() const { return memory_.empty(); }
  std::uint8_t* data() { return static_cast<std::uint8_t*>(memory_.data()); }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(memory_.data()); }
  std::uint32_t size() const { return size_; }

private:
  ZeroedMemory memory_;
  std::uint32_t size_ = 0;
};

/// The loaded input file, one at a time.
struct InputImage {
  /// The loaded image: the whole file in raw mode; in PE mode SizeOfImage bytes with the headers
  /// and sections read into place. Always followed by zero padding for the decoder.
  ImageBuffer image;
  std::uint32_t image_size = 0;       ///< bytes of `image`; every position lies below it
  std::uint32_t image_base = 0;       ///< PE: the optional header's ImageBase
  std::uint32_t entry_point_rva = 0;  ///< PE: AddressOfEntryPoint, relative to image_base
  std::vector<SectionInfo> sections;  ///< PE: the section table in table order
  std::vector<ImportEntry> imports;   ///< PE: import address slots in descriptor, then slot order
  /// PE: the runs [first, second) of the image that no byte of the file was read into, sorted and
  /// disjoint: uninitialised data, the room a packer unpacks into, a SizeOfImage far beyond the
  /// sections. Empty for a raw image. The tracer decodes nothing there.
  std::vector<std::pair<Position, Position>> zero_fill;
  /// PE: the positions of the dwords the base relocation directory names (HIGHLOW fixups),
  /// sorted and unique. Empty when the image has no relocations.
  std::vector<Position> relocations;
  /// PE: per section (in table order), whether any relocation lies in it. A section with none
  /// says nothing about which of its numbers are addresses.
  std::vector<bool> relocated_sections;
  /// project_checksum of the file's bytes as they were read for this image.
  std::array<std::uint8_t, 16> file_fingerprint{};

  bool loaded() const { return !image.empty(); }
  /// True when a base relocation names the dword at `position`.
  bool is_relocated(Position position) const;
  /// The relocated dwords that lie wholly in the positions [from, from + size), ascending.
  std::span<const Position> relocations_within(Position from, std::uint32_t size) const;
  /// True when a dword that a base relocation names overlaps the positions [from, to).
  bool relocation_overlaps(std::uint64_t from, std::uint64_t to) const;
  /// True when `position` lies in one of the zero_fill runs.
  bool in_zero_fill(Position position) const;
  CodeBytes code() const { return {image.data(), image_size}; }
};

/// Converts between positions and addresses under the mode the loader installed. In PE mode an
/// address maps when the first section (in table order) whose [VirtualAddress, +VirtualSize)
/// holds it puts it inside the image buffer; the lookup is a binary search over a table built once
/// per load. In raw mode every offset is a position (readers check it against the image size).
class AddressMap {
public:
  /// Installs the raw conversions (also the state at start-up).
  void set_raw();
  /// Installs the PE conversions for `input`'s sections and image base.
  void set_pe(const InputImage& input);

  AddressMode mode() const { return mode_; }

  std::uint32_t position_to_va(Position position) const {
    return mode_ == AddressMode::PE ? position + image_base_ : position;
  }
  std::optional<Position> va_to_position(std::uint32_t va) const;

  /// PE mode: the index in the section table of the first section holding `va`, if any. Holding
  /// means ImageBase + VirtualAddress <= va < ImageBase + VirtualAddress + VirtualSize.
  std::optional<std::size_t> section_of(std::uint32_t va) const;

private:
  /// A run of addresses [start, end) that one section holds first; sorted, disjoint.
  struct Span {
    std::uint64_t start;
    std::uint64_t end;
    std::uint32_t section;
  };
  AddressMode mode_ = AddressMode::Raw;
  std::uint32_t image_base_ = 0;
  std::uint32_t image_size_ = 0;
  std::vector<Span> spans_;
};

/// The virtual address of a file offset that lies in a section's raw data (both ends count), by
/// the first such section in table order.
std::optional<std::uint32_t> file_offset_to_va(const InputImage& input, std::uint32_t offset);

/// The file offset of a virtual address that lies in a section's [VirtualAddress, +VirtualSize]
/// (both ends count), by the first such section in table order.
std::optional<std::uint32_t> va_to_file_offset(const InputImage& input, std::uint32_t va);

}  // namespace zentrik

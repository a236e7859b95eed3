// A growable byte buffer with a read/write cursor, in which a project's records are collected
// before they are compressed, and from which they are read back after expanding.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zentrik {

struct ProjectBuffer {
  /// The contents; bytes beyond `size` are zero.
  std::vector<std::uint8_t> data;
  /// 1 while `data` holds a compressed block, 0 while it holds plain records.
  std::uint8_t compressed = 0;
  /// Bytes of valid contents: the highest cursor value a write reached.
  std::uint32_t size = 0;
  /// Where the next write or read takes place.
  std::uint32_t cursor = 0;
};

/// Fresh storage of 1024 zero bytes, size, cursor and flag 0.
void buffer_init(ProjectBuffer& buffer);
/// Releases the storage and sets every field to 0.
void buffer_free(ProjectBuffer& buffer);
/// Makes room for `n` bytes at the cursor at once, so that the writes that fill it never grow
/// the storage.
void buffer_reserve(ProjectBuffer& buffer, std::uint32_t n);
/// Writes `n` bytes at the cursor, growing the storage as needed, and moves the cursor past them.
void buffer_write(ProjectBuffer& buffer, const void* bytes, std::uint32_t n);
/// Copies `n` bytes from the cursor when the buffer holds them and returns true; otherwise copies
/// nothing, leaves the cursor and returns false.
bool buffer_read(ProjectBuffer& buffer, void* destination, std::uint32_t n);
/// Replaces plain contents by their compressed block (nothing when already compressed).
void compress_buffer(ProjectBuffer& buffer);
/// Replaces a compressed block by the records it holds; false (buffer unchanged) for a damaged
/// block.
bool expand_buffer(ProjectBuffer& buffer);
/// Makes the records of the compressed `block` (which may run on past its size field) the
/// buffer's plain contents, without first copying the block in; false (buffer unchanged) for a
/// damaged block.
bool expand_into_buffer(ProjectBuffer& buffer, std::span<const std::uint8_t> block);

}  // namespace zentrik

#include "project/project_buffer.h"

#include <cstring>
#include <span>

#include "project/lz.h"

namespace zentrik {

void buffer_init(ProjectBuffer& buffer) {
  buffer.data.assign(1024, 0);
  buffer.compressed = 0;
  buffer.size = 0;
  buffer.cursor = 0;
}

void buffer_free(ProjectBuffer& buffer) {
  buffer.data = {};
  buffer.compressed = 0;
  buffer.size = 0;
  buffer.cursor = 0;
}

void buffer_write(ProjectBuffer& buffer, const void* bytes, std::uint32_t n) {
  // The storage keeps at least one byte beyond the cursor, in steps of 1024; it grows
  // geometrically so that collecting a large project copies each byte a few times only.
  const std::uint64_t needed = std::uint64_t{buffer.cursor} + n;
  if (needed >= buffer.data.size()) {
    std::uint64_t capacity = buffer.data.size() < 1024 ? 1024 : buffer.data.size();
    while (needed >= capacity) capacity *= 2;
    buffer.data.resize(capacity, 0);
  }
  if (n != 0) std::memcpy(buffer.data.data() + buffer.cursor, bytes, n);
  buffer.cursor += n;
  if (buffer.size < buffer.cursor) buffer.size = buffer.cursor;
}

bool buffer_read(ProjectBuffer& buffer, void* destination, std::uint32_t n) {
  if (std::uint64_t{buffer.cursor} + n > buffer.size) return false;
  if (n != 0) std::memcpy(destination, buffer.data.data() + buffer.cursor, n);
  buffer.cursor += n;
  return true;
}

void compress_buffer(ProjectBuffer& buffer) {
  if (buffer.compressed == 1) return;
  const std::vector<std::uint8_t> block =
      lz_compress(std::span<const std::uint8_t>(buffer.data.data(), buffer.size));
  buffer_free(buffer);
  buffer_init(buffer);
  buffer_write(buffer, block.data(), static_cast<std::uint32_t>(block.size()));
  buffer.compressed = 1;
}

bool expand_buffer(ProjectBuffer& buffer) {
  const auto records = lz_expand(std::span<const std::uint8_t>(buffer.data.data(), buffer.size));
  if (!records) return false;
  buffer_free(buffer);
  buffer_init(buffer);
  buffer_write(buffer, records->data(), static_cast<std::uint32_t>(records->size()));
  buffer.compressed = 0;
  return true;
}

}  // namespace zentrik

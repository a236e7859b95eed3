#include "project/project_buffer.h"

#include <cstring>
#include <span>

#include "project/huge_pages.h"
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

// The storage keeps at least one byte beyond the cursor, in steps of 1024.

void buffer_reserve(ProjectBuffer& buffer, std::uint32_t n) {
  const std::uint64_t needed = std::uint64_t{buffer.cursor} + n;
  if (needed < buffer.data.size()) return;
  const std::size_t size = static_cast<std::size_t>((needed / 1024 + 1) * 1024);
  std::vector<std::uint8_t> grown;
  reserve_on_huge_pages(grown, size);
  grown.assign(buffer.data.begin(), buffer.data.end());
  grown.resize(size, 0);
  buffer.data.swap(grown);
}

void buffer_write(ProjectBuffer& buffer, const void* bytes, std::uint32_t n) {
  // Growing geometrically, collecting a large project copies each byte a few times only.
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

namespace {

/// Makes `contents` the buffer's storage, with the cursor after them and one zero byte beyond
/// (within the capacity the compressor and the expander leave for it, so nothing is copied).
void adopt(ProjectBuffer& buffer, std::vector<std::uint8_t>&& contents) {
  contents.push_back(0);
  buffer.data = std::move(contents);
  buffer.size = static_cast<std::uint32_t>(buffer.data.size() - 1);
  buffer.cursor = buffer.size;
}

}  // namespace

void compress_buffer(ProjectBuffer& buffer) {
  if (buffer.compressed == 1) return;
  std::vector<std::uint8_t> block =
      lz_compress(std::span<const std::uint8_t>(buffer.data.data(), buffer.size));
  adopt(buffer, std::move(block));
  buffer.compressed = 1;
}

bool expand_buffer(ProjectBuffer& buffer) {
  return expand_into_buffer(buffer, std::span<const std::uint8_t>(buffer.data.data(), buffer.size));
}

bool expand_into_buffer(ProjectBuffer& buffer, std::span<const std::uint8_t> block) {
  auto records = lz_expand(block);
  if (!records) return false;
  adopt(buffer, std::move(*records));
  buffer.compressed = 0;
  return true;
}

}  // namespace zentrik

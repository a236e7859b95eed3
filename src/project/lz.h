// The compressor behind project files: a greedy LZ77 coder with an 8194-byte window, matches of 3
// to 34 bytes and a bit-packed stream. The block layout is documented above `lz_expand` in lz.cpp.
// Blocks must stay readable by every other reader of the project format, so the writer's choice of
// match (longest, nearest among equal lengths, with one tie-break exception) is part of the format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zentrik {

/// Compresses `input` into one block: the 8-byte header (uncompressed length, block size) and the
/// bit stream. The block is never longer than n + n/8 + 9 bytes. Inputs whose length or block size
/// would not fit the header's 32-bit fields give an empty vector (a real block has at least 9
/// bytes).
std::vector<std::uint8_t> lz_compress(std::span<const std::uint8_t> input);

/// Expands one block. `block` may be longer than the block's size field (the rest is ignored).
/// Gives the n bytes the header announces, or nullopt when the block is damaged: too short for its
/// header, a size field below 8 or beyond `block`, an n the stream could never produce, a match
/// reaching before the start of the output, or a stream that ends before n bytes.
std::optional<std::vector<std::uint8_t>> lz_expand(std::span<const std::uint8_t> block);

}  // namespace zentrik

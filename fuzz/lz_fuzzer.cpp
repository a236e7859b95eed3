// The project compressor's reader on arbitrary blocks, and its writer on arbitrary data:
//  - lz_expand either refuses a block or gives exactly the length its header announces;
//  - every input compresses within the documented bound and expands back to itself;
//  - on short inputs the compressor writes the very bytes of the plain reference writer, since
//    other readers of the format expect its choice of matches.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "project/lz.h"
#include "project/lz_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zentrik;
  const std::span<const std::uint8_t> input(data, size);

  if (const auto expanded = lz_expand(input)) {
    const std::uint32_t n = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                            std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24;
    fuzz::check(expanded->size() == n, "expanded length differs from the block's header");
  }

  const std::vector<std::uint8_t> block = lz_compress(input);
  fuzz::check(block.size() >= 9 && block.size() <= size + size / 8 + 9,
              "compressed block outside its size bound");
  const auto back = lz_expand(block);
  fuzz::check(back.has_value(), "a written block is refused by the reader");
  fuzz::check(std::equal(back->begin(), back->end(), input.begin(), input.end()),
              "a block does not expand to what was compressed");

  // The reference scans every candidate distance, which is slow; short inputs are enough to
  // reach every tie-break.
  if (size <= 256) {
    fuzz::check(block == testing::reference_lz_compress(input),
                "the compressor's choice of matches differs from the reference writer");
  }
  return 0;
}

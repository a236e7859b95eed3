#include "session/raw_listing.h"

#include <cstring>
#include <memory>

#include "decoder/decode_step.h"
#include "output/listing_prefix.h"

namespace zentrik {

namespace {

// Collects rows in one large block, each decoded straight into place behind its prefix column,
// and hands the block on whole.
class RowBlock {
public:
  explicit RowBlock(TextSink& out) : out_(out), data_(new char[kCapacity]) {}
  ~RowBlock() { flush(); }
  RowBlock(const RowBlock&) = delete;
  RowBlock& operator=(const RowBlock&) = delete;

  /// Room for one row: the prefix and a full line.
  char* reserve_row() {
    if (used_ + kListingPrefixSize + kLineTextSize > kCapacity) flush();
    return data_.get() + used_;
  }
  /// Finishes a row whose instruction line was decoded in place behind the prefix column.
  void commit_row(char* row, Position position, const std::uint8_t* bytes, std::uint32_t length) {
    write_address_prefix(row, position, bytes, length);
    used_ += kListingPrefixSize + std::strlen(row + kListingPrefixSize);
  }

private:
  void flush() {
    if (used_ != 0) out_.write({data_.get(), used_});
    used_ = 0;
  }

  static constexpr std::size_t kCapacity = std::size_t{1} << 18;
  TextSink& out_;
  std::unique_ptr<char[]> data_;
  std::size_t used_ = 0;
};

}  // namespace

Status read_raw_code(const std::string& path, RawCode& code) {
  if (Status read = read_whole_file(path, code.bytes, true); !read) return read;
  code.size = static_cast<std::uint32_t>(code.bytes.size());
  code.bytes.resize(code.bytes.size() + kDecodePadding, 0);
  return {};
}

void write_raw_listing(const RawCode& raw, std::uint32_t offset, std::uint64_t count,
                       TextSink& out) {
  const std::uint32_t size = raw.size;
  const CodeBytes code{raw.bytes.data(), size};
  DecoderState state;
  DiscardingBranchSink sink;
  RowBlock block(out);
  Position position = offset;
  while (position < size && count > 0) {
    char* row = block.reserve_row();
    const std::uint32_t length = decode_step(state, sink, code, position, row + kListingPrefixSize);
    if (length > size - position) {
      // Cut off by the end of the file: the bytes that are there, one "DB" row each.
      for (; position < size && count > 0; ++position, --count) {
        row = block.reserve_row();
        decode_data_byte(state, code, position, row + kListingPrefixSize);
        block.commit_row(row, position, code.data + position, 1);
      }
      break;
    }
    block.commit_row(row, position, code.data + position, length);
    position += length;
    --count;
  }
}

}  // namespace zentrik

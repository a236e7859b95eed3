// `zentrik disasm FILE [--offset HEX] [--count N]`: linear decode of a file's raw bytes, one row
// per instruction: address (the file offset), instruction bytes, instruction text.
//
// An instruction that would run past the end of the file is not printed as one: each of its
// remaining bytes becomes a one-byte "DB" line, exactly as the decoder's fallback shows a byte.
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "decoder/decode_step.h"
#include "output/listing_prefix.h"
#include "base/file_io.h"
#include "base/hex.h"

namespace zentrik::cli {

namespace {

struct DisasmOptions {
  std::string file;
  std::string offset = "0";
  std::string count;
};

// Collects rows in one large block and writes it with few fwrite calls.
class OutputBuffer {
public:
  explicit OutputBuffer(std::FILE* stream) : stream_(stream), data_(new char[kCapacity]) {}

  /// Room for one row: the prefix and a full line.
  char* reserve_row() {
    if (used_ + kListingPrefixSize + kLineTextSize > kCapacity) flush();
    return data_.get() + used_;
  }
  void commit(std::size_t n) { used_ += n; }

  bool flush() {
    if (used_ != 0 && std::fwrite(data_.get(), 1, used_, stream_) != used_) ok_ = false;
    used_ = 0;
    return ok_;
  }
  bool finish() { return flush() && std::fflush(stream_) == 0 && std::ferror(stream_) == 0; }

private:
  static constexpr std::size_t kCapacity = std::size_t{1} << 18;
  std::FILE* stream_;
  std::unique_ptr<char[]> data_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

void report(const std::string& message) {
  std::fprintf(stderr, "zentrik disasm: %s\n", message.c_str());
}

// The file's bytes followed by kDecodePadding zero bytes.
struct Image {
  std::vector<std::uint8_t> bytes;
  std::uint32_t size = 0;
};

// Reads the whole file (a pipe to its end) and appends the padding. Returns false with `error`
// set.
bool read_image(const std::string& path, Image& image, std::string& error) {
  if (const Status read = read_whole_file(path, image.bytes, true); !read) {
    if (read.kind == ErrorKind::TooLarge) {
      error = "'" + path + "' is too large (4 GiB or more)";
    } else {
      error = (read.kind == ErrorKind::CannotOpen ? "cannot open '" : "cannot read '") + path +
              "': " + read.message;
    }
    return false;
  }
  image.size = static_cast<std::uint32_t>(image.bytes.size());
  image.bytes.resize(image.bytes.size() + kDecodePadding, 0);
  return true;
}

// Finishes a row whose instruction line was decoded in place behind the prefix column.
void commit_row(OutputBuffer& out, char* row, Position position, const std::uint8_t* bytes,
                std::uint32_t length) {
  write_address_prefix(row, position, bytes, length);
  out.commit(kListingPrefixSize + std::strlen(row + kListingPrefixSize));
}

int run_disasm(const DisasmOptions& options) {
  const HexValue offset = parse_hex(options.offset);  // checked by the option's validator
  Image image;
  std::string error;
  if (!read_image(options.file, image, error)) {
    report(error);
    return kExitFailure;
  }
  const std::uint32_t size = image.size;
  if (offset.number > size) {
    char message[64];
    std::snprintf(message, sizeof message, "offset %X is beyond the end (size %X) of '",
                  offset.number, size);
    report(message + options.file + "'");
    return kExitFailure;
  }

  const CodeBytes code{image.bytes.data(), size};
  std::uint64_t remaining = options.count.empty() ? UINT64_MAX : parse_hex(options.count).number;
  DecoderState state;
  DiscardingBranchSink sink;
  OutputBuffer out(stdout);

  // Each line is decoded straight into its row of the output block, behind the prefix column.
  Position position = offset.number;
  while (position < size && remaining > 0) {
    char* row = out.reserve_row();
    const std::uint32_t length = decode_step(state, sink, code, position, row + kListingPrefixSize);
    if (length > size - position) {
      // Cut off by the end of the file: the bytes that are there, one "DB" line each.
      for (; position < size && remaining > 0; ++position, --remaining) {
        row = out.reserve_row();
        decode_data_byte(state, code, position, row + kListingPrefixSize);
        commit_row(out, row, position, code.data + position, 1);
      }
      break;
    }
    commit_row(out, row, position, code.data + position, length);
    position += length;
    --remaining;
  }

  if (!out.finish()) {
    report("cannot write the listing for '" + options.file + "': " + std::strerror(errno));
    return kExitFailure;
  }
  return kExitOk;
}

/// Accepts a hexadecimal number of at most 8 digits; the message names what it is.
CLI::Validator hex_number(std::string what) {
  return CLI::Validator(
      [what](std::string& value) {
        return parse_hex(value).valid && !value.empty()
                   ? std::string()
                   : "'" + value + "' is not a hexadecimal " + what + " (up to 8 digits)";
      },
      "HEX");
}

}  // namespace

Runner setup_disasm(CLI::App& sub) {
  auto options = std::make_shared<DisasmOptions>();
  sub.add_option("FILE", options->file, "File whose raw bytes are decoded")->required();
  sub.add_option("--offset", options->offset,
                 "File offset to start at, hexadecimal without prefix (default 0)")
      ->check(hex_number("offset"));
  sub.add_option("--count", options->count,
                 "Decode at most N instructions, hexadecimal without prefix (default: all)")
      ->check(hex_number("count"));
  return [options] { return run_disasm(*options); };
}

}  // namespace zentrik::cli

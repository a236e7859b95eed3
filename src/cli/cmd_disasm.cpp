// `zentrik disasm FILE [--offset HEX] [--count N]`: linear decode of a file's raw bytes, one row
// per instruction: address (the file offset), instruction bytes, instruction text.
//
// An instruction that would run past the end of the file is not printed as one: each of its
// remaining bytes becomes a one-byte "DB" line, exactly as the decoder's fallback shows a byte.
#include <CLI/CLI.hpp>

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
#include "ui/hex_parser.h"

namespace zentrik::cli {

namespace {

struct DisasmOptions {
  std::string file;
  std::string offset = "0";
  std::uint64_t count = 0;
  CLI::Option* count_option = nullptr;
};

// Labels show file offsets; nothing is traced, so references are dropped.
class ListingSink final : public BranchSink {
public:
  std::uint32_t position_to_va(Position position) override { return position; }
  void add_label_ref(Position, Position, LabelRefKind) override {}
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
  static constexpr std::size_t kCapacity = std::size_t{1} << 20;
  std::FILE* stream_;
  std::unique_ptr<char[]> data_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

void report(const std::string& message) {
  std::fprintf(stderr, "zentrik disasm: %s\n", message.c_str());
}

// Reads the whole file and appends kDecodePadding zero bytes. Returns false with `error` set.
bool read_image(const std::string& path, std::vector<std::uint8_t>& image, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  constexpr std::uint64_t kMaxSize = UINT32_MAX - kDecodePadding;
  std::size_t size = 0;
  bool ok = true;
  for (;;) {
    image.resize(size + kChunk);
    const std::size_t got = std::fread(image.data() + size, 1, kChunk, file);
    size += got;
    if (got < kChunk) {
      if (std::ferror(file) != 0) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        ok = false;
      }
      break;
    }
    if (size > kMaxSize) {
      error = "'" + path + "' is too large (more than 4 GiB)";
      ok = false;
      break;
    }
  }
  std::fclose(file);
  image.resize(size + kDecodePadding);
  std::memset(image.data() + size, 0, kDecodePadding);
  return ok;
}

void write_row(OutputBuffer& out, Position position, const std::uint8_t* bytes,
               std::uint32_t length, const char* text) {
  char* row = out.reserve_row();
  std::size_t n = write_address_prefix(row, position, bytes, length);
  const std::size_t text_length = std::strlen(text);
  std::memcpy(row + n, text, text_length);
  out.commit(n + text_length);
}

int run_disasm(const DisasmOptions& options) {
  const HexValue offset = parse_hex(options.offset);  // checked by the option's validator
  std::vector<std::uint8_t> image;
  std::string error;
  if (!read_image(options.file, image, error)) {
    report(error);
    return kExitFailure;
  }
  const auto size = static_cast<std::uint32_t>(image.size() - kDecodePadding);
  if (offset.number > size) {
    char message[64];
    std::snprintf(message, sizeof message, "offset %X is beyond the end (size %X) of '",
                  offset.number, size);
    report(message + options.file + "'");
    return kExitFailure;
  }

  const CodeBytes code{image.data(), size};
  const bool counted = options.count_option != nullptr && options.count_option->count() > 0;
  std::uint64_t remaining = counted ? options.count : UINT64_MAX;
  DecoderState state;
  ListingSink sink;
  OutputBuffer out(stdout);
  char text[kLineTextSize];

  Position position = offset.number;
  while (position < size && remaining > 0) {
    std::int32_t displacement = 0;
    const std::uint32_t length = decode_step(state, sink, code, position, text, displacement);
    if (length > size - position) {
      // Cut off by the end of the file: the bytes that are there, one "DB" line each.
      for (; position < size && remaining > 0; ++position, --remaining) {
        decode_data_byte(state, code, position, text);
        write_row(out, position, image.data() + position, 1, text);
      }
      break;
    }
    write_row(out, position, image.data() + position, length, text);
    position += length;
    --remaining;
  }

  if (!out.finish()) {
    report("cannot write the listing for '" + options.file + "': " + std::strerror(errno));
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

Runner setup_disasm(CLI::App& sub) {
  auto options = std::make_shared<DisasmOptions>();
  sub.add_option("FILE", options->file, "File whose raw bytes are decoded")->required();
  sub.add_option("--offset", options->offset,
                 "File offset to start at, hexadecimal without prefix (default 0)")
      ->check(CLI::Validator(
          [](std::string& value) {
            return parse_hex(value).valid && !value.empty()
                       ? std::string()
                       : "'" + value + "' is not a hexadecimal offset (up to 8 digits)";
          },
          "HEX"));
  options->count_option =
      sub.add_option("--count", options->count, "Decode at most N instructions (default: all)")
          ->check(CLI::NonNegativeNumber);
  return [options] { return run_disasm(*options); };
}

}  // namespace zentrik::cli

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

#include "base/file_io.h"
#include "base/hex.h"
#include "base/text_sink.h"
#include "cli/commands.h"
#include "session/raw_listing.h"

namespace zentrik::cli {

namespace {

struct DisasmOptions {
  std::string file;
  std::string offset = "0";
  std::string count;
};

void report(const std::string& message) {
  std::fprintf(stderr, "zentrik disasm: %s\n", message.c_str());
}

// Reads the whole file (a pipe to its end). Returns false with `error` set.
bool read_code(const std::string& path, RawCode& code, std::string& error) {
  if (const Status read = read_raw_code(path, code); !read) {
    if (read.kind == ErrorKind::TooLarge) {
      error = "'" + path + "' is too large (4 GiB or more)";
    } else {
      error = (read.kind == ErrorKind::CannotOpen ? "cannot open '" : "cannot read '") + path +
              "': " + read.message;
    }
    return false;
  }
  return true;
}

int run_disasm(const DisasmOptions& options) {
  const HexValue offset = parse_hex(options.offset);  // checked by the option's validator
  RawCode code;
  std::string error;
  if (!read_code(options.file, code, error)) {
    report(error);
    return kExitFailure;
  }
  if (offset.number > code.size) {
    char message[64];
    std::snprintf(message, sizeof message, "offset %X is beyond the end (size %X) of '",
                  offset.number, code.size);
    report(message + options.file + "'");
    return kExitFailure;
  }

  const std::uint64_t count = options.count.empty() ? UINT64_MAX : parse_hex(options.count).number;
  StreamSink out(stdout);
  write_raw_listing(code, offset.number, count, out);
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

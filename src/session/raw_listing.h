// A file's bytes decoded one instruction after another from an offset, without a trace: each row
// the file offset, the instruction's bytes and its text, as `zentrik disasm` prints them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/status.h"
#include "base/text_sink.h"

namespace zentrik {

/// A whole file's bytes, ready to decode.
struct RawCode {
  std::vector<std::uint8_t> bytes;  ///< the file, followed by the decoder's zero padding
  std::uint32_t size = 0;           ///< bytes of the file
};

/// Reads the whole file (a pipe to its end) at `path` into `code`.
Status read_raw_code(const std::string& path, RawCode& code);

/// Writes the rows of at most `count` instructions from `offset` (at most the file's size) on.
/// An instruction that would run past the end of the file is not written as one: each of its
/// bytes there becomes a one-byte "DB" row, as the decoder shows a byte of data.
void write_raw_listing(const RawCode& code, std::uint32_t offset, std::uint64_t count,
                       TextSink& out);

}  // namespace zentrik

// The decoder frame: the prefix reader, the general entry point with its "DB" fallback, and the
// emitter that assembles every instruction line.
#include <array>
#include <cstring>

#include "decoder/decoder.h"
#include "decoder/decoder_internal.h"
#include "decoder/text_writer.h"

namespace zentrik {

namespace {

// The flag bit of each prefix byte the reader knows; 0 for every other byte. F2h and F3h are not
// prefixes here: they are recognised as the first byte of the repeated string instructions, and
// the SIMD table reads them as the mandatory prefixes of its instructions.
constexpr std::array<std::uint32_t, 256> make_prefix_bits() {
  std::array<std::uint32_t, 256> bits{};
  bits[0x26] = DF_SEG_ES;
  bits[0x2E] = DF_SEG_CS;
  bits[0x36] = DF_SEG_SS;
  bits[0x3E] = DF_SEG_DS;
  bits[0x64] = DF_SEG_FS;
  bits[0x65] = DF_SEG_GS;
  bits[0x66] = DF_OPSIZE16;
  bits[0x67] = DF_ADDRSIZE16;
  bits[0xF0] = DF_LOCK;
  return bits;
}
constexpr auto kPrefixBits = make_prefix_bits();

// The bytes after the reader's prefix with which the SIMD table may take an instruction: the 0Fh
// maps, F2h and F3h, and a second prefix byte in front of them.
constexpr std::array<bool, 256> make_simd_leads() {
  std::array<bool, 256> leads{};
  for (int b : {0x0F, 0xF2, 0xF3, 0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66}) leads[b] = true;
  return leads;
}
constexpr auto kSimdLeads = make_simd_leads();

// Column at which the operand field starts, counted from the start of the line (tab included).
constexpr std::size_t kOperandColumn = 20;

struct Keyword {
  const char* text;
  std::size_t length;
};

// The bytes a size code's keyword names; 0 for the codes without a keyword.
std::uint8_t size_bytes(const DecoderState& state, std::uint32_t size) {
  switch (size_class(size)) {
    case SIZE_BYTE: return 1;
    case SIZE_DWORD: return detail::is_word(state, size) ? 2 : 4;
    case SIZE_FWORD: return 6;
    case SIZE_QWORD: return 8;
    case SIZE_TBYTE: return 10;
    case SIZE_XMMWORD: return 16;
    case SIZE_MMWORD: return 8;
    case SIZE_WORD: return 2;
    default: return 0;
  }
}

Keyword size_keyword(const DecoderState& state, std::uint32_t size) {
  switch (size_class(size)) {
    case SIZE_BYTE: return {"BYTE PTR ", 9};
    case SIZE_DWORD:
      return detail::is_word(state, size) ? Keyword{"WORD PTR ", 9} : Keyword{"DWORD PTR ", 10};
    case SIZE_FWORD: return {"FWORD PTR ", 10};
    case SIZE_QWORD: return {"QWORD PTR ", 10};
    case SIZE_TBYTE: return {"TBYTE PTR ", 10};
    case SIZE_XMMWORD: return {"XMMWORD PTR ", 12};
    case SIZE_MMWORD: return {"MMWORD PTR ", 11};
    case SIZE_WORD: return {"WORD PTR ", 9};
    default: return {"", 0};
  }
}

// The first segment bit set, in the order CS, DS, ES, FS, GS, SS.
const char* segment_override(std::uint32_t flags) {
  if ((flags & DF_SEG_CS) != 0) return "CS:";
  if ((flags & DF_SEG_DS) != 0) return "DS:";
  if ((flags & DF_SEG_ES) != 0) return "ES:";
  if ((flags & DF_SEG_FS) != 0) return "FS:";
  if ((flags & DF_SEG_GS) != 0) return "GS:";
  if ((flags & DF_SEG_SS) != 0) return "SS:";
  return nullptr;
}

// Appends to a line buffer and never passes `limit`, which leaves room for the line feed and the
// NUL. The tables keep every line within bounds; the limit only guards callers of the emitter
// that pass unusually long texts.
struct LineBuilder {
  char* out;
  char* limit;

  void put(const char* s, std::size_t n) {
    const auto room = static_cast<std::size_t>(limit - out);
    if (n > room) n = room;
    std::memcpy(out, s, n);
    out += n;
  }
  // Operand and mnemonic texts are short: one pass, no separate length scan.
  void put(const char* s) {
    while (*s != '\0' && out < limit) *out++ = *s++;
  }
};

// The "DB" line of one byte. The record keeps the prefix facts that read_prefix noted (the line
// shows them); the tables that rejected the bytes noted nothing.
std::uint32_t emit_byte_line(DecoderState& state, std::uint8_t byte, char* text) {
  char operand[8];
  *text::put_number(operand, byte, 2) = '\0';
  emit_instruction(state, text, "DB", operand, nullptr, SIZE_BYTE);
  state.instruction.flow = FlowKind::Undecodable;
  state.instruction.length = 1;
  return 1;
}

}  // namespace

std::uint32_t read_prefix(DecoderState& state, const std::uint8_t* bytes) {
  const std::uint32_t bits = kPrefixBits[bytes[0]];
  const std::uint32_t length = bits != 0 ? 1 : 0;
  state.DecodeFlags = bits;
  state.instruction.prefixes = bits;
  state.instruction.prefix_length = static_cast<std::uint8_t>(length);
  return length;
}

bool is_prefix_byte(std::uint8_t byte) {
  return kPrefixBits[byte] != 0 || byte == 0xF2 || byte == 0xF3;
}

std::size_t emit_instruction(DecoderState& state, char* text, const char* mnemonic,
                             const char* operand1, const char* operand2, std::uint32_t size) {
  const std::uint32_t flags = state.DecodeFlags;
  LineBuilder line{text, text + kLineTextSize - 2};
  line.put("\t", 1);
  if ((flags & DF_LOCK) != 0) line.put("LOCK ", 5);
  line.put(mnemonic);
  const auto used = static_cast<std::size_t>(line.out - text);
  if (used < kOperandColumn) {
    // A fixed-size fill (the buffer has room for it), then keep only what the column needs.
    std::memcpy(line.out, "                    ", kOperandColumn);
    line.out += kOperandColumn - used;
  }

  const Keyword keyword = size_keyword(state, size);
  const char* segment = segment_override(flags);
  const bool memory1 = operand1 != nullptr && operand1[0] == '[';
  const bool memory2 = operand2 != nullptr && operand2[0] == '[';
  state.instruction.mnemonic = mnemonic;
  state.instruction.memory_operand = memory1 ? 1 : (memory2 ? 2 : 0);
  state.instruction.memory_size = memory1 || memory2 ? size_bytes(state, size) : 0;

  // The override goes in front of the first memory operand, after its keyword; without a memory
  // operand it follows the padding directly.
  if (segment != nullptr && !memory1 && !memory2) line.put(segment, 3);
  if (operand1 != nullptr) {
    if (memory1) {
      line.put(keyword.text, keyword.length);
      if (segment != nullptr) line.put(segment, 3);
    }
    line.put(operand1);
  }
  if (operand2 != nullptr) {
    line.put(",", 1);
    if (memory2) {
      line.put(keyword.text, keyword.length);
      if (segment != nullptr && !memory1) line.put(segment, 3);
    }
    line.put(operand2);
  }
  *line.out++ = '\n';
  *line.out = '\0';
  return static_cast<std::size_t>(line.out - text);
}

std::uint32_t decode_instruction(DecoderState& state, CodeBytes code, Position position,
                                 char* text) {
  detail::begin_instruction(state, position);
  const std::uint8_t* bytes = detail::bytes_at(code, position);
  const std::uint32_t n = read_prefix(state, bytes);
  const std::uint8_t* opcode = bytes + n;
  std::uint32_t m = 0;
  if ((opcode[0] & 0xF8) == 0xD8) m = decode_fpu(state, opcode, position + n, text);
  if (m == 0 && kSimdLeads[opcode[0]]) {
    // The SIMD table reads its own prefixes, and goes first: see decode_simd.
    if (const std::uint32_t whole = decode_simd(state, bytes, position, text); whole != 0) {
      state.instruction.length = static_cast<std::uint8_t>(whole);
      return whole;
    }
  }
  if (m == 0) m = decode_integer(state, opcode, position + n, text);
  if (m != 0) {
    state.instruction.length = static_cast<std::uint8_t>(n + m);
    return n + m;
  }
  // Nothing accepts the bytes: the first byte alone (the prefix when one was read) becomes a "DB"
  // line, shown with the text of the prefix bit the reader set.
  return emit_byte_line(state, bytes[0], text);
}

std::uint32_t decode_data_byte(DecoderState& state, CodeBytes code, Position position, char* text) {
  detail::begin_instruction(state, position);
  const std::uint8_t* bytes = detail::bytes_at(code, position);
  read_prefix(state, bytes);
  return emit_byte_line(state, bytes[0], text);
}

}  // namespace zentrik

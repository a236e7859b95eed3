// Operand formatting: ModR/M operands, immediates, and the register and condition name tables.
#include <array>
#include <iterator>

#include "base/le.h"
#include "decoder/decoder.h"
#include "decoder/decoder_internal.h"
#include "decoder/name_tables.h"
#include "decoder/text_writer.h"

namespace zentrik {

// Turns ModR/M bytes and immediates into operand text and, in the same pass, into facts in
// state.instruction. A size code leads through register_names to one of the name tables below, and
// the three-bit fields of the ModR/M and SIB bytes index them. format_modrm and format_immediate
// write into the caller's buffers and return a byte count, which may leave out a displacement or
// be zero. Both depend on the state's operand-size setting, so prefixes must be settled before
// they are called. Immediates are appended to the record in call order, and immediate_is_address
// relies on that order to convert the newest one.
const char* const reg8_names[8] = {"AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH"};
const char* const reg16_names[8] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
const char* const reg32_names[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
const char invalid_register_name[] = "INVALID";
// Slots 6 and 7 name no segment register, but are filled so that each value of a three-bit reg
// field yields a string and not a null pointer.
const char* const sreg_names[8] = {
    "ES", "CS", "SS", "DS", "FS", "GS", invalid_register_name, invalid_register_name};
const char* const creg_names[8] = {"CR0",
                                   invalid_register_name,
                                   "CR2",
                                   "CR3",
                                   "CR4",
                                   invalid_register_name,
                                   invalid_register_name,
                                   invalid_register_name};
const char* const dreg_names[8] = {
    "DR0", "DR1", "DR2", "DR3", invalid_register_name, invalid_register_name, "DR6", "DR7"};
const char* const st_names[8] = {"ST(0)", "ST(1)", "ST(2)", "ST(3)",
                                 "ST(4)", "ST(5)", "ST(6)", "ST(7)"};
const char* const xmm_names[8] = {"XMM0", "XMM1", "XMM2", "XMM3", "XMM4", "XMM5", "XMM6", "XMM7"};
const char* const mm_names[8] = {"MM0", "MM1", "MM2", "MM3", "MM4", "MM5", "MM6", "MM7"};
// Copies the pointers of the compile-time list, so a change of order there also changes this
// table. Opcode 74h has low bits 4 and gives "Z".
const char* const condition_names[16] = {
    names::kConditionSuffixes[0],  names::kConditionSuffixes[1],  names::kConditionSuffixes[2],
    names::kConditionSuffixes[3],  names::kConditionSuffixes[4],  names::kConditionSuffixes[5],
    names::kConditionSuffixes[6],  names::kConditionSuffixes[7],  names::kConditionSuffixes[8],
    names::kConditionSuffixes[9],  names::kConditionSuffixes[10], names::kConditionSuffixes[11],
    names::kConditionSuffixes[12], names::kConditionSuffixes[13], names::kConditionSuffixes[14],
    names::kConditionSuffixes[15]};
// For escape byte DBh with reg field 1 the index is 1 * 4 + 1 = 5, which gives "NE"; DAh with the
// same field gives index 1, "E".
const char* const fcmov_condition_names[8] = {names::kFcmovSuffixes[0], names::kFcmovSuffixes[1],
                                              names::kFcmovSuffixes[2], names::kFcmovSuffixes[3],
                                              names::kFcmovSuffixes[4], names::kFcmovSuffixes[5],
                                              names::kFcmovSuffixes[6], names::kFcmovSuffixes[7]};

namespace detail {

namespace {

// The register table of each size class below 32 but SIZE_DWORD, whose table DF_OPSIZE16 picks.
constexpr std::array<const char* const*, 32> make_register_files() {
  // Value initialisation leaves a null pointer for each class not assigned below, and
  // register_names passes that null on as "no register table".
  std::array<const char* const*, 32> files{};
  files[SIZE_BYTE] = reg8_names;
  files[SIZE_WORD] = reg16_names;
  files[SIZE_MMWORD] = mm_names;
  files[SIZE_XMMWORD] = xmm_names;
  files[SIZE_ST] = st_names;
  return files;
}
constexpr auto kRegisterFiles = make_register_files();

}  // namespace

// The dword class is settled first because its table depends on the state as well as on the size
// code. Callers must expect null, both for a class without a table and for one beyond the array.
const char* const* register_names(const DecoderState& state, std::uint32_t size) {
  const std::uint32_t size_class_of = size_class(size);
  if (size_class_of == SIZE_DWORD) return is_word(state, size) ? reg16_names : reg32_names;
  return size_class_of < kRegisterFiles.size() ? kRegisterFiles[size_class_of] : nullptr;
}

}  // namespace detail

namespace {

// "+0%02Xh" for 00h..7Fh, "-0%02Xh" of the negation modulo 256 otherwise.
char* put_signed_byte(char* out, std::uint8_t value, bool plus_sign) {
  // F0h gives 256 - 240 = 16, so the text is "-010h"; 80h is its own negation and gives "-080h".
  if (value >= 0x80) {
    *out++ = '-';
    return text::put_number(out, static_cast<std::uint8_t>(256 - value), 2);
  }
  if (plus_sign) *out++ = '+';
  return text::put_number(out, value, 2);
}

// Records an immediate; an instruction has at most two (ENTER; the far pointer's offset and
// selector, of which the selector moves to its own field).
void note_immediate(DecoderState& state, Position position, std::uint32_t value, std::uint8_t size,
                    bool is_signed) {
  DecodedInstruction& record = state.instruction;
  // When the array is full the value is dropped silently; the operand text is still complete.
  if (record.immediate_count < std::size(record.immediates)) {
    record.immediates[record.immediate_count++] = {
        value, size, detail::offset_in_instruction(state, position), is_signed};
  }
}

}  // namespace

namespace detail {

// Must run after the format_immediate call that recorded the address. The value, size and offset
// move into a fresh memory operand without base or index, and the vacated slot is cleared so that
// no stale immediate remains. With no immediate recorded, nothing changes.
void immediate_is_address(DecoderState& state) {
  DecodedInstruction& record = state.instruction;
  if (record.immediate_count == 0) return;
  const Immediate address = record.immediates[--record.immediate_count];
  record.immediates[record.immediate_count] = {};
  MemoryOperand memory;
  memory.displacement = address.value;
  memory.displacement_size = address.size;
  memory.displacement_offset = address.offset;
  record.memory = memory;
  record.has_memory = true;
}

}  // namespace detail

// Either text pointer may be null, and decode_simd calls this once per operand with only one of
// them set. The displacement is read only while formatting rm_text: without it the result is just
// 1 or 2, for ModR/M and SIB, and is no measure of the operand's length.
std::uint32_t format_modrm(DecoderState& state, const std::uint8_t* bytes, Position position,
                           char* reg_text, char* rm_text, std::uint32_t size) {
  const std::uint8_t modrm = bytes[0];
  const unsigned mod = modrm >> 6;
  const unsigned reg = (modrm >> 3) & 7u;
  const unsigned rm = modrm & 7u;
  const char* const* names = detail::register_names(state, size);

  // With mod 3, r/m 4 is a plain register, so no SIB byte follows.
  const bool has_sib = rm == 4 && mod != 3;
  std::uint32_t consumed = has_sib ? 2 : 1;
  state.instruction.modrm_offset = detail::offset_in_instruction(state, position);

  // Registers of the general tables are recorded with their size.
  const std::uint8_t general_size = detail::general_register_size(names);
  if (rm_text != nullptr) {
    if (mod == 3) {
      if (general_size != 0) {
        state.instruction.rm_register = static_cast<std::uint8_t>(rm);
        state.instruction.rm_register_size = general_size;
        state.instruction.register_sizes |= general_size;
      }
      // A size without a register table gives an empty string here, while reg_text further down is
      // left untouched in that case.
      if (names != nullptr) {
        *text::put_text(rm_text, names[rm]) = '\0';
      } else {
        rm_text[0] = '\0';
      }
    } else {
      char* out = rm_text;
      *out++ = '[';
      MemoryOperand memory;
      memory.modrm_offset = detail::offset_in_instruction(state, position);
      // The displacement starts after the ModR/M byte, or after the SIB byte when there is one.
      const std::uint8_t* displacement = bytes + consumed;
      // For 8B 44 24 08 the ModR/M byte is at offset 1 and a SIB byte follows, so this is 1 + 2 =
      // 3, where the 08h lies. It is stored only if a displacement turns out to exist.
      const auto displacement_offset = static_cast<std::uint8_t>(memory.modrm_offset + consumed);
      if (has_sib) {
        memory.has_sib = true;
        const std::uint8_t sib = bytes[1];
        const unsigned scale = sib >> 6;
        const unsigned index = (sib >> 3) & 7u;
        const unsigned base = sib & 7u;
        // Index 4 means no index register; ESP cannot be one. The "+" written after an index never
        // dangles, because a base register or an absolute address always follows.
        if (index != 4) {
          out = text::put_text(out, reg32_names[index]);
          if (scale != 0) {
            *out++ = '*';
            *out++ = static_cast<char>('0' + (1u << scale));
          }
          *out++ = '+';
          memory.index = static_cast<std::uint8_t>(index);
          memory.scale = static_cast<std::uint8_t>(1u << scale);
        }
        // Base 5 means EBP except under mod 0, where a 32-bit address takes its place. 8B 04 85
        // has scale bits 2, index 0 and base 5, giving "[EAX*4+" and then the address.
        if (base == 5 && mod == 0) {
          const std::uint32_t address = load32(displacement);
          out = text::put_number(out, address, 8);
          state.data_ref_hook(address, position,
                              position + static_cast<Position>(displacement - bytes));
          consumed += 4;
          memory.displacement = address;
          memory.displacement_size = 4;
        } else {
          out = text::put_text(out, reg32_names[base]);
          memory.base = static_cast<std::uint8_t>(base);
        }
      } else if (mod == 0 && rm == 5) {
        const std::uint32_t address = load32(displacement);
        out = text::put_number(out, address, 8);
        state.data_ref_hook(address, position,
                            position + static_cast<Position>(displacement - bytes));
        consumed += 4;
        memory.displacement = address;
        memory.displacement_size = 4;
      } else {
        out = text::put_text(out, reg32_names[rm]);
        memory.base = static_cast<std::uint8_t>(rm);
      }
      // The absolute forms above need mod 0, so the displacement is never read or counted twice.
      if (mod == 1) {
        out = put_signed_byte(out, displacement[0], true);
        consumed += 1;
        // The record holds the sign-extended value: F0h becomes FFFFFFF0h, which added to the base
        // modulo 2^32 subtracts 16, while the text shows "-010h".
        memory.displacement = static_cast<std::uint32_t>(static_cast<std::int8_t>(displacement[0]));
        memory.displacement_size = 1;
      } else if (mod == 2) {
        // Unlike the byte form, this is printed unsigned after "+", even with the top bit set. It
        // is also reported to the hook, since it may be an address that a register indexes.
        const std::uint32_t value = load32(displacement);
        *out++ = '+';
        out = text::put_number(out, value, 8);
        state.data_ref_hook(value, position,
                            position + static_cast<Position>(displacement - bytes));
        consumed += 4;
        memory.displacement = value;
        memory.displacement_size = 4;
      }
      *out++ = ']';
      *out = '\0';
      if (memory.displacement_size != 0) memory.displacement_offset = displacement_offset;
      state.instruction.memory = memory;
      state.instruction.has_memory = true;
    }
  }

  if (reg_text != nullptr && names != nullptr) {
    *text::put_text(reg_text, names[reg]) = '\0';
    // Only general registers enter the record. The size bits are OR-ed, so they accumulate over
    // the r/m and reg operands and over repeated calls.
    if (general_size != 0) {
      state.instruction.reg_register = static_cast<std::uint8_t>(reg);
      state.instruction.reg_register_size = general_size;
      state.instruction.register_sizes |= general_size;
    }
  }
  return consumed;
}

// Returns the bytes read. A size class other than byte or dword returns 0 and leaves the text
// buffer unwritten; a 16-bit immediate is requested as a dword that is_word narrows.
std::uint32_t format_immediate(DecoderState& state, const std::uint8_t* bytes, Position position,
                               char* text, std::uint32_t size) {
  switch (size_class(size)) {
    case SIZE_BYTE:
      if ((size & SIZE_SIGNED) != 0) {
        *put_signed_byte(text, bytes[0], false) = '\0';
        note_immediate(state, position,
                       static_cast<std::uint32_t>(static_cast<std::int8_t>(bytes[0])), 1, true);
      } else {
        *text::put_number(text, bytes[0], 2) = '\0';
        note_immediate(state, position, bytes[0], 1, false);
      }
      return 1;
    case SIZE_DWORD:
      if (detail::is_word(state, size)) {
        const std::uint16_t value = load16(bytes);
        *text::put_number(text, value, 4) = '\0';
        note_immediate(state, position, value, 2, false);
        return 2;
      } else {
        const std::uint32_t value = load32(bytes);
        *text::put_number(text, value, 8) = '\0';
        // Only the full 32-bit form is reported as a possible reference. The immediate is its own
        // location, so both positions are the same, whereas format_modrm passes the ModR/M
        // position and the displacement's.
        state.data_ref_hook(value, position, position);
        note_immediate(state, position, value, 4, false);
        return 4;
      }
    default: return 0;
  }
}

}  // namespace zentrik

// The x87 instruction set: escape bytes D8h..DFh, split on whether the ModR/M byte names memory
// (mod 0..2, looked up by escape and reg field) or a stack register (mod 3).
#include "decoder/decoder.h"
#include "decoder/decoder_internal.h"
#include "decoder/name_tables.h"

namespace zentrik {

// Opcode tables and their handlers, aligned by hand: the formatter leaves them as they stand.
// clang-format off

namespace {

/// A memory form: the operand's size code for the emitter, and whether the entry forces the word
/// size after the operand is formatted (16-bit integers, control word, status word).
struct FpuMemoryForm {
  const char* mnemonic = nullptr;  ///< null: no instruction
  std::uint32_t size = SIZE_DWORD;
  bool word = false;
};

constexpr FpuMemoryForm dword(const char* m) { return {m, SIZE_DWORD, false}; }
constexpr FpuMemoryForm word(const char* m) { return {m, SIZE_DWORD, true}; }
constexpr FpuMemoryForm qword(const char* m) { return {m, SIZE_QWORD, false}; }
constexpr FpuMemoryForm tbyte(const char* m) { return {m, SIZE_TBYTE, false}; }
constexpr FpuMemoryForm bytes(const char* m) { return {m, SIZE_BYTE, false}; }

constexpr FpuMemoryForm kMemoryForms[8][8] = {
    // D8h: 32-bit real arithmetic
    {dword("FADD"), dword("FMUL"), dword("FCOM"), dword("FCOMP"), dword("FSUB"), dword("FSUBR"),
     dword("FDIV"), dword("FDIVR")},
    // D9h: load/store 32-bit real, environment, control word
    {dword("FLD"), {}, dword("FST"), dword("FSTP"), bytes("FLDENV"), word("FLDCW"),
     bytes("FSTENV"), word("FSTCW")},
    // DAh: 32-bit integer arithmetic
    {dword("FIADD"), dword("FIMUL"), dword("FICOM"), dword("FICOMP"), dword("FISUB"),
     dword("FISUBR"), dword("FIDIV"), dword("FIDIVR")},
    // DBh: 32-bit integer load/store, 80-bit real load/store
    {dword("FILD"), {}, dword("FIST"), dword("FISTP"), {}, tbyte("FLD"), {}, tbyte("FSTP")},
    // DCh: 64-bit real arithmetic
    {qword("FADD"), qword("FMUL"), qword("FCOM"), qword("FCOMP"), qword("FSUB"), qword("FSUBR"),
     qword("FDIV"), qword("FDIVR")},
    // DDh: load/store 64-bit real, state image, status word
    {qword("FLD"), {}, qword("FST"), qword("FSTP"), tbyte("FRSTOR"), {}, tbyte("FSAVE"),
     word("FSTSW")},
    // DEh: 16-bit integer arithmetic
    {word("FIADD"), word("FIMUL"), word("FICOM"), word("FICOMP"), word("FISUB"), word("FISUBR"),
     word("FIDIV"), word("FIDIVR")},
    // DFh: 16-bit and 64-bit integer load/store, packed BCD
    {word("FILD"), {}, word("FIST"), word("FISTP"), tbyte("FBLD"), qword("FILD"), tbyte("FBSTP"),
     qword("FISTP")},
};

/// How a register form (mod 3) names its operands.
enum class FpuRegisterShape : std::uint8_t {
  Reject,
  St0Sti,      ///< ST(0),ST(i)
  StiSt0,      ///< ST(i),ST(0)
  Sti,         ///< ST(i)
  ByRm,        ///< no operands; the mnemonic is chosen by the rm field (null: no instruction)
  StatusAx,    ///< FSTSW AX, rm 0 only
  StatusReg,   ///< FSTSW with the 32-bit register of rm, formatted before the word size is forced
};

struct FpuRegisterForm {
  FpuRegisterShape shape = FpuRegisterShape::Reject;
  const char* mnemonic = nullptr;
  const char* const* by_rm = nullptr;  ///< 8 mnemonics for ByRm
  std::uint16_t twins = 0;             ///< twin::k* bits the record gets

  constexpr FpuRegisterForm twin(std::uint16_t t) const { auto f = *this; f.twins |= t; return f; }
};

constexpr FpuRegisterForm st0_sti(const char* m) { return {FpuRegisterShape::St0Sti, m, nullptr}; }
constexpr FpuRegisterForm sti_st0(const char* m) { return {FpuRegisterShape::StiSt0, m, nullptr}; }
constexpr FpuRegisterForm sti(const char* m) { return {FpuRegisterShape::Sti, m, nullptr}; }
constexpr FpuRegisterForm by_rm(const char* const* m) { return {FpuRegisterShape::ByRm, nullptr, m}; }

constexpr const char* kD9D0[8] = {"FNOP"};
constexpr const char* kD9E0[8] = {"FCHS", "FABS", nullptr, nullptr, "FTST", "FXAM"};
constexpr const char* kD9E8[8] = {"FLD1", "FLDL2T", "FLDL2E", "FLDPI", "FLDLG2", "FLDLN2", "FLDZ"};
constexpr const char* kD9F0[8] = {"F2XM1",   "FYL2X",  "FPTAN",   "FPATAN",
                                  "FXTRACT", "FPREM1", "FDECSTP", "FINCSTP"};
constexpr const char* kD9F8[8] = {"FPREM",   "FYL2XP1", "FSQRT", "FSINCOS",
                                  "FRNDINT", "FSCALE",  "FSIN",  "FCOS"};
constexpr const char* kDAE8[8] = {nullptr, "FUCOMPP"};
constexpr const char* kDBE0[8] = {nullptr, nullptr, "FCLEX", "FINIT"};
constexpr const char* kDED8[8] = {nullptr, "FCOMPP"};

constexpr const auto& kFcmov = names::kFcmovMnemonics;
constexpr std::uint16_t kTop = twin::kStackTopTwice;

// Register forms by escape byte and reg field. The subtract and divide rows name the encodings as
// the x86 opcode map does: after DCh and DEh the "R" forms swap places with the plain ones.
constexpr FpuRegisterForm kRegisterForms[8][8] = {
    // D8h
    {st0_sti("FADD"), st0_sti("FMUL"), sti("FCOM"), sti("FCOMP"), st0_sti("FSUB"),
     st0_sti("FSUBR"), st0_sti("FDIV"), st0_sti("FDIVR")},
    // D9h
    {sti("FLD"), sti("FXCH"), by_rm(kD9D0), {}, by_rm(kD9E0), by_rm(kD9E8), by_rm(kD9F0),
     by_rm(kD9F8)},
    // DAh
    {sti(kFcmov[0].data()), sti(kFcmov[1].data()), sti(kFcmov[2].data()), sti(kFcmov[3].data()),
     {}, by_rm(kDAE8), {}, {}},
    // DBh
    {sti(kFcmov[4].data()), sti(kFcmov[5].data()), sti(kFcmov[6].data()), sti(kFcmov[7].data()),
     by_rm(kDBE0), sti("FUCOMI"), sti("FCOMI"), {}},
    // DCh: FCOM and FCOMP are D8h's under another escape; on ST(0),ST(0) the others are too.
    {sti_st0("FADD").twin(kTop), sti_st0("FMUL").twin(kTop), sti("FCOM").twin(twin::kAlias),
     sti("FCOMP").twin(twin::kAlias), sti_st0("FSUBR").twin(kTop), sti_st0("FSUB").twin(kTop),
     sti_st0("FDIVR").twin(kTop), sti_st0("FDIV").twin(kTop)},
    // DDh
    {sti("FFREE"), {}, sti("FST"), sti("FSTP"), sti("FUCOM"), sti("FUCOMP"), {},
     {FpuRegisterShape::StatusReg, "FSTSW", nullptr}},
    // DEh
    {sti_st0("FADDP"), sti_st0("FMULP"), {}, by_rm(kDED8), sti_st0("FSUBRP"), sti_st0("FSUBP"),
     sti_st0("FDIVRP"), sti_st0("FDIVP")},
    // DFh
    {{}, {}, {}, {}, {FpuRegisterShape::StatusAx, "FSTSW", nullptr}, sti("FUCOMIP"),
     sti("FCOMIP"), {}},
};

}  // namespace

std::uint32_t decode_fpu(DecoderState& state, const std::uint8_t* bytes, Position position,
                         char* text) {
  const unsigned escape = bytes[0] & 7u;
  const std::uint8_t modrm = bytes[1];
  const unsigned reg = (modrm >> 3) & 7u;
  const unsigned rm = modrm & 7u;

  if ((modrm >> 6) != 3) {
    const FpuMemoryForm& form = kMemoryForms[escape][reg];
    if (form.mnemonic == nullptr) return 0;
    char operand[detail::kOperandTextSize];
    const std::uint32_t length = 1 + format_modrm(state, bytes + 1, position + 1, nullptr, operand,
                                                  SIZE_DWORD);
    if (form.word) state.DecodeFlags |= DF_OPSIZE16;
    emit_instruction(state, text, form.mnemonic, operand, nullptr, form.size);
    return length;
  }

  const FpuRegisterForm& form = kRegisterForms[escape][reg];
  const char* sti_name = st_names[rm];
  switch (form.shape) {
    case FpuRegisterShape::Reject:
      return 0;
    case FpuRegisterShape::St0Sti:
      emit_instruction(state, text, form.mnemonic, st_names[0], sti_name, SIZE_ST);
      return 2;
    case FpuRegisterShape::StiSt0:
      state.instruction.twins = form.twins;
      emit_instruction(state, text, form.mnemonic, sti_name, st_names[0], SIZE_ST);
      return 2;
    case FpuRegisterShape::Sti:
      state.instruction.twins = form.twins;
      emit_instruction(state, text, form.mnemonic, sti_name, nullptr, SIZE_ST);
      return 2;
    case FpuRegisterShape::ByRm:
      if (form.by_rm[rm] == nullptr) return 0;
      emit_instruction(state, text, form.by_rm[rm], nullptr, nullptr, SIZE_ST);
      return 2;
    case FpuRegisterShape::StatusAx:
      if (rm != 0) return 0;
      state.instruction.register_sizes |= 2;
      emit_instruction(state, text, form.mnemonic, "AX", nullptr, SIZE_ST);
      return 2;
    case FpuRegisterShape::StatusReg: {
      char operand[detail::kOperandTextSize];
      format_modrm(state, bytes + 1, position + 1, nullptr, operand, SIZE_DWORD);
      state.DecodeFlags |= DF_OPSIZE16;
      emit_instruction(state, text, form.mnemonic, operand, nullptr, SIZE_DWORD);
      return 2;
    }
  }
  return 0;
}

// clang-format on

}  // namespace zentrik

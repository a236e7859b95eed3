/*
 * Decides whether a string can stand as a symbol name in assembler source. The tests keep no state
 * and can be called in any order: one looks at length and characters, one at clashes with the
 * assembler's own vocabulary, one at the first letter alone. Passing one says nothing about the
 * others: EAX is a well-formed identifier and still reserved, so a caller that needs a usable name
 * has to combine them.
 */
#include "output/assembler_names.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace zentrik {

bool is_name_char(char c) {
  // isalnum is undefined for negative values other than EOF, which a byte above 0x7F becomes where
  // char is signed; hence the cast. The answer follows the C locale in force.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '@' || c == '$' ||
         c == '?';
}

bool is_identifier(std::string_view name) {
  // Refusing the empty name first keeps the read of name[0] below in bounds. A name of 240
  // characters passes, one of 241 does not.
  if (name.empty() || name.size() > 240) return false;
  if (std::isdigit(static_cast<unsigned char>(name[0])) != 0) return false;
  return std::all_of(name.begin(), name.end(), is_name_char);
}

// Searches the fixed words first, then tries to split the name into a stem and a condition, so
// that conditional mnemonics need no entries of their own.
bool is_reserved(std::string_view name) {
  // Entries must be in upper case: the name is upper-cased before the comparison, so a lower-case
  // entry would never match.
  static constexpr const char* kWords[] = {
      // registers
      "AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH", "AX", "CX", "DX", "BX", "SP", "BP", "SI",
      "DI", "EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI", "ES", "CS", "SS", "DS", "FS",
      "GS", "ST", "CR0", "CR2", "CR3", "CR4", "DR0", "DR1", "DR2", "DR3", "DR6", "DR7",
      // operators, types and directives
      "AND", "OR", "NOT", "XOR", "SHL", "SHR", "MOD", "EQ", "NE", "LT", "LE", "GT", "GE", "OFFSET",
      "SEG", "TYPE", "SIZE", "SIZEOF", "LENGTH", "LENGTHOF", "THIS", "PTR", "SHORT", "NEAR", "FAR",
      "HIGH", "LOW", "HIGHWORD", "LOWWORD", "MASK", "WIDTH", "OPATTR", "DUP", "FLAT", "BYTE",
      "SBYTE", "WORD", "SWORD", "DWORD", "SDWORD", "FWORD", "QWORD", "TBYTE", "REAL4", "REAL8",
      "REAL10", "PROC", "ENDP", "PROTO", "INVOKE", "END", "ENDS", "SEGMENT", "GROUP", "ASSUME",
      "PUBLIC", "EXTERN", "EXTRN", "EXTERNDEF", "INCLUDE", "INCLUDELIB", "LABEL", "ALIGN", "EVEN",
      "ORG", "EQU", "TEXTEQU", "MACRO", "ENDM", "EXITM", "LOCAL", "PURGE", "IF", "ELSE", "ENDIF",
      "IFDEF", "IFNDEF", "STRUCT", "STRUC", "UNION", "RECORD", "TYPEDEF", "OPTION", "COMMENT",
      "NAME", "TITLE", "PAGE", "DB", "DW", "DD", "DF", "DQ", "DT", "FOR", "FORC", "REPEAT", "WHILE",
      "REPT", "IRP", "IRPC", "GOTO", "C", "PASCAL", "STDCALL", "SYSCALL", "BASIC", "FORTRAN",
      // instructions
      "AAA", "AAD", "AAM", "AAS", "ADC", "ADD", "ARPL", "BOUND", "BSF", "BSR", "BSWAP", "BT", "BTC",
      "BTR", "BTS", "CALL", "CBW", "CDQ", "CLC", "CLD", "CLI", "CLTS", "CMC", "CMP", "CMPS",
      "CMPSB", "CMPSD", "CMPSW", "CMPXCHG", "CMPXCHG8B", "CPUID", "CWD", "CWDE", "DAA", "DAS",
      "DEC", "DIV", "ENTER", "HLT", "IDIV", "IMUL", "IN", "INC", "INS", "INSB", "INSD", "INSW",
      "INT", "INTO", "INVD", "INVLPG", "IRET", "IRETD", "JMP", "JECXZ", "JCXZ", "LAHF", "LAR",
      "LDS", "LEA", "LEAVE", "LES", "LFS", "LGDT", "LGS", "LIDT", "LLDT", "LMSW", "LOCK", "LODS",
      "LODSB", "LODSD", "LODSW", "LOOP", "LOOPE", "LOOPNE", "LOOPNZ", "LOOPZ", "LSL", "LSS", "LTR",
      "MOV", "MOVS", "MOVSB", "MOVSD", "MOVSW", "MOVSX", "MOVZX", "MUL", "NEG", "NOP", "OUT",
      "OUTS", "OUTSB", "OUTSD", "OUTSW", "POP", "POPA", "POPAD", "POPF", "POPFD", "PUSH", "PUSHA",
      "PUSHAD", "PUSHD", "PUSHF", "PUSHFD", "PUSHW", "RCL", "RCR", "RDMSR", "RDPMC", "RDTSC", "REP",
      "REPE", "REPNE", "REPNZ", "REPZ", "RET", "RETF", "RETN", "ROL", "ROR", "RSM", "SAHF", "SAL",
      "SAR", "SBB", "SCAS", "SCASB", "SCASD", "SCASW", "SGDT", "SHLD", "SHRD", "SIDT", "SLDT",
      "SMSW", "STC", "STD", "STI", "STOS", "STOSB", "STOSD", "STOSW", "STR", "SUB", "TEST", "UD2",
      "VERR", "VERW", "WAIT", "WBINVD", "WRMSR", "XADD", "XCHG", "XLAT", "XLATB", "F2XM1", "FABS",
      "FADD", "FADDP", "FBLD", "FBSTP", "FCHS", "FCLEX", "FCOM", "FCOMP", "FCOMPP", "FCOMI",
      "FCOMIP", "FCOS", "FDECSTP", "FDIV", "FDIVP", "FDIVR", "FDIVRP", "FFREE", "FIADD", "FICOM",
      "FICOMP", "FIDIV", "FIDIVR", "FILD", "FIMUL", "FINCSTP", "FINIT", "FIST", "FISTP", "FISUB",
      "FISUBR", "FLD", "FLD1", "FLDCW", "FLDENV", "FLDL2E", "FLDL2T", "FLDLG2", "FLDLN2", "FLDPI",
      "FLDZ", "FMUL", "FMULP", "FNCLEX", "FNINIT", "FNOP", "FNSAVE", "FNSTCW", "FNSTENV", "FNSTSW",
      "FPATAN", "FPREM", "FPREM1", "FPTAN", "FRNDINT", "FRSTOR", "FSAVE", "FSCALE", "FSIN",
      "FSINCOS", "FSQRT", "FST", "FSTCW", "FSTENV", "FSTP", "FSTSW", "FSUB", "FSUBP", "FSUBR",
      "FSUBRP", "FTST", "FUCOM", "FUCOMP", "FUCOMPP", "FUCOMI", "FUCOMIP", "FWAIT", "FXAM", "FXCH",
      "FXTRACT", "FYL2X", "FYL2XP1"};
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* w : kWords) {
    if (upper == w) return true;
  }
  // Conditional jumps, SETcc, CMOVcc and FCMOVcc under every condition name.
  for (const char* stem : {"J", "SET", "CMOV", "FCMOV"}) {
    const std::string_view s(stem);
    // The longest condition has three letters, hence the + 3, and a bare stem is not matched. JNBE
    // leaves NBE and is reserved; JUMP leaves UMP, which is no condition, and goes on to the next
    // stem.
    if (upper.size() > s.size() && upper.size() <= s.size() + 3 && upper.starts_with(s)) {
      // One table serves all four stems. U and NU belong to FCMOVcc, yet JU counts as reserved
      // too.
      static constexpr const char* kConditions[] = {
          "O",  "NO", "B",   "NB",  "C",  "NC",  "AE", "NAE", "Z",  "NZ", "E",
          "NE", "BE", "NBE", "A",   "NA", "S",   "NS", "P",   "NP", "PE", "PO",
          "L",  "NL", "GE",  "NGE", "LE", "NLE", "G",  "NG",  "U",  "NU"};
      const std::string_view cc = std::string_view(upper).substr(s.size());
      for (const char* c : kConditions) {
        if (cc == c) return true;
      }
    }
  }
  return false;
}

// Letter case matters here, unlike in is_reserved: LOC_00401000 gives true, loc_00401000 false.
// The empty test comes first because name[0] needs a character to read.
bool is_local_to_llvm_ml(std::string_view name) { return !name.empty() && name[0] == 'L'; }

}  // namespace zentrik

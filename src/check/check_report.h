// What a check found: how the run of the original ended, its result, the code it executed that the
// listing does not hold, the bytes it read and wrote outside what the rip carries, the imported
// functions it called and the targets of its indirect jumps and calls. Addresses are virtual
// addresses (file offsets of a raw image).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentrik {

/// How a run ended.
enum class CheckEnd : std::uint8_t {
  Return,  ///< the routine returned to its caller
  Cap,     ///< the instruction cap was reached
  Fault,   ///< the processor would have raised an exception, or the run left what it may do
  Import,  ///< a call of an imported function whose argument size is not known
};

/// "return", "cap", "fault", "import".
const char* check_end_name(CheckEnd end);

/// Why a run faulted.
enum class FaultKind : std::uint8_t {
  ReadUnmapped,        ///< a read of memory that is neither the image nor the call's own
  WriteUnmapped,       ///< a write to such memory
  WriteProtected,      ///< a write to the emulator's own read-only memory (the stubs, the GDT)
  FetchOutside,        ///< a jump or call to code outside the image
  Interrupt,           ///< an interrupt or exception (INT3, INT n, a division by zero ...)
  InvalidInstruction,  ///< bytes that are no instruction the processor runs
  SelfModifying,       ///< a write over code that ran or that the listing holds
  RunsWritten,         ///< a run of bytes the run itself wrote
  SystemCall,          ///< SYSENTER or SYSCALL
  PortAccess,          ///< IN or OUT
  Stopped,             ///< the processor stopped otherwise (HLT)
};

/// A fault: what, where it went, and the instruction that caused it.
struct CheckFault {
  FaultKind kind = FaultKind::Stopped;
  std::uint32_t address = 0;      ///< the address accessed or jumped to
  std::uint32_t size = 0;         ///< bytes accessed
  std::uint32_t instruction = 0;  ///< the instruction that faulted (the jump for FetchOutside)
  std::uint32_t number = 0;       ///< the interrupt's number, the port
};

/// What took the flow into code that the listing does not hold.
enum class ReachedBy : std::uint8_t {
  Start,         ///< the routine's start itself is no line of the listing
  IndirectJump,  ///< a jump through a register or memory
  JumpTable,     ///< a switch's jump, to a case beyond the table the trace found
  IndirectCall,  ///< a call through a register or memory
  Return,        ///< a return (or an imported function's return) to such code
  Branch,        ///< a direct jump, call or conditional jump to a target not traced
  FallThrough,   ///< the next instruction after one where the trace stopped
};

/// "start", "indirect jump", "table", "indirect call", "return", "branch", "fall-through".
const char* reached_by_name(ReachedBy by);

/// A place where the run entered code that the listing does not hold.
struct UntracedEntry {
  std::uint32_t address = 0;  ///< the first instruction run there
  /// The instruction executed just before (the routine's start has none: 0).
  std::uint32_t site = 0;
  ReachedBy by = ReachedBy::Start;
  std::uint32_t times = 0;  ///< how often the run entered there
};

/// Reads or writes of one instruction, for one reference, outside what the rip carries.
struct OutsideAccess {
  std::uint32_t address = 0;  ///< the lowest byte accessed outside
  std::uint32_t size = 0;     ///< from there to the highest byte accessed outside, included
  std::uint32_t site = 0;     ///< the instruction
  /// The data reference the access belongs to: one the instruction names, or else the nearest
  /// below it in the same section.
  std::optional<std::uint32_t> reference;
  /// What the rip carries of that reference from its address on (0 when nothing).
  std::uint32_t item_size = 0;
  /// How far past the end of that item the access reached (0 when it stayed before it).
  std::uint32_t past_item = 0;
};

/// One argument of an imported function as the call passed it.
struct ImportArgument {
  std::uint32_t value = 0;
  /// The text it points at, when it points at a NUL-ended string of printable characters (read as
  /// UTF-16LE for a function whose name ends in W); `wide` tells which.
  std::optional<std::string> text;
  bool wide = false;
};

/// A call of an imported function, stepped over.
struct ImportCall {
  std::string name;
  std::uint32_t slot = 0;  ///< the import address slot
  std::uint32_t site = 0;  ///< the call instruction
  std::vector<ImportArgument> arguments;
  std::uint32_t result = 0;  ///< EAX as the call returned it
};

/// An indirect jump or call and where it went.
struct IndirectTarget {
  std::uint32_t site = 0;
  std::uint32_t target = 0;
  bool call = false;
};

/// The state after the return (or where the run stopped).
struct CheckResult {
  std::uint32_t eax = 0;
  std::uint32_t edx = 0;
  /// The x87 stack's top register, 80 bits, lowest byte first; `x87_depth` registers were in use.
  std::array<std::uint8_t, 10> st0{};
  std::uint32_t x87_depth = 0;
  /// Bytes of arguments the callee removed from the stack on its return.
  std::int32_t stack_removed = 0;
  /// The bytes left in each buffer argument, in argument order (an Int argument has none).
  std::vector<std::vector<std::uint8_t>> buffers;
};

struct CheckReport {
  CheckEnd ended = CheckEnd::Return;
  std::optional<CheckFault> fault;  ///< with ended == Fault
  /// With ended == Import: the function's name (empty for an import by ordinal) and its slot.
  std::string unknown_import;
  std::uint32_t unknown_import_slot = 0;
  std::uint64_t instructions = 0;  ///< instructions run, the stepped-over calls included
  std::uint32_t stopped_at = 0;    ///< EIP where the run ended
  CheckResult result;
  std::vector<UntracedEntry> untraced;       ///< in the order first met
  std::uint64_t untraced_instructions = 0;   ///< instructions run outside the listing
  std::vector<OutsideAccess> outside_reads;  ///< by site, then reference
  std::vector<OutsideAccess> outside_writes;
  std::vector<ImportCall> imports;       ///< in call order
  std::vector<IndirectTarget> indirect;  ///< each pair once, by site then target
  std::uint32_t bytes_read = 0;          ///< distinct bytes of the image read
  std::uint32_t bytes_written = 0;       ///< and written

  /// The report lists something the rip lacks, or the run did not come back to its caller.
  bool lacking() const {
    return ended != CheckEnd::Return || !untraced.empty() || !outside_reads.empty() ||
           !outside_writes.empty();
  }
};

/// A fault's kind in one or two words: "read", "write", "write protected", "jump outside",
/// "interrupt", "invalid instruction", "self-modifying", "runs written", "system call", "port",
/// "stopped".
const char* fault_kind_name(FaultKind kind);

/// What a fault was, in words: "a read of 4 bytes at 00000000, which is no memory of the image
/// or of the call".
std::string describe_fault(const CheckFault& fault);

/// An imported function's call as the report shows it: lstrlenA("guest").
std::string describe_import_call(const ImportCall& call);

}  // namespace zentrik

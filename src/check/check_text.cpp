/*
 * Puts the outcome of a check into words for the log. write_check_report drives it: from the
 * request and the report that run_check filled, it writes the call, how the run ended, the
 * registers, the buffers, the untraced entries, the outside accesses, the imported calls and a
 * summary, in that order. The helpers turn enum values, faults and calls into phrases that are set
 * into the message formats. Request and report must belong to the same run, since arguments and
 * result buffers are paired by their order.
 */
#include "check/check_text.h"

#include "base/hex.h"
#include "base/messages.h"

namespace zentrik {

namespace {

// The leading space belongs to the result, so that it can follow the number directly, and an
// unlisted number adds nothing: "interrupt 03h (breakpoint, INT3)" but "interrupt 2Eh".
const char* interrupt_name(std::uint32_t number) {
  switch (number) {
    case 0: return " (division error)";
    case 1: return " (debug)";
    case 3: return " (breakpoint, INT3)";
    case 4: return " (overflow, INTO)";
    case 5: return " (bound range exceeded)";
    case 6: return " (invalid opcode)";
    case 7: return " (no math coprocessor)";
    case 13: return " (general protection)";
    case 14: return " (page fault)";
    default: return "";
  }
}

/// A text argument quoted, with the characters that would break the line escaped.
std::string quoted(const std::string& text, bool wide) {
  std::string out = wide ? "L\"" : "\"";
  // Run::read_text lets no control characters through but tab, line feed and carriage return, so
  // these are the ones escaped. Bytes of multi-byte UTF-8 characters pass unchanged.
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// `limit` counts bytes, not digits: 01 02 03 with a limit of 2 gives "0102...".
std::string bytes_hex(const std::vector<std::uint8_t>& bytes, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i)
    out += string_format("%02X", bytes[i]);
  if (bytes.size() > limit) out += "...";
  return out;
}

/// How the flow got there, after "by".
const char* reached_by_words(ReachedBy by) {
  switch (by) {
    case ReachedBy::Start: return "the call";
    case ReachedBy::IndirectJump: return "an indirect jump";
    case ReachedBy::JumpTable: return "a switch past its table's known entries";
    case ReachedBy::IndirectCall: return "an indirect call";
    case ReachedBy::Return: return "a return";
    case ReachedBy::Branch: return "a branch to an untraced target";
    case ReachedBy::FallThrough: return "falling through past where the trace stopped";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "a branch";
}

}  // namespace

const char* check_end_name(CheckEnd end) {
  switch (end) {
    case CheckEnd::Return: return "return";
    case CheckEnd::Cap: return "cap";
    case CheckEnd::Fault: return "fault";
    case CheckEnd::Import: return "import";
  }
  return "fault";
}

// The short counterpart of reached_by_words, for places that want a label and not a phrase.
const char* reached_by_name(ReachedBy by) {
  switch (by) {
    case ReachedBy::Start: return "start";
    case ReachedBy::IndirectJump: return "indirect jump";
    case ReachedBy::JumpTable: return "table";
    case ReachedBy::IndirectCall: return "indirect call";
    case ReachedBy::Return: return "return";
    case ReachedBy::Branch: return "branch";
    case ReachedBy::FallThrough: return "fall-through";
  }
  return "branch";
}

const char* fault_kind_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::ReadUnmapped: return "read";
    case FaultKind::WriteUnmapped: return "write";
    case FaultKind::WriteProtected: return "write protected";
    case FaultKind::FetchOutside: return "jump outside";
    case FaultKind::Interrupt: return "interrupt";
    case FaultKind::InvalidInstruction: return "invalid instruction";
    case FaultKind::SelfModifying: return "self-modifying";
    case FaultKind::RunsWritten: return "runs written";
    case FaultKind::SystemCall: return "system call";
    case FaultKind::PortAccess: return "port";
    case FaultKind::Stopped: return "stopped";
  }
  return "stopped";
}

// Which fields count depends on the kind: address and size for bad reads and writes, number for
// interrupts and ports. The faulting instruction's address is not part of the phrase;
// write_check_report passes it separately.
std::string describe_fault(const CheckFault& f) {
  switch (f.kind) {
    case FaultKind::ReadUnmapped:
      return string_format(
          "a read of %u byte(s) at %08X, which is no memory of the image or of "
          "the call",
          f.size, f.address);
    case FaultKind::WriteUnmapped:
      return string_format(
          "a write of %u byte(s) at %08X, which is no memory of the image or of "
          "the call",
          f.size, f.address);
    case FaultKind::WriteProtected:
      return string_format(
          "a write of %u byte(s) at %08X, into the emulator's own read-only "
          "memory",
          f.size, f.address);
    // The address is the target; the jump or call that went there is in f.instruction.
    case FaultKind::FetchOutside:
      return string_format("a jump or call to %08X, outside the image", f.address);
    case FaultKind::Interrupt:
      return string_format("interrupt %02Xh%s", f.number, interrupt_name(f.number));
    case FaultKind::InvalidInstruction: return "bytes that are no instruction the processor runs";
    // Run::access reports the first byte of the write that hits code which ran or was traced, so
    // the address can lie past the start of the write.
    case FaultKind::SelfModifying:
      return string_format("a write over the routine's own code at %08X", f.address);
    case FaultKind::RunsWritten:
      return string_format("it runs bytes at %08X that it wrote itself", f.address);
    case FaultKind::SystemCall:
      return "a system call (SYSENTER or SYSCALL), which a check never makes";
    case FaultKind::PortAccess: return string_format("an access to I/O port %04Xh", f.number);
    case FaultKind::Stopped: return string_format("the processor stopped at %08X", f.address);
  }
  return "a fault";
}

// An argument is shown as text where Run::read_text could read some, else as its dword. A pointer
// to an empty string therefore appears as an address, since read_text returns nothing for it.
std::string describe_import_call(const ImportCall& call) {
  std::string out = call.name + "(";
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    const ImportArgument& a = call.arguments[i];
    if (i != 0) out += ", ";
    out += a.text ? quoted(*a.text, a.wide) : string_format("%08X", a.value);
  }
  return out + ")";
}

void write_check_report(const CheckRequest& request, const CheckReport& r, LogSink& log) {
  std::string arguments;
  // Up to 40 characters are shown whole; a longer text keeps its first 37 and gets three dots,
  // which makes 40 again.
  for (const CheckArgument& a : request.arguments) {
    // A long text or hex argument is named by its beginning.
    const std::string shown = a.text.size() > 40 ? a.text.substr(0, 37) + "..." : a.text;
    arguments += (arguments.empty() ? "" : ", ") + shown;
  }
  log_format(log, msg::kCheckingCall, request.start, convention_name(request.convention),
             arguments.empty() ? msg::kCheckNoArguments : arguments.c_str());
  switch (r.ended) {
    case CheckEnd::Return:
      log_format(log, msg::kRunReturned, static_cast<unsigned long long>(r.instructions));
      break;
    case CheckEnd::Cap:
      // stopped_at is the first instruction that was not run: Run::instruction tests the cap
      // before it counts.
      log_format(log, msg::kRunReachedCap, request.instruction_cap, r.stopped_at);
      break;
    case CheckEnd::Fault:
      // The string from describe_fault is a temporary that lives until the whole call ends, so its
      // c_str() stays valid while the line is formatted.
      log_format(log, msg::kRunFaulted, r.fault ? r.fault->instruction : r.stopped_at,
                 r.fault ? describe_fault(*r.fault).c_str() : "a fault");
      break;
    case CheckEnd::Import:
      // An entry without a name can be told apart just by its import slot.
      if (r.unknown_import.empty()) {
        log_format(log, msg::kRunStoppedAtOrdinal, r.stopped_at, r.unknown_import_slot);
      } else {
        log_format(log, msg::kRunStoppedAtImport, r.stopped_at, r.unknown_import.c_str(),
                   r.unknown_import_slot);
      }
      break;
  }
  const CheckResult& res = r.result;
  std::string x87 = "the x87 stack is empty";
  if (res.x87_depth != 0) {
    std::string st0;
    // The bytes lie lowest first, so they are walked from the end to print the number as it is
    // read: 00 80 FF 3F comes out as 3FFF8000.
    for (std::size_t i = res.st0.size(); i > 0; --i) st0 += string_format("%02X", res.st0[i - 1]);
    x87 = string_format("the x87 stack holds %u, ST(0)=%s", res.x87_depth, st0.c_str());
  }
  // Run::finish sets stack_removed for this end alone. Two dwords removed by a stdcall routine
  // give 8, a cdecl routine gives 0. A negative count is negated as unsigned, so -4 is shown as 4
  // and the lowest value cannot overflow.
  if (r.ended == CheckEnd::Return) {
    // A routine that returns with more on the stack than it was called with is told as such.
    const std::string stack =
        res.stack_removed >= 0
            ? string_format("the callee removed %Xh bytes of arguments",
                            static_cast<unsigned>(res.stack_removed))
            : string_format("the stack pointer came back %Xh bytes lower than it was called with",
                            0u - static_cast<unsigned>(res.stack_removed));
    log_format(log, msg::kRunResult, res.eax, res.edx, x87.c_str(), stack.c_str());
  } else {
    log_format(log, msg::kRunRegistersAtStop, res.eax, res.edx, x87.c_str());
  }
  // Indexes res.buffers, which has entries for pointer arguments only, while i counts all
  // arguments. For "int:5 str:a" the first buffer belongs to argument 2. The bound on res.buffers
  // matters when Run::go gives up before the call: no buffers are recorded then.
  std::size_t buffer = 0;
  for (std::size_t i = 0; i < request.arguments.size() && buffer < res.buffers.size(); ++i) {
    if (!request.arguments[i].is_buffer()) continue;
    log_format(log, msg::kRunBuffer, static_cast<unsigned>(i + 1),
               bytes_hex(res.buffers[buffer++], 64).c_str());
  }
  for (const UntracedEntry& e : r.untraced) {
    // The count is hexadecimal: 16 entries read "10h times".
    const std::string times = e.times == 1 ? "once" : string_format("%Xh times", e.times);
    // The run's first instruction has no jump or call before it, so there is no site to name.
    if (e.by == ReachedBy::Start) {
      log_format(log, msg::kRunUntracedStart, e.address, times.c_str());
    } else {
      log_format(log, msg::kRunUntraced, e.address, e.site, reached_by_words(e.by), times.c_str());
    }
  }
  // One loop serves both lists; comparing the list's address tells which word to use.
  for (const auto* list : {&r.outside_reads, &r.outside_writes}) {
    const char* what = list == &r.outside_reads ? "Read" : "Written";
    for (const OutsideAccess& a : *list) {
      // item_size and past_item are filled in only along with a reference. For an item of 10h
      // bytes at 403000h, an access whose last byte is 403013h has past_item 4.
      if (a.reference) {
        log_format(log, msg::kRunOutsideReference, what, a.address, a.size, a.site, *a.reference,
                   a.item_size, a.past_item);
      } else {
        log_format(log, msg::kRunOutside, what, a.address, a.size, a.site);
      }
    }
  }
  // Calls appear in the order they were made, repeated ones each on a line of their own.
  for (const ImportCall& call : r.imports) {
    log_format(log, msg::kRunImportCalled, call.site, describe_import_call(call).c_str(),
               call.result);
  }
  // These are counts of entries, not bytes or visits: an untraced address entered ten times counts
  // once, whereas every imported call counts.
  log_format(log, msg::kCheckSummary, static_cast<unsigned>(r.untraced.size()),
             static_cast<unsigned>(r.outside_reads.size()),
             static_cast<unsigned>(r.outside_writes.size()),
             static_cast<unsigned>(r.imports.size()));
}

}  // namespace zentrik

// A 32-bit x86 machine (the Unicorn emulator) for tests that run real code: memory mapped in
// regions, a call of one routine with its arguments placed by calling convention, and what the
// call did: the registers after the return, every byte it wrote (last value wins), and the fault
// that stopped it, with the address of the instruction.
//
// The call returns to a sentinel address (a page of HLT bytes); emulation stops when execution
// reaches it, after an instruction cap, at the first access to unmapped memory, or at the first
// 16-byte SSE memory operand that is not 16-byte aligned where the processor requires it (the
// emulator itself lets that pass; a processor raises a general-protection fault). Which
// instructions require it is read from an independent disassembler (Capstone).
#pragma once

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zentrik::testing {

enum class CallingConvention {
  Cdecl,    ///< arguments on the stack, the caller removes them
  Stdcall,  ///< arguments on the stack, the callee removes them
  Fastcall  ///< the first two in ECX and EDX, the rest on the stack, the callee removes those
};

struct CallResult {
  bool returned = false;  ///< execution came back to the sentinel (or reached `until`)
  std::string fault;      ///< why it did not: the fault and the instruction's address
  /// Where it did not: the address of the instruction that stopped it, or the target of a jump
  /// or call into unmapped memory.
  std::uint32_t stopped_at = 0;
  std::uint32_t eax = 0, edx = 0, ebx = 0, esi = 0, edi = 0, ebp = 0;
  std::uint32_t esp = 0;  ///< after the return, relative to the stack pointer before the call
  std::array<std::uint8_t, 10> st0{};  ///< the x87 stack's top, 80 bits
  std::uint32_t fpu_top = 0;           ///< the x87 stack's TOP field (bits 11..13 of FPSW)
  /// Every byte the call wrote, by address: its last value.
  std::map<std::uint32_t, std::uint8_t> writes;
};

class X86Machine {
public:
  static constexpr std::uint32_t kSentinel = 0x00010000;  ///< the return address of a call
  static constexpr std::uint32_t kStackLow = 0x00100000;
  static constexpr std::uint32_t kStackTop = 0x00200000;
  static constexpr std::size_t kInstructionCap = 5'000'000;

  X86Machine() {
    ok_ = uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) == UC_ERR_OK;
    if (!ok_) return;
    map(kSentinel, std::vector<std::uint8_t>(0x1000, 0xF4));
    map(kStackLow, std::vector<std::uint8_t>(kStackTop - kStackLow, 0));
    uc_hook hook;
    uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_write), this, 1, 0);
    uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&on_invalid), this, 1, 0);
    uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(&on_read), this, 1, 0);
    ok_ = cs_open(CS_ARCH_X86, CS_MODE_32, &cs_) == CS_ERR_OK &&
          cs_option(cs_, CS_OPT_DETAIL, CS_OPT_ON) == CS_ERR_OK;
  }
  ~X86Machine() {
    if (uc_ != nullptr) uc_close(uc_);
    if (cs_ != 0) cs_close(&cs_);
  }
  X86Machine(const X86Machine&) = delete;
  X86Machine& operator=(const X86Machine&) = delete;

  bool ok() const { return ok_; }

  /// Maps `bytes` at `address` (both rounded out to whole pages), readable, writable and
  /// executable. False when the range overlaps a mapped one.
  bool map(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    const std::uint64_t first = address & ~0xFFFull;
    const std::uint64_t end =
        (static_cast<std::uint64_t>(address) + bytes.size() + 0xFFF) & ~0xFFFull;
    if (!ok_ || end <= first) return false;
    if (uc_mem_map(uc_, first, end - first, UC_PROT_ALL) != UC_ERR_OK) return false;
    return uc_mem_write(uc_, address, bytes.data(), bytes.size()) == UC_ERR_OK;
  }

  /// Writes `bytes` at `address`, into memory mapped before. False where it is not mapped.
  bool write(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    return ok_ && uc_mem_write(uc_, address, bytes.data(), bytes.size()) == UC_ERR_OK;
  }

  /// Says what an address is in the fault messages (an unresolved name of a module, or the
  /// original address of a module's instruction): a text to put after it, or an empty one.
  void describe_with(std::function<std::string(std::uint32_t)> describe) {
    describe_ = std::move(describe);
  }

  /// Calls the routine at `entry`: `arguments` placed by `convention`, the other registers
  /// given fixed values; nothing below the stack pointer of the call counts as written. With
  /// `until`, the call ends (as returned) when execution first reaches that address instead.
  CallResult call(std::uint32_t entry, CallingConvention convention,
                  const std::vector<std::uint32_t>& arguments, std::uint32_t until = kSentinel) {
    CallResult result;
    writes_.clear();
    fault_.clear();
    last_piece_ = {};
    std::vector<std::uint32_t> stack = arguments;
    std::uint32_t ecx = 0x0C0C0C0C, edx = 0x0D0D0D0D;
    if (convention == CallingConvention::Fastcall) {
      if (!stack.empty()) ecx = stack.front(), stack.erase(stack.begin());
      if (!stack.empty()) edx = stack.front(), stack.erase(stack.begin());
    }
    const std::uint32_t before = kStackTop - 0x1000;
    std::uint32_t esp = before;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) push(esp, *it);
    push(esp, kSentinel);
    const std::uint32_t at_call = esp;
    set(UC_X86_REG_ESP, esp);
    set(UC_X86_REG_EAX, 0x0A0A0A0A);
    set(UC_X86_REG_EBX, 0x0B0B0B0B);
    set(UC_X86_REG_ECX, ecx);
    set(UC_X86_REG_EDX, edx);
    set(UC_X86_REG_ESI, 0x05050505);
    set(UC_X86_REG_EDI, 0x0D1D1D1D);
    set(UC_X86_REG_EBP, 0x0B9B9B9B);
    set(UC_X86_REG_EFLAGS, 0x202);
    reset_fpu_and_sse();
    writes_.clear();
    // The emulator stops at `until` only in code it translates after being told to: code that
    // an earlier call translated must be translated again.
    if (until != kSentinel) uc_ctl_remove_cache(uc_, until, until + 1);
    const uc_err err = uc_emu_start(uc_, entry, until, 0, kInstructionCap);
    const std::uint32_t eip = get(UC_X86_REG_EIP);
    result.returned = err == UC_ERR_OK && eip == until;
    if (!result.returned) {
      result.stopped_at = eip;
      result.fault = !fault_.empty() ? fault_
                     : err != UC_ERR_OK
                         ? std::string(uc_strerror(err)) + " at " + where(eip)
                         : "no return within " + std::to_string(kInstructionCap) +
                               " instructions; stopped at " + where(eip);
    }
    result.eax = get(UC_X86_REG_EAX);
    result.edx = get(UC_X86_REG_EDX);
    result.ebx = get(UC_X86_REG_EBX);
    result.esi = get(UC_X86_REG_ESI);
    result.edi = get(UC_X86_REG_EDI);
    result.ebp = get(UC_X86_REG_EBP);
    result.esp = get(UC_X86_REG_ESP) - at_call;
    std::uint8_t st0[16] = {};
    uc_reg_read(uc_, UC_X86_REG_ST0, st0);
    std::copy_n(st0, result.st0.size(), result.st0.begin());
    result.fpu_top = get(UC_X86_REG_FPSW) >> 11 & 7;
    for (const auto& [address, value] : writes_) {
      if (address < kStackLow || address >= kStackTop) result.writes[address] = value;
    }
    return result;
  }

private:
  static void on_write(uc_engine* uc, uc_mem_type, std::uint64_t address, int size,
                       std::int64_t value, void* user) {
    auto* self = static_cast<X86Machine*>(user);
    self->check_alignment(uc, address, size);
    for (int i = 0; i < size; ++i) {
      self->writes_[static_cast<std::uint32_t>(address + i)] =
          static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
  }

  static void on_read(uc_engine* uc, uc_mem_type, std::uint64_t address, int size, std::int64_t,
                      void* user) {
    static_cast<X86Machine*>(user)->check_alignment(uc, address, size);
  }

  /// Stops at a 16-byte operand that needs alignment and lacks it. The emulator hands a 16-byte
  /// access to the hooks as two 8-byte pieces, the lower first: an aligned access is a piece at
  /// a multiple of 16 and then one 8 bytes above it by the same instruction.
  void check_alignment(uc_engine* uc, std::uint64_t address, int size) {
    if (size != 8 && size != 16) return;
    const std::uint32_t eip = get(UC_X86_REG_EIP);
    const std::pair<std::uint32_t, std::uint64_t> previous = last_piece_;
    last_piece_ = {eip, address};
    if (address % 16 == 0) return;
    const bool upper_piece = previous.first == eip && previous.second + 8 == address;
    if (address % 16 == 8 && upper_piece) return;
    if (!needs_alignment(eip) || !fault_.empty()) return;
    char text[96];
    std::snprintf(text, sizeof text, "a 16-byte operand at %08X, not 16-byte aligned, ",
                  static_cast<std::uint32_t>(address));
    fault_ = text + std::string("by the instruction at ") + where(eip);
    uc_emu_stop(uc);
  }

  /// Whether the instruction at `eip` has a 16-byte memory operand that must be aligned: every
  /// SSE one but the unaligned moves and the string compares.
  bool needs_alignment(std::uint32_t eip) {
    if (const auto it = alignment_.find(eip); it != alignment_.end()) return it->second;
    std::uint8_t bytes[16] = {};
    uc_mem_read(uc_, eip, bytes, sizeof bytes);
    cs_insn* insn = nullptr;
    bool needs = false;
    if (cs_disasm(cs_, bytes, sizeof bytes, eip, 1, &insn) == 1) {
      const std::string mnemonic = insn->mnemonic;
      // The unaligned moves, and the SSE4.2 string compares, which take any address.
      const bool unaligned_move = mnemonic == "movdqu" || mnemonic == "movups" ||
                                  mnemonic == "movupd" || mnemonic == "lddqu" ||
                                  mnemonic.starts_with("pcmpestr") ||
                                  mnemonic.starts_with("pcmpistr");
      const cs_x86& x86 = insn->detail->x86;
      for (int i = 0; i < x86.op_count && !unaligned_move; ++i) {
        if (x86.operands[i].type == X86_OP_MEM && x86.operands[i].size == 16) needs = true;
      }
      cs_free(insn, 1);
    }
    alignment_[eip] = needs;
    return needs;
  }

  static bool on_invalid(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                         std::int64_t, void* user) {
    auto* self = static_cast<X86Machine*>(user);
    std::uint32_t eip = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    const char* what = type == UC_MEM_WRITE_UNMAPPED ? "a write of "
                       : type == UC_MEM_READ_UNMAPPED ? "a read of "
                       : type == UC_MEM_FETCH_UNMAPPED ? "a jump or call to "
                                                       : "an invalid access of ";
    char text[64];
    std::snprintf(text, sizeof text, "%d byte(s) at %08X", size,
                  static_cast<std::uint32_t>(address));
    self->fault_ = std::string(what) + text + self->named(static_cast<std::uint32_t>(address)) +
                   ", unmapped, ";
    if (type == UC_MEM_FETCH_UNMAPPED) {
      // EIP is the target already; after a call the top of the stack names the caller.
      std::uint32_t esp = 0, top = 0;
      uc_reg_read(uc, UC_X86_REG_ESP, &esp);
      uc_mem_read(uc, esp, &top, 4);
      self->fault_ += "with " + self->where(top) + " on top of the stack";
    } else {
      self->fault_ += "by the instruction at " + self->where(eip);
    }
    return false;
  }

  std::string named(std::uint32_t address) const {
    const std::string text = describe_ ? describe_(address) : std::string();
    return text.empty() ? text : " (" + text + ")";
  }

  std::string where(std::uint32_t eip) const {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", eip);
    return text + named(eip);
  }

  /// The x87 and SSE state of a machine just made: an empty x87 stack of zeros under the
  /// default control word, zero XMM registers, the default MXCSR. A call on a machine that ran
  /// code before must not start from what that code left there.
  void reset_fpu_and_sse() {
    set(UC_X86_REG_FPCW, 0x037F);
    set(UC_X86_REG_FPSW, 0);
    set(UC_X86_REG_FPTAG, 0xFFFF);
    set(UC_X86_REG_MXCSR, 0x1F80);
    const std::uint8_t zeros[16] = {};
    for (int i = 0; i < 8; ++i) {
      uc_reg_write(uc_, UC_X86_REG_ST0 + i, zeros);
      uc_reg_write(uc_, UC_X86_REG_XMM0 + i, zeros);
    }
  }

  void push(std::uint32_t& esp, std::uint32_t value) {
    esp -= 4;
    uc_mem_write(uc_, esp, &value, 4);
  }
  void set(int reg, std::uint32_t value) { uc_reg_write(uc_, reg, &value); }
  std::uint32_t get(int reg) const {
    std::uint32_t value = 0;
    uc_reg_read(uc_, reg, &value);
    return value;
  }

  uc_engine* uc_ = nullptr;
  bool ok_ = false;
  std::map<std::uint32_t, std::uint8_t> writes_;
  std::function<std::string(std::uint32_t)> describe_;
  csh cs_ = 0;
  std::map<std::uint32_t, bool> alignment_;  ///< needs_alignment, by instruction address
  std::pair<std::uint32_t, std::uint64_t> last_piece_;  ///< the last 8-byte access: EIP, address
  std::string fault_;
};

}  // namespace zentrik::testing

#include "check/run_check.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>

#include "base/hex.h"
#include "base/le.h"
#include "base/messages.h"
#include "check/carried_spans.h"
#include "check/import_sizes.h"
#include "decoder/decode_step.h"
#include "decoder/decoder.h"

namespace zentrik {

namespace {

constexpr std::uint64_t kPage = 0x1000;
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
/// The call's stack.
constexpr std::uint32_t kStackSize = 0x100000;
/// The lowest address the call's memory takes: the pages below stay unmapped, so that a null
/// pointer faults.
constexpr std::uint64_t kLowestOwn = 0x10000;
/// Where the stubs begin in the code page; the return address (the sentinel) is its first byte.
constexpr std::uint32_t kStubOffset = 0x10;
/// The most characters read as an argument's text.
constexpr std::uint32_t kMaxText = 256;
/// The most arguments recorded of a call of an imported function.
constexpr std::uint32_t kMaxImportArguments = 16;
/// The longest instruction the processor runs (the emulator's size of an invalid one may be any).
constexpr std::uint32_t kLongestInstruction = 15;
/// The arguments recorded of a cdecl call whose caller does not say how many it pushed.
constexpr std::uint32_t kCdeclArguments = 4;

constexpr std::uint64_t round_up(std::uint64_t n) { return (n + kPage - 1) & ~(kPage - 1); }

/// The bytes [at, at + n) begin a far CALL or JMP through a register (FF /3 or FF /5 with a
/// register operand, after any prefixes): no instruction, the processor raises #UD there. Unicorn
/// 2.0 aborts the whole process when it translates one, so the run must stop before it does.
bool far_transfer_through_register(const std::uint8_t* at, std::size_t n) {
  std::size_t i = 0;
  while (i < n && i < kLongestInstruction - 1 && is_prefix_byte(at[i])) ++i;
  if (i + 1 >= n || at[i] != 0xFF || (at[i + 1] & 0xC0) != 0xC0) return false;
  const std::uint8_t reg = at[i + 1] >> 3 & 7;
  return reg == 3 || reg == 5;
}

/// A set of image positions, one bit each, in blocks made on first use: a run touches few of a
/// large image's pages.
class PositionSet {
public:
  /// False when `p` was in the set already.
  bool insert(Position p) {
    std::unique_ptr<Block>& block = blocks_[p >> kBlockBits];
    if (!block) block = std::make_unique<Block>();
    std::uint64_t& word = (*block)[(p >> 6) & (kWords - 1)];
    const std::uint64_t bit = std::uint64_t{1} << (p & 63);
    if ((word & bit) != 0) return false;
    word |= bit;
    ++count_;
    return true;
  }
  bool contains(Position p) const {
    const auto it = blocks_.find(p >> kBlockBits);
    return it != blocks_.end() && ((*it->second)[(p >> 6) & (kWords - 1)] >> (p & 63) & 1) != 0;
  }
  std::size_t size() const { return count_; }

private:
  static constexpr std::uint32_t kBlockBits = 15;
  static constexpr std::uint32_t kWords = (1u << kBlockBits) / 64;
  using Block = std::array<std::uint64_t, kWords>;
  std::unordered_map<std::uint32_t, std::unique_ptr<Block>> blocks_;
  std::size_t count_ = 0;
};

// What a run knows of an instruction of the image once it ran there: one byte per position, in
// pages made on first use.
constexpr std::uint8_t kKnown = 0x80;      ///< the byte below has been worked out
constexpr std::uint8_t kListed = 0x40;     ///< a line of the listing starts here
constexpr std::uint8_t kTableSite = 0x20;  ///< a switch's jump through a table the traces found
constexpr std::uint8_t kFlowMask = 0x07;
constexpr std::uint8_t kFlowOther = 0;
constexpr std::uint8_t kFlowIndirectJump = 1;
constexpr std::uint8_t kFlowIndirectCall = 2;
constexpr std::uint8_t kFlowReturn = 3;
constexpr std::uint8_t kFlowBranch = 4;  ///< a direct jump, conditional jump, call or loop

/// The instruction before the current one, as far as it decides how the flow reached it.
enum class Previous : std::uint8_t {
  None,          ///< the run's first instruction
  Image,         ///< an instruction of the image (prev_info_ says which kind)
  ImportReturn,  ///< a stepped-over call of an imported function returned
};

/// A segment descriptor of the GDT: base, limit (in pages when `pages`), access byte; 32-bit.
std::uint64_t descriptor(std::uint32_t base, std::uint32_t limit, std::uint8_t access, bool pages) {
  const std::uint64_t flags = pages ? 0xC : 0x4;
  return (limit & 0xFFFFull) | (std::uint64_t{base & 0xFFFFFF} << 16) |
         (std::uint64_t{access} << 40) | (std::uint64_t{(limit >> 16) & 0xF} << 48) |
         (flags << 52) | (std::uint64_t{base >> 24} << 56);
}

/// Where the call's memory lies: each part on pages of its own, an unmapped page after each.
struct Layout {
  std::uint32_t code = 0;  ///< the sentinel (return address) and the stubs; read and execute
  std::uint32_t code_size = 0;
  std::uint32_t gdt = 0;  ///< the segment descriptors; read only
  std::uint32_t teb = 0;  ///< the thread block FS points at; read and write
  std::uint32_t stack_low = 0;
  std::uint32_t stack_top = 0;
  std::vector<std::uint32_t> buffers;       ///< each buffer argument's address (0 for an Int)
  std::vector<std::uint32_t> buffer_pages;  ///< where each buffer's pages begin
  std::vector<std::uint32_t> buffer_page_sizes;
};

class Run {
public:
  Run(const Workspace& ws, const CheckRequest& request, CheckReport& report)
      : ws_(ws), request_(request), report_(report) {}
  ~Run() {
    if (uc_ != nullptr) uc_close(uc_);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  bool prepare(std::string& error);
  void go();

private:
  // --- Setting up
  bool place(std::string& error);
  bool map(std::uint64_t address, std::uint64_t size, std::uint32_t perms);
  bool map_image();
  bool set_up_segments();
  bool place_arguments(std::uint32_t& esp, std::uint32_t& ecx, std::uint32_t& edx);

  // --- Hooks
  static void on_code(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user);
  static void on_memory(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                        std::int64_t value, void* user);
  static bool on_invalid(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                         std::int64_t value, void* user);
  static void on_interrupt(uc_engine* uc, std::uint32_t number, void* user);
  static std::uint32_t on_in(uc_engine* uc, std::uint32_t port, int size, void* user);
  static void on_out(uc_engine* uc, std::uint32_t port, int size, std::uint32_t value, void* user);
  static void on_system_call(uc_engine* uc, void* user);

  void instruction(std::uint32_t va, std::uint32_t size);
  void access(bool write, std::uint32_t va, std::uint32_t size);
  /// Before a write of `size` bytes of `value` at `va`: stops the run before any far transfer
  /// through a register that the write makes (see far_transfer_through_register).
  void watch_write(std::uint32_t va, std::uint32_t size, std::uint64_t value);
  /// Finds the starts of such transfers in the image as loaded, and makes them, with the return
  /// to the caller, the places where the emulator stops before it translates anything.
  bool find_untranslatable();
  /// Adds the starts of such transfers in [from, to) of the image, read from `bytes`, which holds
  /// the image's bytes from `first` on; true when one was new.
  bool add_untranslatable(std::uint32_t first, const std::vector<std::uint8_t>& bytes,
                          std::uint32_t from, std::uint32_t to);
  bool set_exits();
  void step_over_import(std::uint32_t index);
  /// What the run knows of the instruction at `p` (0 before it first ran there).
  std::uint8_t& info_at(Position p);
  /// Decodes the instruction at `p` and records what it is.
  std::uint8_t learn_info(Position p);
  void enter_untraced(std::uint32_t va);
  void record_outside(bool write, std::uint32_t va);

  // --- Facts
  std::optional<std::uint32_t> reference_for(std::uint32_t site, std::uint32_t address);
  const std::vector<std::uint32_t>& named_references(std::uint32_t site);
  std::uint32_t call_site(std::uint32_t return_address) const;
  std::uint32_t cdecl_argument_count(std::uint32_t return_address) const;
  std::optional<std::string> read_text(std::uint32_t address, bool wide);
  bool read(std::uint32_t address, void* out, std::size_t size);
  std::uint32_t reg(int id) const;
  void set_reg(int id, std::uint32_t value);

  // --- Ending
  void stop();
  void fault(FaultKind kind, std::uint32_t address, std::uint32_t size, std::uint32_t instruction,
             std::uint32_t number = 0);
  void finish(uc_err err, std::uint32_t esp_at_call);

  bool in_image(std::uint32_t va) const {
    return va >= base_ && std::uint64_t{va} - base_ < ws_.input.image_size;
  }

  const Workspace& ws_;
  const CheckRequest& request_;
  CheckReport& report_;
  uc_engine* uc_ = nullptr;
  Layout layout_;
  std::uint32_t base_ = 0;  ///< the address of image position 0
  std::uint32_t sentinel_ = 0;
  std::uint32_t stub_base_ = 0;
  std::uint32_t stub_count_ = 0;

  PositionSet carried_;
  PositionSet executed_;  ///< bytes of instructions that ran
  PositionSet read_;
  PositionSet written_;
  std::vector<std::unique_ptr<std::array<std::uint8_t, kPage>>> info_pages_;
  /// Where an instruction the emulator cannot translate begins (its addresses).
  std::set<std::uint32_t> untranslatable_;

  std::uint32_t current_ = 0;  ///< the instruction running now
  Previous previous_ = Previous::None;
  std::uint32_t prev_va_ = 0;
  std::uint32_t prev_size_ = 0;
  std::uint8_t prev_info_ = 0;
  bool stopping_ = false;
  bool ended_by_hook_ = false;

  std::map<std::uint32_t, std::size_t> untraced_index_;  ///< address -> index in report_.untraced
  struct Outside {
    std::uint32_t low = 0;
    std::uint32_t high = 0;  ///< one past the highest byte
  };
  /// (write, site, reference or none) -> the bytes accessed outside.
  std::map<std::tuple<bool, std::uint32_t, std::optional<std::uint32_t>>, Outside> outside_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, bool> indirect_;  ///< (site, target) -> call
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> named_;
  /// Addresses of the data references that may own bytes near them, sorted.
  std::vector<std::uint32_t> data_items_;
  /// The last access's reference, for the many bytes of one access.
  std::tuple<std::uint32_t, std::uint32_t, std::optional<std::uint32_t>> last_reference_{1, 0, {}};
};

// ------------------------------------------------------------------------------------------------
// Setting up

bool Run::map(std::uint64_t address, std::uint64_t size, std::uint32_t perms) {
  return uc_mem_map(uc_, address, round_up(size), perms) == UC_ERR_OK;
}

bool Run::place(std::string& error) {
  const std::uint64_t image_first = base_ & ~(kPage - 1);
  const std::uint64_t image_end = round_up(std::uint64_t{base_} + ws_.input.image_size);
  if (image_end > kAddressSpace) {
    error = msg::kCheckImageBeyondAddressSpace;
    return false;
  }
  stub_count_ = static_cast<std::uint32_t>(ws_.input.imports.size());
  // The parts in order, each on whole pages followed by an unmapped one.
  std::vector<std::uint64_t> sizes = {round_up(kStubOffset + std::uint64_t{stub_count_}), kPage,
                                      kPage, kStackSize};
  for (const CheckArgument& a : request_.arguments) {
    sizes.push_back(a.is_buffer() ? round_up(a.bytes.size()) : 0);
  }
  std::uint64_t total = 0;
  for (std::uint64_t s : sizes) total += s == 0 ? 0 : s + kPage;
  // Below the image when it fits there, else above it.
  std::uint64_t at = kLowestOwn;
  if (at + total > image_first && at < image_end) at = image_end + kLowestOwn;
  if (at + total > kAddressSpace) {
    error = msg::kCheckNoRoomForCall;
    return false;
  }
  const auto next = [&at](std::uint64_t size) {
    const auto here = static_cast<std::uint32_t>(at);
    if (size != 0) at += size + kPage;
    return here;
  };
  layout_.code = next(sizes[0]);
  layout_.code_size = static_cast<std::uint32_t>(sizes[0]);
  layout_.gdt = next(sizes[1]);
  layout_.teb = next(sizes[2]);
  layout_.stack_low = next(sizes[3]);
  layout_.stack_top = layout_.stack_low + kStackSize;
  for (std::size_t i = 0; i < request_.arguments.size(); ++i) {
    const std::uint64_t size = sizes[4 + i];
    const std::uint32_t pages = next(size);
    const CheckArgument& a = request_.arguments[i];
    // A buffer ends as near its pages' end as a 16-byte aligned start allows: a read or write
    // past it soon reaches the unmapped page after it.
    layout_.buffers.push_back(
        a.is_buffer() ? static_cast<std::uint32_t>((pages + size - a.bytes.size()) & ~0xFull) : 0);
    layout_.buffer_pages.push_back(pages);
    layout_.buffer_page_sizes.push_back(static_cast<std::uint32_t>(size));
  }
  sentinel_ = layout_.code;
  stub_base_ = layout_.code + kStubOffset;
  return true;
}

bool Run::map_image() {
  const std::uint64_t first = base_ & ~(kPage - 1);
  const std::uint64_t end = round_up(std::uint64_t{base_} + ws_.input.image_size);
  if (uc_mem_map(uc_, first, end - first, UC_PROT_ALL) != UC_ERR_OK) return false;
  // Fresh pages are zero: only the bytes the loader read from the file are written.
  Position at = 0;
  const auto write = [&](Position from, Position to) {
    return from >= to || uc_mem_write(uc_, std::uint64_t{base_} + from,
                                      ws_.input.image.data() + from, to - from) == UC_ERR_OK;
  };
  for (const auto& [zero_from, zero_to] : ws_.input.zero_fill) {
    if (!write(at, std::min(zero_from, ws_.input.image_size))) return false;
    at = std::max(at, zero_to);
  }
  if (at < ws_.input.image_size && !write(at, ws_.input.image_size)) return false;
  // Every import address slot holds the address of its stub.
  for (std::uint32_t i = 0; i < stub_count_; ++i) {
    const std::uint32_t slot = ws_.input.imports[i].iat_va;
    const std::uint32_t stub = stub_base_ + i;
    if (in_image(slot) && in_image(slot + 3)) uc_mem_write(uc_, slot, &stub, 4);
  }
  return true;
}

bool Run::set_up_segments() {
  // Flat code and data segments, and FS on the thread block, as a Windows thread has them.
  const std::uint64_t gdt[4] = {0, descriptor(0, 0xFFFFF, 0x9A, true),
                                descriptor(0, 0xFFFFF, 0x92, true),
                                descriptor(layout_.teb, 0xFFF, 0x92, false)};
  if (uc_mem_write(uc_, layout_.gdt, gdt, sizeof gdt) != UC_ERR_OK) return false;
  uc_x86_mmr gdtr{};
  gdtr.base = layout_.gdt;
  gdtr.limit = sizeof gdt - 1;
  if (uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr) != UC_ERR_OK) return false;
  // The thread block: no exception handler yet, the stack's bounds, itself, and an empty
  // process block in its upper half.
  std::uint32_t teb[0x40] = {};
  teb[0] = 0xFFFFFFFF;
  teb[1] = layout_.stack_top;
  teb[2] = layout_.stack_low;
  teb[0x18 / 4] = layout_.teb;
  teb[0x30 / 4] = layout_.teb + 0x800;
  if (uc_mem_write(uc_, layout_.teb, teb, sizeof teb) != UC_ERR_OK) return false;
  for (const auto& [id, selector] : {std::pair{UC_X86_REG_CS, 0x08},
                                     {UC_X86_REG_SS, 0x10},
                                     {UC_X86_REG_DS, 0x10},
                                     {UC_X86_REG_ES, 0x10},
                                     {UC_X86_REG_GS, 0x10},
                                     {UC_X86_REG_FS, 0x18}}) {
    const std::uint32_t value = static_cast<std::uint32_t>(selector);
    if (uc_reg_write(uc_, id, &value) != UC_ERR_OK) return false;
  }
  return true;
}

bool Run::place_arguments(std::uint32_t& esp, std::uint32_t& ecx, std::uint32_t& edx) {
  std::vector<std::uint32_t> values;
  for (std::size_t i = 0; i < request_.arguments.size(); ++i) {
    const CheckArgument& a = request_.arguments[i];
    if (!a.is_buffer()) {
      values.push_back(a.value);
      continue;
    }
    if (uc_mem_write(uc_, layout_.buffers[i], a.bytes.data(), a.bytes.size()) != UC_ERR_OK) {
      return false;
    }
    values.push_back(layout_.buffers[i]);
  }
  std::size_t in_registers = 0;
  if (request_.convention == CallConvention::Fastcall) in_registers = 2;
  if (request_.convention == CallConvention::Thiscall) in_registers = 1;
  if (in_registers > 0 && !values.empty()) ecx = values[0];
  if (in_registers > 1 && values.size() > 1) edx = values[1];
  const std::size_t skip = std::min(in_registers, values.size());
  // Room above the arguments, as a caller's frame would leave.
  esp = layout_.stack_top - 0x100;
  for (std::size_t i = values.size(); i > skip; --i) {
    esp -= 4;
    if (uc_mem_write(uc_, esp, &values[i - 1], 4) != UC_ERR_OK) return false;
  }
  esp -= 4;
  return uc_mem_write(uc_, esp, &sentinel_, 4) == UC_ERR_OK;
}

bool Run::prepare(std::string& error) {
  base_ = ws_.position_to_va(0);
  const std::optional<Position> start = ws_.va_to_position(request_.start);
  if (!start || *start >= ws_.input.image_size) {
    error = string_format(msg::kCheckStartUnmapped, request_.start);
    return false;
  }
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK) {
    uc_ = nullptr;
    error = msg::kCheckNoEmulator;
    return false;
  }
  if (!place(error)) return false;
  if (!map(layout_.code, layout_.code_size, UC_PROT_READ | UC_PROT_EXEC) ||
      !map(layout_.gdt, kPage, UC_PROT_READ) ||
      !map(layout_.teb, kPage, UC_PROT_READ | UC_PROT_WRITE) ||
      !map(layout_.stack_low, kStackSize, UC_PROT_READ | UC_PROT_WRITE)) {
    error = msg::kCheckNoEmulatorMemory;
    return false;
  }
  for (std::size_t i = 0; i < layout_.buffer_pages.size(); ++i) {
    if (layout_.buffer_page_sizes[i] != 0 &&
        !map(layout_.buffer_pages[i], layout_.buffer_page_sizes[i], UC_PROT_READ | UC_PROT_WRITE)) {
      error = msg::kCheckNoEmulatorMemory;
      return false;
    }
  }
  if (!map_image() || !set_up_segments()) {
    error = msg::kCheckNoEmulatorMemory;
    return false;
  }
  // The stubs are never run (the code hook steps over them); HLT would stop the run if one were.
  const std::vector<std::uint8_t> halt(layout_.code_size, 0xF4);
  uc_mem_write(uc_, layout_.code, halt.data(), halt.size());

  for (const CarriedSpan& span : carried_spans(ws_)) {
    for (Position p = span.start; p < span.end; ++p) carried_.insert(p);
  }
  for (const DataRef& ref : ws_.data_refs.refs()) {
    if ((ref.flags & (DataRefImport | DataRefCode | DataRefIgnore)) == 0)
      data_items_.push_back(ref.va);
  }
  std::sort(data_items_.begin(), data_items_.end());
  info_pages_.resize((ws_.input.image_size + kPage - 1) / kPage);

  uc_hook hook;
  const std::uint64_t last = std::uint64_t{base_} + ws_.input.image_size - 1;
  bool hooked = uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&on_code), this, 1,
                            0) == UC_ERR_OK &&
                uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                            reinterpret_cast<void*>(&on_memory), this, base_, last) == UC_ERR_OK &&
                uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&on_invalid),
                            this, 1, 0) == UC_ERR_OK &&
                uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), this,
                            1, 0) == UC_ERR_OK;
  hooked = hooked &&
           uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&on_in), this, 1, 0,
                       UC_X86_INS_IN) == UC_ERR_OK &&
           uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&on_out), this, 1, 0,
                       UC_X86_INS_OUT) == UC_ERR_OK &&
           uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&on_system_call), this, 1,
                       0, UC_X86_INS_SYSENTER) == UC_ERR_OK &&
           uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&on_system_call), this, 1,
                       0, UC_X86_INS_SYSCALL) == UC_ERR_OK;
  if (!hooked) {
    error = msg::kCheckNoEmulatorHooks;
    return false;
  }
  if (!find_untranslatable()) {
    error = msg::kCheckNoEmulatorStops;
    return false;
  }
  return true;
}

bool Run::find_untranslatable() {
  const std::uint8_t* image = ws_.input.image.data();
  const std::uint32_t size = ws_.input.image_size;
  for (std::uint32_t p = 0; p + 1 < size;) {
    const void* hit = std::memchr(image + p, 0xFF, size - 1 - p);
    if (hit == nullptr) break;
    const auto at = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(hit) - image);
    if (far_transfer_through_register(image + at, size - at)) {
      untranslatable_.insert(base_ + at);
      for (std::uint32_t q = at;
           q > 0 && at - (q - 1) < kLongestInstruction - 1 && is_prefix_byte(image[q - 1]); --q) {
        untranslatable_.insert(base_ + q - 1);
      }
    }
    p = at + 1;
  }
  // The import slots now hold the stubs' addresses, bytes the scan above did not see.
  for (std::uint32_t i = 0; i < stub_count_; ++i) {
    const std::uint32_t slot = ws_.input.imports[i].iat_va;
    if (!in_image(slot) || !in_image(slot + 3)) continue;
    const std::uint32_t first = std::max(slot - kLongestInstruction, base_);
    const std::uint32_t end = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{slot} + 4 + 1, std::uint64_t{base_} + size));
    std::vector<std::uint8_t> bytes(end - first);
    if (!read(first, bytes.data(), bytes.size())) return false;
    add_untranslatable(first, bytes, first, std::min(slot + 4, end));
  }
  return uc_ctl_exits_enable(uc_) == UC_ERR_OK && set_exits();
}

bool Run::add_untranslatable(std::uint32_t first, const std::vector<std::uint8_t>& bytes,
                             std::uint32_t from, std::uint32_t to) {
  bool added = false;
  for (std::uint32_t va = from; va < to; ++va) {
    const std::uint32_t i = va - first;
    if (i < bytes.size() && far_transfer_through_register(bytes.data() + i, bytes.size() - i)) {
      added |= untranslatable_.insert(va).second;
    }
  }
  return added;
}

bool Run::set_exits() {
  std::vector<std::uint64_t> exits(untranslatable_.begin(), untranslatable_.end());
  exits.push_back(sentinel_);
  return uc_ctl_set_exits(uc_, exits.data(), exits.size()) == UC_ERR_OK;
}

void Run::watch_write(std::uint32_t va, std::uint32_t size, std::uint64_t value) {
  if (stopping_ || size == 0) return;
  const std::uint64_t end = std::uint64_t{va} + size;
  const std::uint64_t image_end = std::uint64_t{base_} + ws_.input.image_size;
  if (end <= base_ || va >= image_end) return;
  // Only a byte that a far transfer through a register is made of can make one.
  if (size <= 8) {
    bool may = false;
    for (std::uint32_t k = 0; k < size; ++k) {
      const auto b = static_cast<std::uint8_t>(value >> (8 * k));
      may |= b == 0xFF || (b & 0xF0) == 0xD0 || (b & 0xF0) == 0xE0 || is_prefix_byte(b);
    }
    if (!may) return;
  }
  // The bytes as they will be after the write, from the longest instruction before it to the
  // byte after it; every start whose instruction may reach a written byte is looked at again.
  const std::uint32_t first = va - base_ > kLongestInstruction ? va - kLongestInstruction : base_;
  const auto last = static_cast<std::uint32_t>(std::min(end + 1, image_end));
  std::vector<std::uint8_t> bytes(last - first);
  if (!read(first, bytes.data(), bytes.size())) return;
  if (size <= 8) {
    for (std::uint32_t k = 0; k < size; ++k) {
      if (std::uint64_t{va} + k >= first && std::uint64_t{va} + k < last) {
        bytes[va + k - first] = static_cast<std::uint8_t>(value >> (8 * k));
      }
    }
  } else {
    // A value this wide is not passed along: every byte it covers may be either.
    for (std::uint32_t k = 0; k < size; ++k) {
      if (std::uint64_t{va} + k >= first && std::uint64_t{va} + k < last) {
        bytes[va + k - first] = 0xFF;
      }
    }
  }
  const auto to = static_cast<std::uint32_t>(std::min(end, image_end));
  if (add_untranslatable(first, bytes, first, to)) set_exits();
}

void Run::go() {
  std::uint32_t esp = 0, ecx = 0x0C0C0C0C, edx = 0x0D0D0D0D;
  if (!place_arguments(esp, ecx, edx)) {
    report_.ended = CheckEnd::Fault;
    report_.fault = CheckFault{FaultKind::Stopped, 0, 0, request_.start, 0};
    return;
  }
  // Fixed values in the other registers, so that two runs of one request report alike.
  set_reg(UC_X86_REG_ESP, esp);
  set_reg(UC_X86_REG_EAX, 0x0A0A0A0A);
  set_reg(UC_X86_REG_EBX, 0x0B0B0B0B);
  set_reg(UC_X86_REG_ECX, ecx);
  set_reg(UC_X86_REG_EDX, edx);
  set_reg(UC_X86_REG_ESI, 0x05050505);
  set_reg(UC_X86_REG_EDI, 0x0D1D1D1D);
  set_reg(UC_X86_REG_EBP, 0x0B9B9B9B);
  set_reg(UC_X86_REG_EFLAGS, 0x202);
  const uc_err err = uc_emu_start(uc_, request_.start, sentinel_, 0, 0);
  finish(err, esp);
}

// ------------------------------------------------------------------------------------------------
// Hooks

void Run::on_code(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
  static_cast<Run*>(user)->instruction(static_cast<std::uint32_t>(address), size);
}

void Run::on_memory(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                    std::int64_t value, void* user) {
  auto& run = *static_cast<Run*>(user);
  const bool write = type == UC_MEM_WRITE;
  if (write) {
    run.watch_write(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size),
                    static_cast<std::uint64_t>(value));
  }
  run.access(write, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size));
}

bool Run::on_invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                     void* user) {
  auto& run = *static_cast<Run*>(user);
  if (run.stopping_) return false;
  const auto at = static_cast<std::uint32_t>(address);
  const auto bytes = static_cast<std::uint32_t>(size);
  switch (type) {
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
      // The jump or call that went there is the instruction before.
      run.fault(FaultKind::FetchOutside, at, bytes,
                run.previous_ == Previous::Image ? run.prev_va_ : run.current_);
      break;
    case UC_MEM_WRITE_PROT: run.fault(FaultKind::WriteProtected, at, bytes, run.current_); break;
    case UC_MEM_WRITE_UNMAPPED: run.fault(FaultKind::WriteUnmapped, at, bytes, run.current_); break;
    default: run.fault(FaultKind::ReadUnmapped, at, bytes, run.current_); break;
  }
  return false;
}

void Run::on_interrupt(uc_engine*, std::uint32_t number, void* user) {
  auto& run = *static_cast<Run*>(user);
  run.fault(FaultKind::Interrupt, run.current_, 0, run.current_, number);
}

std::uint32_t Run::on_in(uc_engine*, std::uint32_t port, int, void* user) {
  auto& run = *static_cast<Run*>(user);
  run.fault(FaultKind::PortAccess, port, 0, run.current_, port);
  return 0;
}

void Run::on_out(uc_engine*, std::uint32_t port, int, std::uint32_t, void* user) {
  auto& run = *static_cast<Run*>(user);
  run.fault(FaultKind::PortAccess, port, 0, run.current_, port);
}

void Run::on_system_call(uc_engine*, void* user) {
  auto& run = *static_cast<Run*>(user);
  run.fault(FaultKind::SystemCall, run.current_, 0, run.current_);
}

void Run::stop() {
  if (!stopping_) uc_emu_stop(uc_);
  stopping_ = true;
  ended_by_hook_ = true;
}

void Run::fault(FaultKind kind, std::uint32_t address, std::uint32_t size,
                std::uint32_t instruction, std::uint32_t number) {
  if (stopping_) return;
  report_.ended = CheckEnd::Fault;
  report_.fault = CheckFault{kind, address, size, instruction, number};
  stop();
}

std::uint8_t& Run::info_at(Position p) {
  std::unique_ptr<std::array<std::uint8_t, kPage>>& page = info_pages_[p / kPage];
  if (!page) page = std::make_unique<std::array<std::uint8_t, kPage>>();
  return (*page)[p % kPage];
}

std::uint8_t Run::learn_info(Position p) {
  std::uint8_t& info = info_at(p);
  DecoderState state;
  DiscardingBranchSink sink;
  char text[kLineTextSize];
  decode_step(state, sink, ws_.input.code(), p, text);
  std::uint8_t flow = kFlowOther;
  switch (state.instruction.flow) {
    case FlowKind::IndirectOrFarJump: flow = kFlowIndirectJump; break;
    case FlowKind::IndirectOrFarCall: flow = kFlowIndirectCall; break;
    case FlowKind::Return: flow = kFlowReturn; break;
    case FlowKind::DirectJump:
    case FlowKind::ConditionalJump:
    case FlowKind::DirectCall:
    case FlowKind::Loop: flow = kFlowBranch; break;
    default: break;
  }
  info = static_cast<std::uint8_t>(kKnown | flow);
  if (ws_.disasm.line_starting_at(p) != kNoLine) info |= kListed;
  if (ws_.jump_table_at_site(p) != nullptr) info |= kTableSite;
  return info;
}

void Run::instruction(std::uint32_t va, std::uint32_t size) {
  if (stopping_) return;
  if (report_.instructions >= request_.instruction_cap) {
    report_.ended = CheckEnd::Cap;
    report_.stopped_at = va;
    stop();
    return;
  }
  ++report_.instructions;
  current_ = va;
  if (va - stub_base_ < stub_count_) {
    step_over_import(va - stub_base_);
    return;
  }
  if (!in_image(va)) return;  // only the image and the stubs are executable
  const Position p = va - base_;
  std::uint8_t info = info_at(p);
  if ((info & kKnown) == 0) {
    // The first run of this instruction. Bytes this run wrote are not the bytes the listing was
    // made from; once it ran, a write over it stops the run (see access).
    for (std::uint32_t k = 0;
         k < std::min(size, kLongestInstruction) && p + k < ws_.input.image_size; ++k) {
      if (written_.contains(p + k)) {
        fault(FaultKind::RunsWritten, va + k, 1, va);
        return;
      }
      executed_.insert(p + k);
    }
    info = learn_info(p);
  }
  if (previous_ == Previous::Image) {
    const std::uint8_t flow = prev_info_ & kFlowMask;
    if (flow == kFlowIndirectJump || flow == kFlowIndirectCall) {
      indirect_[{prev_va_, va}] = flow == kFlowIndirectCall;
    }
  }
  if ((info & kListed) == 0) {
    ++report_.untraced_instructions;
    // Entered from the listing, or by a jump, call or return that no trace can follow.
    const std::uint8_t flow = prev_info_ & kFlowMask;
    const bool from_listing = previous_ == Previous::None || (prev_info_ & kListed) != 0;
    if (from_listing || flow == kFlowIndirectJump || flow == kFlowIndirectCall ||
        flow == kFlowReturn) {
      enter_untraced(va);
    }
  }
  previous_ = Previous::Image;
  prev_va_ = va;
  prev_size_ = size;
  prev_info_ = info;
}

void Run::enter_untraced(std::uint32_t va) {
  ReachedBy by = ReachedBy::Start;
  std::uint32_t site = 0;
  if (previous_ == Previous::ImportReturn) {
    by = ReachedBy::Return;
    site = prev_va_;
  } else if (previous_ == Previous::Image) {
    site = prev_va_;
    switch (prev_info_ & kFlowMask) {
      case kFlowIndirectJump:
        by = (prev_info_ & kTableSite) != 0 ? ReachedBy::JumpTable : ReachedBy::IndirectJump;
        break;
      case kFlowIndirectCall: by = ReachedBy::IndirectCall; break;
      case kFlowReturn: by = ReachedBy::Return; break;
      case kFlowBranch:
        by = va == prev_va_ + prev_size_ ? ReachedBy::FallThrough : ReachedBy::Branch;
        break;
      default: by = va == prev_va_ + prev_size_ ? ReachedBy::FallThrough : ReachedBy::Branch; break;
    }
  }
  const auto [it, added] = untraced_index_.emplace(va, report_.untraced.size());
  if (added) report_.untraced.push_back({va, site, by, 0});
  ++report_.untraced[it->second].times;
}

void Run::access(bool write, std::uint32_t va, std::uint32_t size) {
  if (stopping_) return;
  for (std::uint32_t k = 0; k < size; ++k) {
    const std::uint32_t at = va + k;
    if (!in_image(at)) break;
    const Position p = at - base_;
    if (write) {
      if (executed_.contains(p) || ws_.disasm.is_traced(p)) {
        fault(FaultKind::SelfModifying, at, size - k, current_);
        return;
      }
      written_.insert(p);
    } else {
      read_.insert(p);
    }
    if (!carried_.contains(p)) record_outside(write, at);
  }
}

void Run::record_outside(bool write, std::uint32_t va) {
  // The bytes of one access share their reference; a new access looks it up again.
  auto& [site, address, reference] = last_reference_;
  if (site != current_ || va < address || va - address > 16) {
    site = current_;
    address = va;
    reference = reference_for(current_, va);
  }
  Outside& o = outside_[{write, current_, reference}];
  if (o.high == 0) {
    o.low = va;
    o.high = va + 1;
  } else {
    o.low = std::min(o.low, va);
    o.high = std::max(o.high, va + 1);
  }
}

// ------------------------------------------------------------------------------------------------
// Imported functions

void Run::step_over_import(std::uint32_t index) {
  const ImportEntry& entry = ws_.input.imports[index];
  const std::uint32_t esp = reg(UC_X86_REG_ESP);
  std::uint32_t return_address = 0;
  if (!read(esp, &return_address, 4)) {
    fault(FaultKind::ReadUnmapped, esp, 4, current_);
    return;
  }
  const std::uint32_t site = call_site(return_address);
  const ImportSize* size = entry.name.empty() ? nullptr : find_import_size(entry.name);
  if (size == nullptr) {
    report_.ended = CheckEnd::Import;
    report_.unknown_import = entry.name;
    report_.unknown_import_slot = entry.iat_va;
    report_.stopped_at = site;
    stop();
    return;
  }
  ImportCall call;
  call.name = entry.name;
  call.slot = entry.iat_va;
  call.site = site;
  const std::uint32_t count =
      size->cdecl ? cdecl_argument_count(return_address)
                  : std::min<std::uint32_t>(size->stack_bytes / 4, kMaxImportArguments);
  const bool wide = !entry.name.empty() && entry.name.back() == 'W';
  for (std::uint32_t i = 0; i < count; ++i) {
    ImportArgument argument;
    if (!read(esp + 4 + 4 * i, &argument.value, 4)) break;
    argument.text = read_text(argument.value, wide);
    argument.wide = wide && argument.text.has_value();
    if (!argument.text && !wide) {
      // "hi" in UTF-16LE reads as the one-letter text "h": try the wide form where it looks so.
      std::uint8_t head[4] = {};
      if (read(argument.value, head, 4) && head[0] != 0 && head[1] == 0 && head[3] == 0) {
        argument.text = read_text(argument.value, true);
        argument.wide = argument.text.has_value();
      }
    }
    call.arguments.push_back(std::move(argument));
  }
  for (const auto& [name, value] : request_.import_results) {
    if (name == entry.name) call.result = value;
  }
  set_reg(UC_X86_REG_EAX, call.result);
  set_reg(UC_X86_REG_ESP, esp + 4 + (size->cdecl ? 0u : size->stack_bytes));
  set_reg(UC_X86_REG_EIP, return_address);
  report_.imports.push_back(std::move(call));
  // The return counts as coming from the listing when the call is a line of it.
  previous_ = Previous::ImportReturn;
  prev_va_ = site;
  prev_info_ = in_image(site) && ws_.disasm.line_starting_at(site - base_) != kNoLine ? kListed : 0;
}

std::uint32_t Run::call_site(std::uint32_t return_address) const {
  // The line that ends at the return address is the call; without one, the jump to the stub.
  if (in_image(return_address) && return_address > base_) {
    const LineId line = ws_.disasm.find_line_containing(return_address - 1 - base_);
    if (line != kNoLine) {
      const DisasmLine& l = ws_.disasm.line(line);
      if (l.address + l.length == return_address - base_) return base_ + l.address;
    }
  }
  return previous_ == Previous::Image ? prev_va_ : current_;
}

std::uint32_t Run::cdecl_argument_count(std::uint32_t return_address) const {
  // A caller that pushed the arguments removes them right after the call: ADD ESP,n.
  if (in_image(return_address) && in_image(return_address + 5)) {
    const std::uint8_t* code = ws_.input.image.data() + (return_address - base_);
    std::uint32_t bytes = 0;
    if (code[0] == 0x83 && code[1] == 0xC4) bytes = code[2];
    if (code[0] == 0x81 && code[1] == 0xC4) bytes = load32(code + 2);
    if (bytes != 0 && bytes % 4 == 0) return std::min(bytes / 4, kMaxImportArguments);
  }
  return kCdeclArguments;
}

bool Run::read(std::uint32_t address, void* out, std::size_t size) {
  return uc_mem_read(uc_, address, out, size) == UC_ERR_OK;
}

std::optional<std::string> Run::read_text(std::uint32_t address, bool wide) {
  std::string text;
  const std::uint32_t unit = wide ? 2 : 1;
  for (std::uint32_t i = 0; i <= kMaxText; ++i) {
    std::uint8_t bytes[2] = {};
    if (!read(address + i * unit, bytes, unit)) return std::nullopt;
    const std::uint32_t c = wide ? (bytes[0] | bytes[1] << 8) : bytes[0];
    if (c == 0) break;
    if (i == kMaxText) return std::nullopt;
    const bool control = c == '\t' || c == '\n' || c == '\r';
    if ((c < 0x20 && !control) || c == 0x7F || (!wide && c >= 0x80) ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      return std::nullopt;
    }
    // UTF-8 of the code unit.
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | c >> 6);
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | c >> 12);
      text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  if (text.empty()) return std::nullopt;
  return text;
}

// ------------------------------------------------------------------------------------------------
// Facts

const std::vector<std::uint32_t>& Run::named_references(std::uint32_t site) {
  const auto emplaced = named_.try_emplace(site);
  std::vector<std::uint32_t>& names = emplaced.first->second;
  if (!emplaced.second || !in_image(site)) return names;
  DecoderState state;
  DiscardingBranchSink sink;
  char text[kLineTextSize];
  decode_step(state, sink, ws_.input.code(), site - base_, text);
  const DecodedInstruction& facts = state.instruction;
  const auto named = [&](std::uint32_t value) {
    if (ws_.data_refs.find(value) != nullptr) names.push_back(value);
  };
  if (facts.has_memory && facts.memory.displacement_size == 4) named(facts.memory.displacement);
  for (std::uint8_t i = 0; i < facts.immediate_count && i < 2; ++i) {
    if (facts.immediates[i].size == 4) named(facts.immediates[i].value);
  }
  return names;
}

std::optional<std::uint32_t> Run::reference_for(std::uint32_t site, std::uint32_t address) {
  // One that the instruction names: the nearest at or below the address, else the nearest
  // above it (a negative index).
  const std::vector<std::uint32_t>& named = named_references(site);
  std::optional<std::uint32_t> below, above;
  for (std::uint32_t va : named) {
    if (va <= address && (!below || va > *below)) below = va;
    if (va > address && (!above || va < *above)) above = va;
  }
  if (below) return below;
  if (above) return above;
  // Else the nearest data item below it in the same section.
  auto it = std::upper_bound(data_items_.begin(), data_items_.end(), address);
  if (it == data_items_.begin()) return std::nullopt;
  const std::uint32_t va = *std::prev(it);
  if (ws_.is_pe() && ws_.addresses.section_of(va) != ws_.addresses.section_of(address)) {
    return std::nullopt;
  }
  return va;
}

std::uint32_t Run::reg(int id) const {
  std::uint32_t value = 0;
  uc_reg_read(uc_, id, &value);
  return value;
}

void Run::set_reg(int id, std::uint32_t value) { uc_reg_write(uc_, id, &value); }

// ------------------------------------------------------------------------------------------------
// Ending

void Run::finish(uc_err err, std::uint32_t esp_at_call) {
  const std::uint32_t eip = reg(UC_X86_REG_EIP);
  if (!ended_by_hook_) {
    report_.stopped_at = eip;
    if (err == UC_ERR_OK && eip == sentinel_) {
      report_.ended = CheckEnd::Return;
    } else if (err == UC_ERR_OK && untranslatable_.count(eip) != 0) {
      // Stopped before a far transfer through a register: #UD, unless the run wrote its bytes.
      std::uint8_t bytes[kLongestInstruction + 1] = {};
      const auto n = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(sizeof bytes, std::uint64_t{base_} + ws_.input.image_size - eip));
      bool wrote = !read(eip, bytes, n) || !far_transfer_through_register(bytes, n);
      std::uint32_t length = 0;
      while (length < n && is_prefix_byte(bytes[length])) ++length;
      length = std::min(length + 2, n);
      for (std::uint32_t k = 0; k < length && !wrote; ++k)
        wrote = written_.contains(eip + k - base_);
      report_.ended = CheckEnd::Fault;
      report_.fault = wrote ? CheckFault{FaultKind::RunsWritten, eip, 1, eip, 0}
                            : CheckFault{FaultKind::InvalidInstruction, eip, 0, eip, 0};
    } else if (err == UC_ERR_INSN_INVALID) {
      report_.ended = CheckEnd::Fault;
      report_.fault = CheckFault{FaultKind::InvalidInstruction, current_, 0, current_, 0};
    } else {
      report_.ended = CheckEnd::Fault;
      report_.fault = CheckFault{FaultKind::Stopped, eip, 0, current_, 0};
    }
  } else if (report_.ended == CheckEnd::Fault) {
    report_.stopped_at = report_.fault->instruction;
  }

  CheckResult& r = report_.result;
  r.eax = reg(UC_X86_REG_EAX);
  r.edx = reg(UC_X86_REG_EDX);
  std::uint8_t st0[16] = {};
  uc_reg_read(uc_, UC_X86_REG_ST0, st0);
  std::copy_n(st0, r.st0.size(), r.st0.begin());
  const std::uint32_t top = reg(UC_X86_REG_FPSW) >> 11 & 7;
  r.x87_depth = (8 - top) & 7;
  if (report_.ended == CheckEnd::Return) {
    r.stack_removed = static_cast<std::int32_t>(reg(UC_X86_REG_ESP) - (esp_at_call + 4));
  }
  for (std::size_t i = 0; i < request_.arguments.size(); ++i) {
    const CheckArgument& a = request_.arguments[i];
    if (!a.is_buffer()) continue;
    std::vector<std::uint8_t> bytes(a.bytes.size());
    if (!read(layout_.buffers[i], bytes.data(), bytes.size())) bytes.clear();
    r.buffers.push_back(std::move(bytes));
  }

  for (const auto& [key, range] : outside_) {
    const auto& [write, site, reference] = key;
    OutsideAccess a;
    a.address = range.low;
    a.size = range.high - range.low;
    a.site = site;
    a.reference = reference;
    if (reference) {
      const DataRef* ref = ws_.data_refs.find(*reference);
      const std::optional<Position> at = ws_.va_to_position(*reference);
      if (ref != nullptr && at && (ref->flags & DataRefDone) != 0) {
        a.item_size = item_size(ws_, *at, ref->flags);
      }
      if (const JumpTable* table = at ? ws_.jump_tables.table_starting_at(*at) : nullptr) {
        a.item_size = std::max<std::uint32_t>(
            a.item_size, static_cast<std::uint32_t>(4 * table->targets.size()));
      }
      const std::uint64_t item_end = std::uint64_t{*reference} + a.item_size;
      if (range.high > item_end) a.past_item = static_cast<std::uint32_t>(range.high - item_end);
    }
    (write ? report_.outside_writes : report_.outside_reads).push_back(a);
  }
  for (const auto& [pair, call] : indirect_)
    report_.indirect.push_back({pair.first, pair.second, call});
  report_.bytes_read = static_cast<std::uint32_t>(read_.size());
  report_.bytes_written = static_cast<std::uint32_t>(written_.size());
}

}  // namespace

bool run_check(const Workspace& ws, const CheckRequest& request, CheckReport& report,
               std::string& error) {
  report = {};
  if (!ws.loaded()) {
    error = msg::kCheckNoInput;
    return false;
  }
  Run run(ws, request, report);
  if (!run.prepare(error)) return false;
  run.go();
  return true;
}

}  // namespace zentrik

// A check of a damaged program: open it (a file without PE header as raw bytes), trace from its
// entry point (offset 0 for raw bytes), process a few rounds, then call the entry in the emulator
// with a buffer and a number under a small instruction cap, adopt the evidence and check again.
// The report must hold together (counts within the cap, every finding inside the image, buffers
// of the sizes given) and two runs of one request must report alike.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "support/engine.h"

namespace zentrik::fuzz {
namespace {

constexpr std::uint32_t kCap = 0x2000;

/// [va, va + size) lies in the image (its header included).
bool in_image(const Workspace& ws, std::uint32_t va, std::uint64_t size) {
  const std::uint32_t base = ws.position_to_va(0);
  return va >= base && std::uint64_t{va - base} + size <= ws.input.image_size;
}

void check_report(const Workspace& ws, const CheckRequest& q, const CheckReport& r) {
  check(r.instructions <= q.instruction_cap, "more instructions than the cap");
  check(r.ended != CheckEnd::Cap || r.instructions == q.instruction_cap, "a cap short of the cap");
  check((r.ended == CheckEnd::Fault) == r.fault.has_value(), "a fault without its record");
  check(r.untraced_instructions <= r.instructions, "more untraced instructions than instructions");
  for (const UntracedEntry& e : r.untraced) {
    check(e.times >= 1, "an untraced entry never entered");
    check(in_image(ws, e.address, 1), "untraced code outside the image");
  }
  for (const auto* list : {&r.outside_reads, &r.outside_writes}) {
    for (const OutsideAccess& a : *list) {
      check(a.size >= 1 && in_image(ws, a.address, a.size), "an outside access beyond the image");
      if (!a.reference) continue;
      const std::uint64_t end = std::uint64_t{a.address} + a.size;
      const std::uint64_t item_end = std::uint64_t{*a.reference} + a.item_size;
      check(a.past_item == (end > item_end ? end - item_end : 0), "a wrong distance past the item");
    }
  }
  std::size_t buffers = 0;
  for (const CheckArgument& a : q.arguments) {
    if (!a.is_buffer()) continue;
    check(buffers < r.result.buffers.size() && r.result.buffers[buffers].size() == a.bytes.size(),
          "a buffer argument that came back in another size");
    ++buffers;
  }
  check(buffers == r.result.buffers.size(), "more buffers than buffer arguments");
}

bool alike(const CheckReport& a, const CheckReport& b) {
  return a.ended == b.ended && a.instructions == b.instructions && a.stopped_at == b.stopped_at &&
         a.result.eax == b.result.eax && a.result.edx == b.result.edx &&
         a.untraced.size() == b.untraced.size() &&
         a.outside_reads.size() == b.outside_reads.size() &&
         a.outside_writes.size() == b.outside_writes.size() &&
         a.imports.size() == b.imports.size() && a.result.buffers == b.result.buffers;
}

}  // namespace
}  // namespace zentrik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zentrik;
  using fuzz::check;
  static const fuzz::ScratchDir dir;
  const std::string input = dir.write("program.exe", data, size);

  testing::Engine e;
  if (!e.open(input, true)) return 0;
  Session& s = e.session;
  const std::uint32_t start = s.is_pe() ? *s.entry_point() : 0;
  if (!s.trace_from_address(start)) return 0;
  for (int round = 0; round < 3 && !s.unprocessed_refs().empty(); ++round) s.process();

  CheckRequest q;
  q.start = start;
  q.instruction_cap = fuzz::kCap;
  std::string error;
  q.arguments = *parse_check_arguments("buf:40 int:1 str:\"fuzz\"", error);
  CheckReport first;
  if (!s.check(q, first)) return 0;
  fuzz::check_report(s.workspace(), q, first);
  CheckReport second;
  check(static_cast<bool>(s.check(q, second)), "a second check does not run");
  check(fuzz::alike(first, second), "two runs of one request report differently");

  Session::Adopted adopted;
  s.adopt({first}, adopted);
  CheckReport after;
  if (s.check(q, after)) fuzz::check_report(s.workspace(), q, after);
  return 0;
}

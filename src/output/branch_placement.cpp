#include "output/branch_placement.h"

#include <algorithm>
#include <map>

namespace zentrik {

LongBranch long_branch(std::uint8_t opcode) {
  if (opcode == 0xEB) return {{0xE9, 0, 0, 0, 0}, 1};
  if (opcode >= 0x70 && opcode <= 0x7F) {
    return {{0x0F, static_cast<std::uint8_t>(opcode + 0x10), 0, 0, 0, 0}, 2};
  }
  return {{opcode, 0x02, 0xEB, 0x05, 0xE9, 0, 0, 0, 0}, 5};
}

namespace {

std::uint32_t long_branch_size(std::uint8_t opcode) {
  return static_cast<std::uint32_t>(long_branch(opcode).bytes.size());
}

bool fits_in_8_bits(std::int64_t displacement) {
  return displacement >= -128 && displacement <= 127;
}

/// The stubs of the short branches to outside the module. Without the exact layout a stub goes
/// after the next line that ends the flow, where no code runs into it, and the branches before it
/// to the same target share it. With the exact layout each target has one stub.
void assign_stubs(const PlacementInput& input, BranchPlacement& out,
                  std::map<std::uint32_t, std::size_t>& layout_stubs) {
  const std::vector<PlacementLine>& lines = input.lines;
  std::vector<std::size_t> pending;
  std::map<std::uint32_t, unsigned> stubs_of;  // target -> stubs so far
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const PlacementLine& line = lines[i];
    if (line.short_branch && line.short_branch->to_stub) {
      const std::uint32_t target = line.short_branch->target;
      if (input.exact_layout) {
        const auto [it, added] = layout_stubs.emplace(target, out.stubs.size());
        if (added) out.stubs.push_back({target, 1, 0, 0});
        out.lines[i].stub = it->second;
      } else {
        auto stub = std::find_if(pending.begin(), pending.end(),
                                 [&](std::size_t s) { return out.stubs[s].target == target; });
        if (stub == pending.end()) {
          pending.push_back(out.stubs.size());
          out.stubs.push_back({target, ++stubs_of[target], 0, 0});
          stub = pending.end() - 1;
        }
        out.lines[i].stub = *stub;
      }
    }
    if ((line.flow_end || i + 1 == lines.size()) && !input.exact_layout) {
      out.lines[i].stubs_after.swap(pending);
    }
  }
}

/// With the exact layout: where each stub stands. A stub takes the place of its target before the
/// first line or after the last, unless the stub next to it takes that place already; the image's
/// bytes fill the rest up to the lines.
void place_layout_stubs(const PlacementInput& input, BranchPlacement& out,
                        const std::map<std::uint32_t, std::size_t>& layout_stubs) {
  const std::uint32_t first = input.lines.front().va;
  const std::uint32_t end = input.lines.back().va + input.lines.back().size;
  const auto bytes_there = [&](std::uint32_t from, std::uint32_t to) {
    return to <= from || !input.image_bytes || input.image_bytes(from, to);
  };
  std::uint32_t limit = first;
  for (auto it = layout_stubs.rbegin(); it != layout_stubs.rend(); ++it) {
    if (it->first >= first || first - limit > 0x80 || limit < kBranchStubSize) continue;
    const std::uint32_t at = std::min(it->first, limit - kBranchStubSize);
    out.stubs[it->second].va = at;
    out.lead.insert(out.lead.begin(), it->second);
    limit = at;
  }
  if (!out.lead.empty() && !bytes_there(out.stubs[out.lead.front()].va, first)) {
    // Nothing of the image to fill with: the stubs go after the last line.
    out.lead.clear();
  }
  std::uint32_t cursor = end;
  for (const auto& [target, stub] : layout_stubs) {
    if (std::find(out.lead.begin(), out.lead.end(), stub) != out.lead.end()) continue;
    std::uint32_t at = std::max(target, cursor);
    if (at - end > 0x100 || !bytes_there(cursor, at)) at = cursor;
    out.stubs[stub].va = at;
    out.tail.push_back(stub);
    cursor = at + kBranchStubSize;
  }
}

/// Where the lines and stubs land, with the lengthened short branches in their long form.
class Placer {
public:
  Placer(const PlacementInput& input, BranchPlacement& out) : input_(input), out_(out) {
    for (const PlacementLine& line : input.lines) {
      std::uint32_t& span = spans_[line.va];
      span = std::max({span, line.size, line.length});
    }
  }

  void place() {
    offset_of_.clear();
    const std::vector<PlacementLine>& lines = input_.lines;
    const std::uint32_t first = lines.front().va;
    const std::uint32_t lead_va = out_.lead.empty() ? first : out_.stubs[out_.lead.front()].va;
    const std::uint32_t lead_size = first - lead_va;
    for (std::size_t s : out_.lead) out_.stubs[s].offset = out_.stubs[s].va - lead_va;
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const PlacementLine& line = lines[i];
      PlacedLine& placed = out_.lines[i];
      if (input_.exact_layout) offset = lead_size + line.va - first;
      placed.offset = offset;
      // A second line at an address is reached through the first.
      offset_of_.emplace(line.va, offset);
      offset += (placed.lengthened ? long_branch_size(line.short_branch->opcode) : line.size) +
                line.added;
      for (std::size_t s : placed.stubs_after) {
        out_.stubs[s].offset = offset;
        offset += kBranchStubSize;
      }
    }
    for (std::size_t s : out_.tail) out_.stubs[s].offset = lead_size + out_.stubs[s].va - first;
  }

  /// The offset in the code part of the first line at `va`.
  std::uint32_t line_offset(std::uint32_t va) const { return offset_of_.at(va); }

  /// The offset in the code part of an address in the module: a line's, one inside a line, or
  /// with the exact layout any from the first line's to the end of the last.
  std::optional<std::uint32_t> offset_of(std::uint32_t va) const {
    if (const auto it = offset_of_.find(va); it != offset_of_.end()) return it->second;
    const std::vector<PlacementLine>& lines = input_.lines;
    if (input_.exact_layout && va >= lines.front().va && va < lines.back().va + lines.back().size) {
      return offset_of_.at(lines.front().va) + (va - lines.front().va);
    }
    auto it = spans_.upper_bound(va);
    if (it == spans_.begin()) return std::nullopt;
    --it;
    if (va - it->first >= it->second) return std::nullopt;
    return offset_of_.at(it->first) + (va - it->first);
  }

private:
  const PlacementInput& input_;
  BranchPlacement& out_;
  std::map<std::uint32_t, std::uint32_t> offset_of_;  // line address -> offset of the first there
  std::map<std::uint32_t, std::uint32_t> spans_;      // line address -> longest length there
};

}  // namespace

BranchPlacement place_branches(const PlacementInput& input) {
  BranchPlacement out;
  out.lines.resize(input.lines.size());
  if (input.lines.empty()) return out;
  std::map<std::uint32_t, std::size_t> layout_stubs;  // exact layout: target -> its one stub
  assign_stubs(input, out, layout_stubs);
  if (input.exact_layout) place_layout_stubs(input, out, layout_stubs);

  // A short branch that the stubs and the lines written twice have put out of reach takes its
  // long form, which moves what follows: until none more does. The exact layout keeps every
  // line at its address's distance from the first, where the original branch reached.
  Placer placer(input, out);
  placer.place();
  for (bool moved = !input.exact_layout; moved;) {
    moved = false;
    for (std::size_t i = 0; i < input.lines.size(); ++i) {
      const PlacementLine& line = input.lines[i];
      PlacedLine& placed = out.lines[i];
      if (!line.short_branch || placed.lengthened) continue;
      const std::optional<std::uint32_t> target = placed.stub
                                                      ? out.stubs[*placed.stub].offset
                                                      : placer.offset_of(line.short_branch->target);
      if (!target) continue;
      if (fits_in_8_bits(static_cast<std::int64_t>(*target) - placer.line_offset(line.va) -
                         line.size)) {
        continue;
      }
      placed.lengthened = true;
      moved = true;
    }
    if (moved) placer.place();
  }

  // An assembler makes a near branch short where the target is near enough.
  for (std::size_t i = 0; i < input.lines.size(); ++i) {
    const PlacementLine& line = input.lines[i];
    if (!line.near_target) continue;
    const std::optional<std::uint32_t> target = placer.offset_of(*line.near_target);
    if (!target) continue;
    const std::uint32_t here = placer.line_offset(line.va);
    // The displacement the branch would have as a short one (2 bytes; what follows it moves up).
    const std::int64_t short_displacement =
        *target > here ? static_cast<std::int64_t>(*target) - here - line.size
                       : static_cast<std::int64_t>(*target) - here - 2;
    out.lines[i].near_as_bytes = fits_in_8_bits(short_displacement);
  }
  return out;
}

}  // namespace zentrik

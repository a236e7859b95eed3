// Branch placement on small code parts: where the lines and the stubs of branches to outside the
// module land, which short branches a stub or another lengthened branch puts out of reach (and
// the long forms' sizes), which near branches an assembler would make short, and the exact
// layout's stubs before the first line and after the last.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <tuple>
#include <vector>

#include "output/branch_placement.h"

namespace zentrik {
namespace {

constexpr std::uint8_t kJe = 0x74, kJne = 0x75, kJmp = 0xEB, kLoop = 0xE2, kJecxz = 0xE3;

PlacementLine line(std::uint32_t va, std::uint32_t size) {
  PlacementLine l;
  l.va = va;
  l.size = size;
  l.length = size;
  return l;
}

/// A short branch to a line of the module (or into one).
PlacementLine short_to(std::uint32_t va, std::uint8_t opcode, std::uint32_t target) {
  PlacementLine l = line(va, 2);
  l.short_branch = ShortBranch{opcode, target, false};
  l.flow_end = opcode == kJmp;
  return l;
}

/// A short branch to outside the module, through a stub.
PlacementLine short_out(std::uint32_t va, std::uint8_t opcode, std::uint32_t target) {
  PlacementLine l = short_to(va, opcode, target);
  l.short_branch->to_stub = true;
  return l;
}

/// A near JMP (5 bytes) or Jcc (6 bytes).
PlacementLine near_to(std::uint32_t va, std::uint32_t size, std::uint32_t target) {
  PlacementLine l = line(va, size);
  l.near_target = target;
  l.flow_end = size == 5;
  return l;
}

PlacementLine ret(std::uint32_t va) {
  PlacementLine l = line(va, 1);
  l.flow_end = true;
  return l;
}

/// A line after which the flow runs into code no line holds: the module adds a JMP out.
PlacementLine runs_out(std::uint32_t va, std::uint32_t size) {
  PlacementLine l = line(va, size);
  l.added = kBranchStubSize;
  return l;
}

/// A stub's target, count, offset and address.
using Stub = std::tuple<std::uint32_t, unsigned, std::uint32_t, std::uint32_t>;

struct PlacementCase {
  const char* name;
  bool exact = false;
  std::uint32_t image_from = 0;  ///< the image has bytes from this address on
  std::vector<PlacementLine> lines;
  std::vector<std::uint32_t> offsets;
  std::vector<std::size_t> lengthened;
  std::vector<std::size_t> near_as_bytes;
  std::vector<Stub> stubs;
  std::map<std::size_t, std::size_t> stub_of;  ///< line -> the stub its short branch goes to
  std::map<std::size_t, std::vector<std::size_t>> stubs_after;  ///< line -> stubs after it
  std::vector<std::size_t> lead;
  std::vector<std::size_t> tail;
};

void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

const PlacementCase kCases[] = {
    {"StubPushesShortBranchOutOfReachAndItIsLengthened",
     false,
     0,
     {short_to(0x1000, kJe, 0x107F), short_out(0x1002, kJmp, 0x5000), line(0x1004, 0x7B),
      ret(0x107F)},
     // The JE reached 0x107F by 0x7D; the stub after the JMP puts it 0x82 away, and its long form
     // (0F 84 rel32) moves the rest by 4.
     {0, 6, 0xD, 0x88},
     {0},
     {},
     {{0x5000, 1, 8, 0}},
     {{1, 0}},
     {{1, {0}}},
     {},
     {}},
    {"LengtheningOneBranchPushesAnotherOutOfReach",
     false,
     0,
     {short_to(0x1000, kJe, 0x107A), short_to(0x1002, kJne, 0x107F),
      short_out(0x1004, kJmp, 0x6000), line(0x1006, 0x74), line(0x107A, 5), ret(0x107F)},
     // The stub puts only the JNE out of reach (0x80); its long form puts the JE 0x81 away.
     {0, 6, 0xC, 0x13, 0x87, 0x8C},
     {0, 1},
     {},
     {{0x6000, 1, 0xE, 0}},
     {{2, 0}},
     {{2, {0}}},
     {},
     {}},
    {"LoopAndJecxzTakeTheirNineByteLongForms",
     false,
     0,
     {line(0x1000, 0x7A), short_out(0x107A, kJmp, 0x5000), short_to(0x107C, kLoop, 0x1000),
      short_to(0x107E, kJecxz, 0x1000), ret(0x1080)},
     // Back by 126 and 128 before the stub; E2 02 EB 05 E9 rel32 each after it.
     {0, 0x7A, 0x81, 0x8A, 0x93},
     {2, 3},
     {},
     {{0x5000, 1, 0x7C, 0}},
     {{1, 0}},
     {{1, {0}}},
     {},
     {}},
    {"ShortBranchesOutShareAStubUpToTheFlowEnd",
     false,
     0,
     {short_out(0x1000, kJe, 0x5000), short_out(0x1002, kJne, 0x5000),
      short_out(0x1004, kJmp, 0x6000), short_out(0x1006, kJe, 0x5000), runs_out(0x1008, 1)},
     // The last line's stub comes after the JMP out of the line that runs out of the module.
     {0, 2, 4, 0x10, 0x12},
     {},
     {},
     {{0x5000, 1, 6, 0}, {0x6000, 1, 0xB, 0}, {0x5000, 2, 0x18, 0}},
     {{0, 0}, {1, 0}, {2, 1}, {3, 2}},
     {{2, {0, 1}}, {4, {2}}},
     {},
     {}},
    {"NearBranchesWithinShortReachGoAsBytes",
     false,
     0,
     // The JE would be 0x8A past a short one: beyond reach. The JMP back into the filler line
     // would be 18 back.
     {near_to(0x1000, 6, 0x1090), line(0x1006, 0x8A), near_to(0x1090, 5, 0x1080), ret(0x1095)},
     {0, 6, 0x90, 0x95},
     {},
     {2},
     {},
     {},
     {},
     {},
     {}},
    {"NearForwardBranchAtTheEdgeOfShortReach",
     false,
     0,
     {near_to(0x1000, 6, 0x1085), line(0x1006, 0x7F), ret(0x1085)},
     {0, 6, 0x85},
     {},
     {0},
     {},
     {},
     {},
     {},
     {}},
    {"NearForwardBranchJustBeyondShortReach",
     false,
     0,
     {near_to(0x1000, 6, 0x1086), line(0x1006, 0x80), ret(0x1086)},
     {0, 6, 0x86},
     {},
     {},
     {},
     {},
     {},
     {},
     {}},
    {"ExactLayoutStubsStandAtTheirTargetsBeforeAndAfterTheLines",
     true,
     0,
     {short_out(0x1010, kJe, 0x100E), short_out(0x1012, kJne, 0x100C), line(0x1014, 3),
      short_out(0x1020, kJmp, 0x1030), short_out(0x1022, kJe, 0x100E)},
     // The stub to 0x100C gives way to the one to 0x100E before it; the lines keep their
     // distances behind the lead.
     {0xA, 0xC, 0xE, 0x1A, 0x1C},
     {},
     {},
     {{0x100E, 1, 5, 0x100B}, {0x100C, 1, 0, 0x1006}, {0x1030, 1, 0x2A, 0x1030}},
     {{0, 0}, {1, 1}, {3, 2}, {4, 0}},
     {},
     {1, 0},
     {2}},
    {"ExactLayoutWithoutBytesBeforeTheLinesPutsAllStubsAfter",
     true,
     0x1010,
     {short_out(0x1010, kJe, 0x100E), short_out(0x1012, kJne, 0x100C), line(0x1014, 3),
      short_out(0x1020, kJmp, 0x1030), short_out(0x1022, kJe, 0x100E)},
     {0, 2, 4, 0x10, 0x12},
     {},
     {},
     {{0x100E, 1, 0x19, 0x1029}, {0x100C, 1, 0x14, 0x1024}, {0x1030, 1, 0x20, 0x1030}},
     {{0, 0}, {1, 1}, {3, 2}, {4, 0}},
     {},
     {},
     {1, 0, 2}},
    {"ExactLayoutKeepsDistancesAndShortensNearBranches",
     true,
     0,
     {near_to(0x1000, 6, 0x1050), line(0x1006, 3), ret(0x1050), near_to(0x1051, 5, 0x1000)},
     // 0x4A past a short JE; 0x53 back from a short JMP. Nothing is written between the lines.
     {0, 6, 0x50, 0x51},
     {},
     {0, 3},
     {},
     {},
     {},
     {},
     {}},
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, OffsetsAndDecisions) {
  const PlacementCase& c = GetParam();
  PlacementInput input;
  input.lines = c.lines;
  input.exact_layout = c.exact;
  const std::uint32_t image_from = c.image_from;
  input.image_bytes = [image_from](std::uint32_t from, std::uint32_t) {
    return from >= image_from;
  };
  const BranchPlacement p = place_branches(input);
  ASSERT_EQ(p.lines.size(), c.lines.size());

  std::vector<std::uint32_t> offsets;
  std::vector<std::size_t> lengthened, near_as_bytes;
  std::map<std::size_t, std::size_t> stub_of;
  std::map<std::size_t, std::vector<std::size_t>> stubs_after;
  for (std::size_t i = 0; i < p.lines.size(); ++i) {
    offsets.push_back(p.lines[i].offset);
    if (p.lines[i].lengthened) lengthened.push_back(i);
    if (p.lines[i].near_as_bytes) near_as_bytes.push_back(i);
    if (p.lines[i].stub) stub_of[i] = *p.lines[i].stub;
    if (!p.lines[i].stubs_after.empty()) stubs_after[i] = p.lines[i].stubs_after;
  }
  std::vector<Stub> stubs;
  for (const BranchStub& s : p.stubs) stubs.emplace_back(s.target, s.count, s.offset, s.va);
  EXPECT_EQ(offsets, c.offsets);
  EXPECT_EQ(lengthened, c.lengthened);
  EXPECT_EQ(near_as_bytes, c.near_as_bytes);
  EXPECT_EQ(stubs, c.stubs);
  EXPECT_EQ(stub_of, c.stub_of);
  EXPECT_EQ(stubs_after, c.stubs_after);
  EXPECT_EQ(p.lead, c.lead);
  EXPECT_EQ(p.tail, c.tail);

  // Every short branch left short reaches what it goes to (a stub, or a line), and without the
  // exact layout each line follows the one before with its form's bytes and the stubs after it.
  const auto line_offset = [&](std::uint32_t va) {
    const auto it = std::find_if(c.lines.begin(), c.lines.end(),
                                 [va](const PlacementLine& l) { return l.va == va; });
    return p.lines.at(static_cast<std::size_t>(it - c.lines.begin())).offset;
  };
  for (std::size_t i = 0; i < p.lines.size(); ++i) {
    const PlacementLine& l = c.lines[i];
    const PlacedLine& placed = p.lines[i];
    if (l.short_branch && !placed.lengthened) {
      const std::uint32_t to =
          placed.stub ? p.stubs[*placed.stub].offset : line_offset(l.short_branch->target);
      const std::int64_t displacement = static_cast<std::int64_t>(to) - placed.offset - l.size;
      EXPECT_GE(displacement, -128) << i;
      EXPECT_LE(displacement, 127) << i;
    }
    if (!c.exact && i + 1 < p.lines.size()) {
      const std::size_t size =
          (placed.lengthened ? long_branch(l.short_branch->opcode).bytes.size() : l.size) +
          l.added + kBranchStubSize * placed.stubs_after.size();
      EXPECT_EQ(p.lines[i + 1].offset, placed.offset + size) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Placement, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentrik

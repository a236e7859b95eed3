// The disassembly list: references onto lines and onto the pending list, claiming, the stable
// sort by address, and lookups by position that agree with a walk from the head.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "database/disasm_list.h"

namespace zentrik {
namespace {

std::vector<Position> referrers_of(const DisasmList& list, LineId line) {
  std::vector<Position> out;
  list.for_each_ref(line, [&](const LabelRef& r) { out.push_back(r.referrer); });
  return out;
}

std::vector<LineId> list_order(const DisasmList& list) {
  std::vector<LineId> out;
  list.for_each_line([&](LineId id) { out.push_back(id); });
  return out;
}

LineId add_line(DisasmList& list, Position address, std::uint8_t length) {
  const LineId id = list.append_line(address);
  list.set_decoded(id, length, "\tNOP                \n");
  return id;
}

TEST(DisasmList, ReferenceGoesToTheLineHoldingItsTarget) {
  DisasmList list;
  list.reset(0x100);
  const LineId line = add_line(list, 0x10, 3);
  list.add_label_ref(0x10, 1, RefCall);   // first byte
  list.add_label_ref(0x11, 2, RefJump);   // middle
  list.add_label_ref(0x12, 3, RefLoop);   // last byte
  list.add_label_ref(0x13, 4, RefJump);   // just after: pending
  EXPECT_EQ(referrers_of(list, line), (std::vector<Position>{1, 2, 3}));
  EXPECT_EQ(list.pending_count(), 1u);
  EXPECT_EQ(list.line(line).ref_count, 3u);
}

TEST(DisasmList, PendingReferencesMoveToTheLineStartingAtTheirTarget) {
  DisasmList list;
  list.reset(0x100);
  list.add_label_ref(0x20, 1, RefJump);
  list.add_label_ref(0x22, 2, RefJump);   // will lie inside the line: stays pending
  list.add_label_ref(0x20, 3, RefCall);
  const LineId line = add_line(list, 0x20, 4);
  list.add_label_ref(0x21, 4, RefJump);   // made directly while the line exists
  list.claim_pending_refs(line);
  EXPECT_EQ(referrers_of(list, line), (std::vector<Position>{1, 3, 4}));
  EXPECT_EQ(list.pending_count(), 1u);
  list.claim_pending_refs(line);
  EXPECT_EQ(referrers_of(list, line), (std::vector<Position>{1, 3, 4}));
}

TEST(DisasmList, LineOfLengthZeroHoldsNothing) {
  DisasmList list;
  list.reset(0x100);
  const LineId line = list.append_line(0x30);
  EXPECT_FALSE(list.is_traced(0x30));
  list.add_label_ref(0x30, 0x30, RefJump);  // a jump to itself while it is decoded
  EXPECT_EQ(list.pending_count(), 1u);
  list.set_decoded(line, 2, "\tJMP                 LOC_00000030\n");
  list.claim_pending_refs(line);
  EXPECT_EQ(referrers_of(list, line), (std::vector<Position>{0x30}));
}

TEST(DisasmList, SortIsStableAndLookupsFollowListOrder) {
  DisasmList list;
  list.reset(0x100);
  EXPECT_EQ(list.head(), kNoLine);
  list.sort_lines_by_address();  // empty: nothing happens
  const LineId c = add_line(list, 0x30, 2);
  const LineId b = add_line(list, 0x20, 2);
  const LineId a1 = add_line(list, 0x10, 2);
  const LineId a2 = add_line(list, 0x10, 2);  // equal address keeps its place after a1
  EXPECT_EQ(list_order(list), (std::vector<LineId>{c, b, a1, a2}));
  EXPECT_EQ(list.head(), c);
  list.sort_lines_by_address();
  EXPECT_EQ(list_order(list), (std::vector<LineId>{a1, a2, b, c}));
  EXPECT_EQ(list.head(), a1);
  EXPECT_EQ(list.find_line_containing(0x11), a1);
  // Lines added after a sort follow the sorted ones until the next sort.
  const LineId d = add_line(list, 0x05, 1);
  EXPECT_EQ(list_order(list), (std::vector<LineId>{a1, a2, b, c, d}));
  list.sort_lines_by_address();
  EXPECT_EQ(list_order(list), (std::vector<LineId>{d, a1, a2, b, c}));
}

TEST(DisasmList, OverlappingLinesResolveToTheFirstInListOrder) {
  DisasmList list;
  list.reset(0x100);
  const LineId later = add_line(list, 0x12, 4);   // created first
  const LineId earlier = add_line(list, 0x10, 4); // covers 0x12 and 0x13 too
  EXPECT_EQ(list.find_line_containing(0x12), later);
  list.sort_lines_by_address();
  EXPECT_EQ(list.find_line_containing(0x12), earlier);
  EXPECT_EQ(list.find_line_containing(0x15), later);
  EXPECT_EQ(list.find_line_containing(0x16), kNoLine);
}

TEST(DisasmList, ClearEmptiesEverything) {
  DisasmList list;
  list.reset(0x100);
  add_line(list, 0x10, 2);
  list.add_label_ref(0x50, 1, RefCall);
  list.trace_start_line = 0;
  list.clear_disassembly();
  EXPECT_EQ(list.line_count(), 0u);
  EXPECT_EQ(list.pending_count(), 0u);
  EXPECT_FALSE(list.is_traced(0x10));
  EXPECT_EQ(list.trace_start_line, kNoLine);
  int visits = 0;
  list.for_each_line([&](LineId) { ++visits; });
  EXPECT_EQ(visits, 0);
}

// A literal model of the list: records in a vector in list order, every lookup a walk from the
// head, sorting by adjacent swaps. Random operations on both must agree at every step.
struct ModelLine {
  LineId id;
  Position address;
  std::uint8_t length;
  std::vector<Position> referrers;
};

struct Model {
  std::vector<ModelLine> lines;
  std::vector<std::pair<Position, Position>> pending;  // target, referrer

  int find(Position p) const {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].address <= p && p < lines[i].address + lines[i].length) return static_cast<int>(i);
    }
    return -1;
  }
  void add_ref(Position target, Position referrer) {
    const int i = find(target);
    if (i >= 0) {
      lines[static_cast<std::size_t>(i)].referrers.push_back(referrer);
    } else {
      pending.emplace_back(target, referrer);
    }
  }
  void claim(LineId id) {
    auto it = std::find_if(lines.begin(), lines.end(), [id](const ModelLine& l) { return l.id == id; });
    std::vector<Position> claimed;
    std::vector<std::pair<Position, Position>> kept;
    for (const auto& p : pending) (p.first == it->address ? claimed.push_back(p.second) : kept.push_back(p));
    pending = kept;
    claimed.insert(claimed.end(), it->referrers.begin(), it->referrers.end());
    it->referrers = claimed;
  }
  void sort() {
    bool swapped = true;
    while (swapped) {
      swapped = false;
      for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].address > lines[i + 1].address) {
          std::swap(lines[i], lines[i + 1]);
          swapped = true;
        }
      }
    }
  }
};

/// Random operations on a list of a 256-byte image and on the model, then a few more lines and a
/// sort. `extra_lines` of ten operations that would not add a line add one instead.
void check_random_operations(std::uint32_t seed, int rounds, int steps, int extra_lines) {
  std::mt19937 rng(seed);
  for (int round = 0; round < rounds; ++round) {
    DisasmList list;
    list.reset(256);
    Model model;
    for (int step = 0; step < steps; ++step) {
      int op = static_cast<int>(rng() % 10);
      if (op >= 3 && extra_lines > 0 && static_cast<int>(rng() % 10) < extra_lines) op = 0;
      if (op < 3) {
        const Position address = static_cast<Position>(rng() % 240);
        const std::uint8_t length = static_cast<std::uint8_t>(1 + rng() % 12);
        const LineId id = add_line(list, address, length);
        model.lines.push_back({id, address, length, {}});
      } else if (op < 6) {
        const Position target = static_cast<Position>(rng() % 256);
        const Position referrer = static_cast<Position>(step);
        list.add_label_ref(target, referrer, RefJump);
        model.add_ref(target, referrer);
      } else if (op < 7 && list.line_count() > 0) {
        const LineId id = static_cast<LineId>(rng() % list.line_count());
        list.claim_pending_refs(id);
        model.claim(id);
      } else if (op < 8) {
        list.sort_lines_by_address();
        model.sort();
      } else {
        const Position p = static_cast<Position>(rng() % 256);
        const int expected = model.find(p);
        ASSERT_EQ(list.find_line_containing(p),
                  expected < 0 ? kNoLine : model.lines[static_cast<std::size_t>(expected)].id);
      }
    }
    std::vector<LineId> expected_order;
    for (const ModelLine& l : model.lines) {
      expected_order.push_back(l.id);
      ASSERT_EQ(referrers_of(list, l.id), l.referrers);
    }
    ASSERT_EQ(list_order(list), expected_order);
    ASSERT_EQ(list.pending_count(), model.pending.size());
    ASSERT_EQ(list.head(), model.lines.empty() ? kNoLine : model.lines.front().id);
    // A few lines after the list order was last read: sorted on their own and merged in.
    for (int k = 0; k < 3; ++k) {
      const Position address = static_cast<Position>(rng() % 240);
      model.lines.push_back({add_line(list, address, 1), address, 1, {}});
    }
    list.sort_lines_by_address();
    model.sort();
    expected_order.clear();
    for (const ModelLine& l : model.lines) expected_order.push_back(l.id);
    ASSERT_EQ(list_order(list), expected_order);
  }
}

TEST(DisasmList, AgreesWithAWalkFromTheHeadUnderRandomOperations) {
  check_random_operations(7, 40, 300, 0);
}

// Many more lines than positions: a sort orders so many lines by walking the position index
// instead of sorting them.
TEST(DisasmList, AgreesWithAWalkFromTheHeadWhenLinesOutnumberPositions) {
  check_random_operations(11, 10, 1500, 5);
}

// Texts are stored without their tab, line feed and padding run; every text comes back as set.
TEST(DisasmList, TextsComeBackExactlyAsSet) {
  const std::string longest = "\tMOV                " + std::string(58, 'X') + "\n";
  const std::string cases[] = {
      "\tNOP                \n",                 // padding at the end
      "\tMOV                EAX,DWORD PTR [0004020h]\n",
      "\tLOCK ADD           DWORD PTR [EAX],ECX\n", // one single space before the padding
      "\tCALL GetTickCount\n",                    // padding squeezed to one space
      "\tA_NAME_OF_NINETEEN_ CHARS  X\n",         // the run after a single space is the gap
      "  two leading spaces\n",                   // no tab: kept, gap at the start
      "\tno line feed  at the end",
      "ends in spaces  ",
      "\t\n",
      "\t",
      "\n",
      "x",
      std::string("\t\x01\x02  \xff\x00\n", 9),  // any bytes, a NUL among them
      longest,
  };
  DisasmList list;
  list.reset(0x100);
  for (const std::string& text : cases) {
    ASSERT_EQ(text.size() <= 79, true) << text;
    const LineId id = list.append_line(0x10);
    list.set_decoded(id, 1, text);
    EXPECT_EQ(list.text(id), text);
    list.set_text(id, "\tINT                3\n");
    list.set_text(id, text);
    EXPECT_EQ(list.text(id), text);
  }
  // Longer texts keep their first 79 characters.
  const std::string long_text = "\tMOV                " + std::string(70, 'X') + "\n";
  const LineId id = list.append_line(0x20);
  list.set_text(id, long_text);
  EXPECT_EQ(list.text(id), long_text.substr(0, 79));
}

}  // namespace
}  // namespace zentrik

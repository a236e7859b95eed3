// The tracer on small byte fixtures: the order lines and references are made in, where the flow
// goes on and where it stops.
#include <gtest/gtest.h>

#include <sstream>

#include "base/log_sink.h"
#include "support/workspace_builder.h"
#include "trace/tracer.h"

namespace zentrik {
namespace {

/// "address mnemonic operands" of a line, whitespace collapsed.
std::string summary(const Workspace& ws, LineId id) {
  std::istringstream words{std::string(ws.disasm.text(id))};
  std::ostringstream out;
  char address[16];
  std::snprintf(address, sizeof address, "%02X", ws.disasm.line(id).address);
  out << address;
  for (std::string w; words >> w;) out << ' ' << w;
  return out.str();
}

struct TraceFixture : ::testing::Test {
  StringLog log;
  Workspace ws;

  void load(std::vector<std::uint8_t> bytes) {
    testing::make_raw_image(ws, static_cast<std::uint32_t>(bytes.size()));
    testing::put_bytes(ws, 0, bytes);
  }
  /// Lines in the order they were made.
  std::vector<std::string> made() {
    std::vector<std::string> out;
    for (LineId id = 0; id < ws.disasm.line_count(); ++id) out.push_back(summary(ws, id));
    return out;
  }
  std::vector<Position> referrers(Position line_address) {
    std::vector<Position> out;
    const LineId id = ws.disasm.find_line_containing(line_address);
    if (id == kNoLine) return out;
    ws.disasm.for_each_ref(id, [&](const LabelRef& r) { out.push_back(r.referrer); });
    return out;
  }
  /// Makes `addresses` the endpoints every following trace stops at.
  void set_endpoints(const std::vector<std::uint32_t>& addresses) {
    ws.endpoints.clear_endpoints();
    for (std::uint32_t address : addresses) ws.endpoints.append(address);
  }
};

using Lines = std::vector<std::string>;

TEST_F(TraceFixture, ConditionalTargetIsTracedFirstThenTheFallThrough) {
  load({0x74, 0x02,        // 00 JZ 04
        0x90,              // 02 NOP
        0xC3,              // 03 RETN
        0x40,              // 04 INC EAX
        0xC3});            // 05 RETN
  trace(ws, log, 0);
  EXPECT_EQ(made(), (Lines{"00 JZ LOC_00000004", "04 INC EAX", "05 RETN", "02 NOP", "03 RETN"}));
  EXPECT_EQ(referrers(4), std::vector<Position>{0});
}

TEST_F(TraceFixture, CallsAndLoopsAreTracedDepthFirst) {
  load({0xE8, 0x03, 0x00, 0x00, 0x00,  // 00 CALL 08
        0xE2, 0xFE,                    // 05 LOOP 05 (itself: already traced when reached)
        0xC3,                          // 07 RETN
        0x48,                          // 08 DEC EAX
        0xC3});                        // 09 RETN
  trace(ws, log, 0);
  EXPECT_EQ(made(), (Lines{"00 CALL LOC_00000008", "08 DEC EAX", "09 RETN", "05 LOOP LOC_00000005",
                           "07 RETN"}));
  EXPECT_EQ(referrers(5), std::vector<Position>{5});
}

TEST_F(TraceFixture, DirectJumpContinuesAtItsTargetOnly) {
  load({0xEB, 0x01,  // 00 JMP 03
        0x90,        // 02 NOP, never traced
        0x40,        // 03 INC EAX
        0xC3});      // 04 RETN
  trace(ws, log, 0);
  EXPECT_EQ(made(), (Lines{"00 JMP LOC_00000003", "03 INC EAX", "04 RETN"}));
  EXPECT_FALSE(ws.disasm.is_traced(2));
}

TEST_F(TraceFixture, ReturnsIndirectAndFarJumpsEndTheFlow) {
  const std::vector<std::vector<std::uint8_t>> enders = {
      {0xC3}, {0xC2, 0x04, 0x00}, {0xCB}, {0xCA, 0x00, 0x00}, {0xFF, 0xE0}, {0xFF, 0x20},
      {0xFF, 0x28}, {0xEA, 0, 0, 0, 0, 0x1B, 0}};
  for (const auto& ender : enders) {
    std::vector<std::uint8_t> bytes = ender;
    bytes.push_back(0x90);
    load(bytes);
    trace(ws, log, 0);
    EXPECT_EQ(ws.disasm.line_count(), 1u) << summary(ws, 0);
  }
}

TEST_F(TraceFixture, HltIntAndIretDoNotEndTheFlow) {
  load({0xF4, 0xCD, 0x21, 0xCF, 0xCC, 0xC3});
  trace(ws, log, 0);
  EXPECT_EQ(made(), (Lines{"00 HLT", "01 INT 021h", "03 IRETD", "04 INT 3", "05 RETN"}));
}

TEST_F(TraceFixture, IndirectCallTracesWhatFollowsOnce) {
  load({0xFF, 0xD0,  // 00 CALL EAX
        0x75, 0x00,  // 02 JNZ 04 (to the next instruction)
        0xC3});      // 04 RETN
  trace(ws, log, 0);
  EXPECT_EQ(made(), (Lines{"00 CALL EAX", "02 JNZ LOC_00000004", "04 RETN"}));
  EXPECT_EQ(referrers(4), std::vector<Position>{2});
}

TEST_F(TraceFixture, EndpointsStopTheTraceInFrontOfThem) {
  load({0x74, 0x01,  // 00 JZ 03
        0x90,        // 02 NOP: an endpoint
        0x40,        // 03 INC EAX
        0xC3});      // 04 RETN
  set_endpoints({2});
  trace(ws, log, 0);
  EXPECT_EQ(made(), (Lines{"00 JZ LOC_00000003", "03 INC EAX", "04 RETN"}));

  Workspace fresh_ws;
  std::swap(fresh_ws.decoder, ws.decoder);
  load({0xEB, 0x00, 0xC3});  // a jump onto an endpoint leaves its reference pending
  set_endpoints({2});
  trace(ws, log, 0);
  EXPECT_EQ(made(), (Lines{"00 JMP LOC_00000002"}));
  EXPECT_EQ(ws.disasm.pending_count(), 1u);
  trace(ws, log, 2);  // the start is an endpoint: nothing is made
  EXPECT_EQ(ws.disasm.line_count(), 1u);
}

TEST_F(TraceFixture, JumpToItselfClaimsItsOwnReference) {
  load({0xEB, 0xFE});
  trace(ws, log, 0);
  EXPECT_EQ(made(), (Lines{"00 JMP LOC_00000000"}));
  EXPECT_EQ(referrers(0), std::vector<Position>{0});
  EXPECT_EQ(ws.disasm.pending_count(), 0u);
}

TEST_F(TraceFixture, StopsAtCodeAlreadyTracedEvenInsideAnInstruction) {
  load({0xB8, 0x90, 0x90, 0x90, 0xC3,  // 00 MOV EAX,0C3909090h
        0xC3});                        // 05 RETN
  trace(ws, log, 0);
  trace(ws, log, 2);  // inside the MOV: nothing is made
  EXPECT_EQ(made(), (Lines{"00 MOV EAX,0C3909090h", "05 RETN"}));

  load({0xEB, 0x02,        // 00 JMP 04
        0x90, 0x90,        // 02
        0x05, 0x01, 0x00, 0x00, 0x00,  // 04 ADD EAX,1
        0xC3});            // 09 RETN
  trace(ws, log, 0);
  trace(ws, log, 3);  // 03 NOP, then 04 lies in a line: stop
  EXPECT_EQ(made(), (Lines{"00 JMP LOC_00000004", "04 ADD EAX,000000001h", "09 RETN", "03 NOP"}));
}

TEST_F(TraceFixture, BackwardJumpsCloseLoops) {
  load({0x40,        // 00 INC EAX
        0x75, 0xFD,  // 01 JNZ 00: already traced, the trace goes on
        0x48,        // 03 DEC EAX
        0xEB, 0xFA});// 04 JMP 00: its reference goes onto line 00 and the trace stops
  trace(ws, log, 0);
  EXPECT_EQ(made(), (Lines{"00 INC EAX", "01 JNZ LOC_00000000", "03 DEC EAX", "04 JMP LOC_00000000"}));
  EXPECT_EQ(referrers(0), (std::vector<Position>{1, 4}));
}

// A byte that is no instruction ends the path there: decoding on from the next byte would invent
// instructions, branches and references that are not in the program. Other paths go on.
TEST_F(TraceFixture, AnUnknownByteEndsItsPathWithOneLogLine) {
  load({0x74, 0x02,  // 00 JZ 04
        0xD6,        // 02 no instruction: the fall-through path ends here
        0xC3,        // 03 never reached
        0x40,        // 04 INC EAX
        0xC3});      // 05 RETN
  trace(ws, log, 0);
  EXPECT_EQ(made(), (Lines{"00 JZ LOC_00000004", "04 INC EAX", "05 RETN"}));
  EXPECT_EQ(log.text(), "Trace stopped at 00000002: the byte there begins no instruction this tool "
                        "decodes.\n");
}

// A prefix that no instruction takes is a DB line of its own and the trace goes on with the next
// byte, which the processor reads as the prefixed instruction.
TEST_F(TraceFixture, PrefixesDoNotCarryIntoTheNextStep) {
  load({0x66, 0x74, 0x00,  // 00 DB 66h, then 01 JZ 03 unprefixed
        0xF3, 0xC3,        // 03 DB 0F3h, then 04 RETN without it
        0xF0, 0xD6});      // 05 LOCK DB 0F0h, then 06 no instruction
  trace(ws, log, 0);
  EXPECT_EQ(made(), (Lines{"00 DB 066h", "01 JZ LOC_00000003", "03 DB 0F3h", "04 RETN"}));
  EXPECT_EQ(log.text(), "");
  trace(ws, log, 5);
  EXPECT_EQ(made().back(), "05 LOCK DB 0F0h");
  EXPECT_EQ(log.text(), "Trace stopped at 00000006: the byte there begins no instruction this tool "
                        "decodes.\n");
}

TEST_F(TraceFixture, FlowsLeavingTheImageStopWithOneLogLine) {
  load({0x74, 0x10,                    // 00 JZ 12: outside the 6-byte image
        0xE9, 0x00, 0x01, 0x00, 0x00});// 02 JMP 0107, then nothing more
  trace(ws, log, 0);
  EXPECT_EQ(made(), (Lines{"00 JZ LOC_00000012", "02 JMP LOC_00000107"}));
  EXPECT_EQ(log.text(),
            "Trace stopped at 00000012: the address lies outside the loaded image.\n"
            "Trace stopped at 00000107: the address lies outside the loaded image.\n");

  log.clear();
  load({0x90, 0xB8, 0x01, 0x02});  // 01: a MOV whose immediate runs past the end
  trace(ws, log, 0);
  EXPECT_EQ(made(), (Lines{"00 NOP"}));
  EXPECT_EQ(log.text(), "Trace stopped at 00000001: the instruction there runs past the end of "
                        "the loaded image.\n");
}

TEST_F(TraceFixture, DeepNestingRunsWithoutRecursion) {
  // Every conditional jump targets the next one, so each trace nests inside the one before.
  constexpr std::uint32_t kJumps = 60000;
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t i = 0; i < kJumps; ++i) {
    bytes.push_back(0x74);
    bytes.push_back(0x00);
  }
  bytes.push_back(0xC3);
  load(bytes);
  trace(ws, log, 0);
  ASSERT_EQ(ws.disasm.line_count(), kJumps + 1);
  // Made in address order, each target by the nested trace of the jump before it.
  for (LineId id = 0; id <= kJumps; ++id) ASSERT_EQ(ws.disasm.line(id).address, 2 * id);
  EXPECT_EQ(referrers(2 * kJumps), std::vector<Position>{2 * kJumps - 2});
}

TEST_F(TraceFixture, LabelsInRawModeAreFileOffsets) {
  std::vector<std::uint8_t> bytes(0x1000, 0x90);
  bytes[0x800] = 0xE8;  // CALL 0C00
  bytes[0x801] = 0xFB;
  bytes[0x802] = 0x03;
  bytes[0x803] = 0;
  bytes[0x804] = 0;
  bytes[0xC00] = 0xC3;
  bytes[0x805] = 0xC3;
  load(bytes);
  trace(ws, log, 0x800);
  EXPECT_EQ(made(), (Lines{"800 CALL LOC_00000C00", "C00 RETN", "805 RETN"}));
}

}  // namespace
}  // namespace zentrik

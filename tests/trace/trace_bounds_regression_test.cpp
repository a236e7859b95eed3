// Found by fuzzing the whole pipeline: a 2.6 KB program whose entry point lay in 4 MB of image
// that no byte of the file fills made the trace decode the zero fill as millions of
// "ADD BYTE PTR [EAX],AL" lines, for minutes and gigabytes. A trace now stops where the file put
// no bytes, and a listing never grows past kMaxLines, however many sections map the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log_sink.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"
#include "trace/input_loading.h"
#include "trace/tracer.h"

namespace zentrik {
namespace {

using testing::PeBuilder;
using testing::PeSection;
using testing::TempDir;

/// Loads a PeBuilder program from a real file and traces from `start_va`.
struct LoadedProgram {
  TempDir dir;
  StringLog log;
  Workspace ws;

  explicit LoadedProgram(PeBuilder& pe) {
    const std::string path = dir.write("program.exe", pe.build());
    EXPECT_TRUE(load_input(ws, path, {}, log)) << log.text();
    log.clear();
  }
  void trace_from(std::uint32_t va) { trace(ws, log, *ws.va_to_position(va)); }
};

TEST(TraceBoundsRegression, ZeroFillRunsOfTheImageAreWhereNoFileByteWasRead) {
  PeBuilder pe;
  // Raw data 200h bytes at 1000h of a 4000h-byte section; a section without raw data at 5000h.
  pe.sections = {{".text", 0x1000, 0x4000, 0x60000020, std::vector<std::uint8_t>(0x10, 0x90)},
                 {".bss", 0x5000, 0x1000, 0xC0000080, {}}};
  LoadedProgram p(pe);
  const InputImage& input = p.ws.input;
  ASSERT_EQ(input.image_size, 0x6000u);
  // The headers fill 0..400h (the first section's raw data pointer), the section 1000h..1200h.
  const std::vector<std::pair<Position, Position>> expected = {{0x400, 0x1000}, {0x1200, 0x6000}};
  EXPECT_EQ(input.zero_fill, expected);
  EXPECT_FALSE(input.in_zero_fill(0x3FF));
  EXPECT_TRUE(input.in_zero_fill(0x400));
  EXPECT_FALSE(input.in_zero_fill(0x11FF));
  EXPECT_TRUE(input.in_zero_fill(0x1200));
  EXPECT_TRUE(input.in_zero_fill(0x5FFF));
}

TEST(TraceBoundsRegression, TraceStopsWhereTheFileLoadedNoBytes) {
  // The shape the fuzzer found: a tiny file, a huge image, code running on into the zero fill.
  PeBuilder pe;
  pe.sections = {{".text", 0x1000, 0x3FF000, 0x60000020, std::vector<std::uint8_t>(0x10, 0x90)}};
  LoadedProgram p(pe);
  ASSERT_EQ(p.ws.input.image_size, 0x400000u);
  p.trace_from(0x401000);
  // 16 NOPs, then the zero bytes the file holds up to the end of the 200h-byte raw data.
  EXPECT_EQ(p.ws.disasm.line_count(), 0x10u + (0x200u - 0x10u) / 2);
  EXPECT_EQ(p.log.text(), "Trace stopped at 00401200: no bytes of the file are loaded there.\n");
}

TEST(TraceBoundsRegression, JumpIntoSectionWithoutRawDataStopsAtItsTarget) {
  // A packer's stub jumps into the empty section its code is unpacked into at run time.
  PeBuilder pe;
  pe.sections = {{"UPX0", 0x1000, 0x100000, 0xE0000080, {}},
                 {"UPX1", 0x101000, 0, 0xE0000040, {0x90, 0xE9, 0xFA, 0xFF, 0xEF, 0xFF}}};
  pe.entry_rva = 0x101000;
  LoadedProgram p(pe);
  p.trace_from(0x501000);
  EXPECT_EQ(p.ws.disasm.line_count(), 2u);  // NOP; JMP 00401000
  EXPECT_EQ(p.log.text(), "Trace stopped at 00401000: no bytes of the file are loaded there.\n");
}

TEST(TraceBoundsRegression, RawImagesAndBuiltImagesHaveNoZeroFill) {
  TempDir dir;
  StringLog log;
  Workspace ws;
  ASSERT_TRUE(load_input(ws, dir.write("raw.bin", std::vector<std::uint8_t>(0x100, 0)),
                         [] { return true; }, log));
  EXPECT_TRUE(ws.input.zero_fill.empty());
  trace(ws, log, 0);
  EXPECT_EQ(ws.disasm.line_count(), 0x80u);
}

TEST(TraceBoundsRegression, ListingStopsGrowingAtItsLimit) {
  // A listing one line short of the limit: the next trace makes one line (a call), then stops
  // both the call's flow and the flow after it, logging once.
  Workspace ws;
  StringLog log;
  testing::make_raw_image(ws, static_cast<std::uint32_t>(kMaxLines) + 0x100);
  for (std::size_t i = 0; i + 1 < kMaxLines; ++i) {
    testing::add_line(ws, static_cast<Position>(i), 1, "\tNOP                \n");
  }
  const Position code = static_cast<Position>(kMaxLines);
  testing::put_bytes(ws, code, {0xE8, 0x01, 0x00, 0x00, 0x00, 0x90, 0x90});  // CALL +1; NOP; NOP
  trace(ws, log, code);
  EXPECT_EQ(ws.disasm.line_count(), kMaxLines);
  EXPECT_EQ(log.text(),
            "Trace stopped at 00400006: the listing holds 400000h lines, the most it can.\n");
  EXPECT_EQ(ws.disasm.pending_count(), 1u);  // the call's target never became a line
}

}  // namespace
}  // namespace zentrik

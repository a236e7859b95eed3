// Decode-and-format throughput on real compiler output, next to capstone and zydis on the same
// bytes in the same run. The input is a raw code file (for example the .text section of a big
// mingw-built program) named by the environment variable ZENTRIK_BENCH_CODE.
//
// Each benchmark iteration walks the whole buffer once, one instruction after another; bytes a
// decoder cannot decode are skipped one at a time. The rate counter "instr" is instructions per
// second.
#include <benchmark/benchmark.h>
#include <capstone/capstone.h>
#ifdef ZENTRIK_HAVE_ZYDIS
#include <Zydis/Zydis.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "decoder/decode_step.h"

namespace {

using namespace zentrik;

struct QuietSink final : BranchSink {
  std::uint32_t position_to_va(Position position) override { return position; }
  void add_label_ref(Position, Position, LabelRefKind) override {}
};

void report(benchmark::State& state, std::size_t instructions, std::size_t checksum) {
  benchmark::DoNotOptimize(checksum);
  state.counters["instr"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  state.counters["instr/pass"] =
      static_cast<double>(instructions) / static_cast<double>(state.iterations());
}

// Our decoder, as the tracer and `zentrik disasm` use it: jump, call and loop decoders first,
// then decode_instruction; every line written into a fixed text buffer.
void BM_Zentrik(benchmark::State& state, const std::vector<std::uint8_t>* image,
                std::uint32_t size) {
  const CodeBytes code{image->data(), size};
  DecoderState decoder;
  QuietSink sink;
  char text[kLineTextSize];
  std::size_t instructions = 0;
  std::size_t checksum = 0;
  for (auto _ : state) {
    for (Position p = 0; p < size;) {
      p += decode_step(decoder, sink, code, p, text);
      checksum += static_cast<unsigned char>(text[21]);
      ++instructions;
    }
  }
  report(state, instructions, checksum);
}

// Capstone 4: cs_disasm_iter decodes and formats (mnemonic and operand text), details off.
void BM_Capstone(benchmark::State& state, const std::vector<std::uint8_t>* image,
                 std::uint32_t size) {
  csh handle = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) {
    state.SkipWithError("cs_open failed");
    return;
  }
  cs_insn* insn = cs_malloc(handle);
  std::size_t instructions = 0;
  std::size_t checksum = 0;
  for (auto _ : state) {
    const std::uint8_t* code = image->data();
    std::size_t left = size;
    std::uint64_t address = 0;
    while (left > 0) {
      if (cs_disasm_iter(handle, &code, &left, &address, insn)) {
        checksum += static_cast<unsigned char>(insn->op_str[0]);
      } else {
        ++code;
        --left;
        ++address;
      }
      ++instructions;
    }
  }
  cs_free(insn, 1);
  cs_close(&handle);
  report(state, instructions, checksum);
}

#ifdef ZENTRIK_HAVE_ZYDIS
// Zydis 4: ZydisDecoderDecodeFull and ZydisFormatterFormatInstruction, Intel syntax.
void BM_Zydis(benchmark::State& state, const std::vector<std::uint8_t>* image, std::uint32_t size) {
  ZydisDecoder decoder;
  ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
  ZydisFormatter formatter;
  ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
  ZydisDecodedInstruction instruction;
  ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
  char text[256];
  std::size_t instructions = 0;
  std::size_t checksum = 0;
  for (auto _ : state) {
    for (std::size_t offset = 0; offset < size;) {
      if (ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, image->data() + offset, size - offset,
                                              &instruction, operands))) {
        ZydisFormatterFormatInstruction(&formatter, &instruction, operands,
                                        instruction.operand_count_visible, text, sizeof text,
                                        offset, nullptr);
        checksum += static_cast<unsigned char>(text[1]);
        offset += instruction.length;
      } else {
        ++offset;
      }
      ++instructions;
    }
  }
  report(state, instructions, checksum);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const char* path = std::getenv("ZENTRIK_BENCH_CODE");
  if (path == nullptr || *path == '\0') {
    std::puts(
        "decoder_bench: set ZENTRIK_BENCH_CODE to a raw code file (for example the .text "
        "section of a large program); skipping.");
    return 0;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "decoder_bench: cannot read '%s'\n", path);
    return 1;
  }
  static std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
  const auto size = static_cast<std::uint32_t>(image.size());
  image.resize(image.size() + kDecodePadding, 0);
  std::printf("decoder_bench: %u bytes of code from %s\n", size, path);

  benchmark::RegisterBenchmark("zentrik_decode_format", BM_Zentrik, &image, size)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("capstone_decode_format", BM_Capstone, &image, size)
      ->Unit(benchmark::kMillisecond);
#ifdef ZENTRIK_HAVE_ZYDIS
  benchmark::RegisterBenchmark("zydis_decode_format", BM_Zydis, &image, size)
      ->Unit(benchmark::kMillisecond);
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// load_input on arbitrary files, with the raw-mode question answered No and then Yes. A load either
// succeeds with an image whose sections, imports and address conversions stay inside it, or fails
// and leaves nothing loaded.
#include <cstdint>
#include <string>

#include "base/log_sink.h"
#include "fuzz_support.h"
#include "image/loader.h"
#include "trace/input_loading.h"

namespace zentrik::fuzz {
namespace {

void check_loaded(const Workspace& ws, std::size_t file_size, bool accept_raw) {
  const InputImage& input = ws.input;
  check(input.loaded(), "load reported success without an image");
  check(input.image.size() == input.image_size, "image buffer and image_size disagree");
  if (!ws.is_pe()) {
    check(accept_raw, "raw image loaded although the question was answered No");
    check(input.image_size == file_size, "raw image is not the whole file");
    check(input.sections.empty() && input.imports.empty(), "raw image with sections or imports");
    return;
  }
  check(!input.sections.empty(), "PE image without sections");
  check(input.image_size != 0 && input.image_size <= kMaxImageSize, "PE image of a refused size");
  for (const SectionInfo& s : input.sections) {
    // Every address the conversions accept lies in the image and converts back unchanged.
    for (std::uint32_t rva : {s.VirtualAddress, s.VirtualAddress + s.VirtualSize - 1,
                              s.VirtualAddress + s.VirtualSize}) {
      const std::uint32_t va = input.image_base + rva;
      if (const auto p = ws.va_to_position(va)) {
        check(*p < input.image_size, "va_to_position gave a position outside the image");
        check(ws.position_to_va(*p) == va, "position_to_va does not invert va_to_position");
        check(ws.addresses.section_of(va).has_value(), "a mapped address lies in no section");
      }
    }
  }
  check(input.imports.size() <= kMaxImports, "more imports than the loader reads");
  for (const ImportEntry& entry : input.imports) {
    // A table may run on past the end of its section, but never past the image.
    const std::uint64_t slot = entry.iat_va - input.image_base;
    check(slot + 4 <= input.image_size, "import slot outside the image");
    for (char c : entry.name) check(c > 0x20 && c < 0x7F, "import name with a control character");
  }
}

void check_failed(const Workspace& ws) {
  check(!ws.input.loaded() && ws.input.image_size == 0, "failed load left an image");
  check(ws.input.sections.empty() && ws.input.imports.empty(),
        "failed load left sections or imports");
  check(!ws.is_pe(), "failed load left the PE mode");
}

}  // namespace
}  // namespace zentrik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zentrik;
  static const fuzz::ScratchDir dir;
  const std::string path = dir.write("input.exe", data, size);
  for (const bool accept_raw : {false, true}) {
    NullLog log;
    Workspace ws;
    if (load_input(
            ws, path, [accept_raw] { return accept_raw; }, log)) {
      fuzz::check_loaded(ws, size, accept_raw);
    } else {
      fuzz::check_failed(ws);
    }
  }
  return 0;
}

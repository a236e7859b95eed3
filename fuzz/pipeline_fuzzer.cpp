// The whole road of a run on a damaged program: open it (a file without PE header as raw bytes),
// trace from its entry point (offset 0 for raw bytes), process every data reference with its first
// guess until no new one appears (a bounded number of rounds), write the source and the module in
// both layouts, save the project and open it again: the reopened database must show exactly what
// was saved.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "base/text_sink.h"
#include "fuzz_support.h"

namespace zentrik::fuzz {
namespace {

constexpr int kProcessRounds = 4;

std::set<std::string> unprocessed(Dialog& s) {
  const auto& items = s.port.list_items(IDC_DATAREF_LIST);
  return {items.begin(), items.end()};
}

/// Every source line ends in CR LF, and no line holds a NUL or a lone CR or LF.
void check_source(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    check(c != '\0', "NUL in the source text");
    if (c == '\n') check(i > 0 && text[i - 1] == '\r', "line feed without carriage return");
    if (c == '\r') check(i + 1 < text.size() && text[i + 1] == '\n', "carriage return alone");
  }
  check(text.empty() || text.back() == '\n', "source text does not end with a line end");
}

}  // namespace
}  // namespace zentrik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zentrik;
  using fuzz::check;
  static const fuzz::ScratchDir dir;
  const std::string input = dir.write("program.exe", data, size);
  const std::string project = dir.path("program.qov");

  fuzz::Dialog s;
  if (!s.open(input, true)) return 0;
  AppState& app = s.app;

  // Trace from the entry point, as the command line's rip does without --start.
  if (app.session.is_pe()) {
    s.port.set_text(IDC_VIRTUAL_ADDRESS, string_format("%X", *app.session.entry_point()));
  } else {
    s.port.set_text(IDC_FILE_OFFSET, "0");
  }
  s.port.set_text(IDC_IDENTIFIER, "entry");
  dispatch_command(app, IDC_START_TRACE, NOTIFY_CLICKED);

  std::set<std::string> before;
  for (int round = 0; round < fuzz::kProcessRounds; ++round) {
    const std::set<std::string> now = fuzz::unprocessed(s);
    if (now.empty() || now == before) break;
    before = now;
    dispatch_command(app, IDC_PROCESS, NOTIFY_CLICKED);
  }

  StringSink source;
  app.session.write_source(source);
  fuzz::check_source(source.text);
  for (const bool exact : {false, true}) {
    StringSink module;
    ModuleOptions options;
    options.exact_layout = exact;
    app.session.write_module(module, options);
    fuzz::check_source(module.text);
    check(module.text.ends_with("\r\nEND\r\n"), "the module does not end with END");
  }

  const std::string saved = s.snapshot();
  s.port.clear_log();
  s.port.save_file_answers = {project};
  dispatch_command(app, IDC_SAVE_PROJECT, NOTIFY_CLICKED);
  check(s.log().find("Done.") != std::string::npos, "saving the project failed", s.log());

  fuzz::Dialog reopened;
  // The raw-mode question comes again for a raw input; the same answer opens it.
  check(reopened.open(project, true), "the saved project does not open", reopened.log());
  const std::string diff = fuzz::first_difference(saved, reopened.snapshot());
  check(diff.empty(), "the reopened project differs from the saved one", diff);

  StringSink again;
  reopened.app.session.write_source(again);
  check(again.text == source.text, "the reopened project writes another source",
        fuzz::first_difference(source.text, again.text));
  return 0;
}

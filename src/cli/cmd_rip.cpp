// `zentrik rip FILE`: open, trace, classify, process, and write the source (or the listing),
// driving the dialog's own commands.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/session.h"
#include "output/asm_writer.h"
#include "output/listing_writer.h"
#include "output/module_writer.h"
#include "ui/control_ids.h"
#include "ui/hex_parser.h"
#include "ui/message_log.h"

namespace zentrik::cli {

namespace {

/// One --choose HEX=KIND[:N].
struct Choice {
  std::uint32_t va = 0;
  int kind = 0;                     ///< the radio button of the choice
  std::optional<std::uint32_t> count;
};

struct RipOptions {
  std::string file;
  std::string start;
  std::string offset;
  std::vector<std::string> ends;
  std::string identifier;
  bool identifier_given = false;
  std::vector<std::string> choose;
  bool process = false;
  bool automatic = false;
  std::string output;
  std::string project;
  std::string moved_input;
  bool raw = false;
  bool listing = false;
  bool addresses = false;
  bool module = false;
  bool quiet = false;
};

/// Writes the source (the fragment, or with --module the whole module) to stdout or a file.
bool write_source(AppState& app, const RipOptions& o) {
  if (o.output.empty() || o.output == "-") {
    StreamSink out(stdout);
    if (o.module) {
      write_assembly_module(app, out);
    } else {
      write_assembly_text(app, out);
    }
    if (out.finish()) return true;
    report_error("stdout", "write failed");
    return false;
  }
  std::string cause;
  if (!o.module) {
    if (write_assembly(app, o.output)) return true;
  } else {
    AtomicFile file;
    if (file.open(o.output)) write_assembly_module(app, file);
    if (file.commit()) return true;
    cause = ": " + file.error();
  }
  report_error(o.output, "the source could not be written" + cause);
  return false;
}

std::uint32_t hex_or_throw(const std::string& text, const char* what) {
  const HexValue v = parse_hex(text);
  if (!v.valid || text.empty()) {
    throw CLI::ValidationError(std::string(what) + " '" + text +
                               "' is not a hexadecimal number of at most 8 digits");
  }
  return v.number;
}

Choice parse_choice(const std::string& text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) throw CLI::ValidationError("--choose '" + text + "' needs HEX=KIND");
  Choice c;
  c.va = hex_or_throw(text.substr(0, eq), "--choose address");
  std::string kind = text.substr(eq + 1);
  const std::size_t colon = kind.find(':');
  if (colon != std::string::npos) {
    c.count = hex_or_throw(kind.substr(colon + 1), "--choose count");
    kind.resize(colon);
  }
  static const std::pair<const char*, int> kinds[] = {
      {"ignore", IDC_IGNORE}, {"code", IDC_CODE}, {"string", IDC_STRING},
      {"byte", IDC_BYTE},     {"word", IDC_WORD}, {"dword", IDC_DWORD}};
  for (const auto& [name, id] : kinds) {
    if (kind == name) c.kind = id;
  }
  if (c.kind == 0) {
    throw CLI::ValidationError("--choose kind '" + kind +
                               "' is not one of ignore, code, string, byte, word, dword");
  }
  if (c.count && (c.kind == IDC_IGNORE || c.kind == IDC_CODE || c.kind == IDC_STRING)) {
    throw CLI::ValidationError("--choose '" + text + "': only byte, word and dword take a count");
  }
  return c;
}

/// Selects the list item of `va` and clicks the buttons of the choice, as a user would.
bool apply_choice(Session& s, const Choice& c) {
  const std::string item = string_format("%08X", c.va);
  const auto& items = s.port.list_items(IDC_DATAREF_LIST);
  const auto it = std::find(items.begin(), items.end(), item);
  if (it == items.end()) return false;
  s.port.list_select(IDC_DATAREF_LIST, static_cast<int>(it - items.begin()));
  s.command(IDC_DATAREF_LIST, NOTIFY_SELCHANGE);
  if (c.kind == IDC_IGNORE) {
    s.port.click(IDC_IGNORE);
    s.command(IDC_IGNORE);
    return true;
  }
  s.port.click(IDC_PROCESS_AS);
  if (c.kind == IDC_CODE) {
    s.port.click(IDC_CODE);
    s.command(IDC_CODE);
    return true;
  }
  s.port.click(IDC_DATA);
  s.port.click(c.kind);
  s.port.set_checked(IDC_ARRAY, c.count.has_value());
  if (c.count) s.port.set_text(IDC_ARRAY_COUNT, string_format("%X", *c.count));
  s.command(c.kind);
  return true;
}

std::set<std::string> unprocessed(Session& s) {
  const auto& items = s.port.list_items(IDC_DATAREF_LIST);
  return {items.begin(), items.end()};
}

int run_rip(const RipOptions& o) {
  std::vector<Choice> choices;
  for (const std::string& text : o.choose) choices.push_back(parse_choice(text));

  Session s(o.quiet);
  std::string cause;
  if (!s.open(o.file, o.raw, o.moved_input, cause)) {
    report_error(o.file, cause);
    return kExitFailure;
  }
  AppState& app = s.app;
  const bool is_project = app.ws.disasm.line_count() != 0 || app.ws.data_refs.count_data_refs() != 0;

  if (o.identifier_given) s.port.set_text(IDC_IDENTIFIER, o.identifier);
  for (const std::string& end : o.ends) {
    s.port.endpoint_answers.push_back(end);
    const std::size_t mark = s.log_mark();
    s.command(IDC_ADD_ENDPOINT);
    if (s.log_mark() != mark) {
      report_error(o.file, "endpoint " + end + " could not be mapped in this file");
      return kExitFailure;
    }
  }

  // The start: --start (a virtual address, or an offset for raw input), --offset (a file
  // offset), or for a PE its entry point. A project is traced further only when asked to.
  std::optional<std::string> start_text;
  if (!o.offset.empty()) {
    if (app.is_pe) {
      s.port.set_text(IDC_FILE_OFFSET, o.offset);
      s.command(IDC_FILE_OFFSET, NOTIFY_KILLFOCUS);
      start_text = s.port.get_text(IDC_VIRTUAL_ADDRESS);
      if (*start_text == "Invalid") {
        report_error(o.file, "file offset " + o.offset + " lies in no section");
        return kExitFailure;
      }
    } else {
      start_text = o.offset;
    }
  } else if (!o.start.empty()) {
    start_text = o.start;
  } else if (app.is_pe && !is_project) {
    start_text = string_format("%X", app.ws.input.image_base + app.ws.input.entry_point_rva);
  }
  if (start_text) {
    s.port.set_text(app.is_pe ? IDC_VIRTUAL_ADDRESS : IDC_FILE_OFFSET, *start_text);
    const std::size_t lines_before = app.ws.disasm.line_count();
    const std::size_t mark = s.log_mark();
    s.command(IDC_START_TRACE);
    if (s.log_since(mark).find("could not be mapped") != std::string::npos) {
      report_error(o.file, "start address " + *start_text + " could not be mapped in this file");
      return kExitFailure;
    }
    (void)lines_before;
  } else if (!app.is_pe && !is_project) {
    report_error(o.file, "a raw file needs --offset (or --start) to know where to trace");
    return kExitUsage;
  }

  for (const Choice& c : choices) {
    if (!apply_choice(s, c)) {
      report_error(o.file, string_format("%08X is not an unprocessed data reference", c.va));
      return kExitFailure;
    }
  }
  if (o.process || o.automatic) s.command(IDC_PROCESS);
  if (o.automatic) {
    // Every new reference keeps its first guess; process until nothing new shows up.
    std::set<std::string> before;
    for (std::set<std::string> now = unprocessed(s); !now.empty() && now != before; now = unprocessed(s)) {
      before = now;
      s.command(IDC_PROCESS);
    }
  }

  int status = kExitOk;
  if (!o.project.empty()) {
    s.port.save_file_answers = {o.project};
    const std::size_t mark = s.log_mark();
    s.command(IDC_SAVE_PROJECT);
    const std::string log = s.log_since(mark);
    if (log.find("Done.\n") == std::string::npos) {
      report_error(o.project, "the project could not be saved");
      status = kExitFailure;
    }
  }

  if (o.listing || o.addresses) {
    StreamSink out(stdout);
    write_listing(app, out, o.addresses);
    if (!out.finish()) {
      report_error("stdout", "write failed");
      return kExitFailure;
    }
    return status;
  }
  if (app.ws.disasm.line_count() == 0) {
    report_error(o.file, "nothing was traced, so there is no source to write");
    return kExitFailure;
  }
  if (!write_source(app, o)) return kExitFailure;
  return status;
}

}  // namespace

Runner setup_rip(CLI::App& sub) {
  auto o = std::make_shared<RipOptions>();
  sub.add_option("FILE", o->file, "PE executable or DLL, a project (.qov), or any file with --raw")
      ->required();
  auto* start = sub.add_option("--start", o->start, "Start address (hex; a file offset for raw input)");
  auto* offset = sub.add_option("--offset", o->offset, "Start as a file offset (hex)");
  start->excludes(offset);
  sub.add_option("--end", o->ends, "Endpoint address where tracing stops (hex, repeatable)");
  sub.add_option("--identifier", o->identifier, "Label written before the start line")
      ->each([o](const std::string&) { o->identifier_given = true; });
  sub.add_option("--choose", o->choose,
                 "Choice for a data reference: HEX=ignore|code|string|byte[:N]|word[:N]|dword[:N] "
                 "(repeatable; N is a hex element count)");
  auto* process = sub.add_flag("--process", o->process, "Process the data references once");
  auto* automatic = sub.add_flag("--auto", o->automatic,
                                 "Accept the first guesses and process until no new reference appears");
  process->excludes(automatic);
  sub.add_option("-o,--output", o->output, "Write the source to this file (default: stdout)");
  sub.add_option("--save-project", o->project, "Save the project to this .qov file");
  sub.add_option("--input", o->moved_input,
                 "For a project whose input file has moved: the input file's new path");
  sub.add_flag("--raw", o->raw, "Load a file without PE header as raw bytes");
  sub.add_flag("--module", o->module,
               "Write a complete module (processor and model directives, declarations of the "
               "imported names and of untraced targets, END) that MASM and llvm-ml assemble");
  sub.add_flag("--listing", o->listing, "Print the listing instead of the source");
  sub.add_flag("--addresses", o->addresses,
               "Print the listing with every instruction's address and bytes");
  sub.add_flag("-q,--quiet", o->quiet, "Do not copy the log to stderr");
  return [o] {
    for (const std::string* text : {&o->start, &o->offset}) {
      if (!text->empty() && !parse_hex(*text).valid) {
        report_error(o->file, "'" + *text + "' is not a hexadecimal number of at most 8 digits");
        return kExitUsage;
      }
    }
    for (const std::string& end : o->ends) {
      if (end.empty() || !parse_hex(end).valid) {
        report_error(o->file, "'" + end + "' is not a hexadecimal number of at most 8 digits");
        return kExitUsage;
      }
    }
    try {
      return run_rip(*o);
    } catch (const CLI::ValidationError& e) {
      report_error(o->file, e.what());
      return kExitUsage;
    }
  };
}

}  // namespace zentrik::cli

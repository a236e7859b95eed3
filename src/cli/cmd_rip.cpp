// `zentrik rip FILE`: open, trace, classify, process, and write the source (or the listing); and
// the options that shape a session, which `check` shares.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/hex.h"
#include "base/messages.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/rip_json.h"
#include "cli/session_options.h"
#include "session/graph_view.h"

namespace zentrik::cli {

namespace {

/// One --choose HEX=KIND[:N].
struct Choice {
  std::uint32_t va = 0;
  DataChoice choice = DataChoice::single(DataKind::Ignore);
};

// CLI11 fills these fields while it parses, and the Runner returned by setup_rip reads them
// afterwards. The strings hold the text as typed; graph_routine becomes a number only in run_rip.
struct RipOptions {
  SessionOptions session;
  std::string output;
  bool listing = false;
  bool addresses = false;
  bool module = false;
  bool exact_layout = false;
  bool json = false;
  std::string graph;
  std::string graph_routine;
};

/// Writes to stdout or, through a temporary file, to the file `output` what `write` writes into a
/// sink (the source, the module, the listing or the JSON document); `save`, when given, writes
/// the file itself.
template <class Write, class Save>
bool write_output(const std::string& output, Write write, Save save) {
  // An empty name and "-" both select stdout; `save` is then not called.
  if (output.empty() || output == "-") {
    StreamSink out(stdout);
    write(out);
    if (out.finish()) return true;
    report_error("stdout", "write failed");
    return false;
  }
  // With a named file only `save` runs here, and `write` takes part only if `save` calls it. The
  // message of a failed Status may be empty, in which case the report ends without a colon.
  const Status status = save(output);
  if (status) return true;
  report_error(output, "the source could not be written" +
                           (status.message.empty() ? std::string() : ": " + status.message));
  return false;
}

// Supplies a `save` that passes the same `write` to an AtomicFile. Capturing `write` by reference
// is enough, since the inner call finishes before this one returns.
template <class Write>
bool write_output(const std::string& output, Write write) {
  return write_output(output, write, [&write](const std::string& path) -> Status {
    AtomicFile file;
    // A failed open skips the writing but still goes on to commit(), whose Status is the only
    // result handed back.
    if (file.open(path)) write(file);
    return file.commit();
  });
}

// Throws instead of reporting, so in `rip` a bad --choose number reaches the catch in setup_rip's
// Runner and ends as wrong usage. Empty text is tested by itself, so "=byte" is refused for its
// missing address.
std::uint32_t hex_or_throw(const std::string& text, const char* what) {
  const HexValue v = parse_hex(text);
  if (!v.valid || text.empty()) {
    throw CLI::ValidationError(std::string(what) + " '" + text +
                               "' is not a hexadecimal number of at most 8 digits");
  }
  return v.number;
}

// Splits at the first '=' and then at the first ':' after it. "402000=dword:10" gives the address
// 0x402000, the kind Dword and the count 0x10, an array of 16 elements.
Choice parse_choice(const std::string& text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) throw CLI::ValidationError("--choose '" + text + "' needs HEX=KIND");
  Choice c;
  c.va = hex_or_throw(text.substr(0, eq), "--choose address");
  std::string kind_text = text.substr(eq + 1);
  // Left empty when no colon was typed, which is not the same as a typed 0: without a count the
  // choice is a single item, while a count is passed on to be checked.
  std::optional<std::uint32_t> count;
  const std::size_t colon = kind_text.find(':');
  if (colon != std::string::npos) {
    count = hex_or_throw(kind_text.substr(colon + 1), "--choose count");
    // Done after the count is read, because it cuts the colon and the digits off: "dword:10"
    // becomes "dword", which the table can match whole.
    kind_text.resize(colon);
  }
  static const std::pair<const char*, DataKind> kinds[] = {
      {"ignore", DataKind::Ignore}, {"code", DataKind::Code}, {"string", DataKind::String},
      {"byte", DataKind::Byte},     {"word", DataKind::Word}, {"dword", DataKind::Dword}};
  std::optional<DataKind> kind;
  for (const auto& [name, k] : kinds) {
    // The comparison is exact, so "Byte" or an empty kind matches nothing and is refused below.
    if (kind_text == name) kind = k;
  }
  if (!kind) {
    throw CLI::ValidationError("--choose kind '" + kind_text +
                               "' is not one of ignore, code, string, byte, word, dword");
  }
  if (!count) {
    c.choice = DataChoice::single(*kind);
    return c;
  }
  // Reached only with a count, so "string" alone is accepted while "string:1" is refused.
  if (*kind == DataKind::Ignore || *kind == DataKind::Code || *kind == DataKind::String) {
    throw CLI::ValidationError("--choose '" + text + "': only byte, word and dword take a count");
  }
  // The count was read as hexadecimal: "byte:10" asks for 16 bytes, and the limit FFFF is 65535
  // elements.
  const std::optional<DataChoice> array = DataChoice::array(*kind, *count);
  if (!array) {
    throw CLI::ValidationError("--choose '" + text + "': the count must be 1 to FFFF");
  }
  c.choice = *array;
  return c;
}

/// Whether a path ends in `suffix`, in any case.
bool ends_with_nocase(const std::string& path, std::string_view suffix) {
  // Without this test the unsigned subtraction below would wrap for a path shorter than the suffix
  // and index far outside the string.
  if (path.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = path[path.size() - suffix.size() + i];
    // Only the path's character is lowered, so callers must pass the suffix in lower case. The
    // cast is needed because tolower is undefined for negative char values other than EOF.
    if (std::tolower(static_cast<unsigned char>(c)) != suffix[i]) return false;
  }
  return true;
}

/// Writes the routine's graph to o.graph: DOT or SVG by the file's extension.
bool write_graph(const Session& s, const RipOptions& o, std::optional<std::uint32_t> routine) {
  FlowGraph graph;
  // Having no routine at all is turned into a Status of its own, so that both failures take the
  // same report below.
  const Status found = routine ? s.routine_graph(*routine, graph)
                               : Status{ErrorKind::NotRoutine, "nothing was traced"};
  if (!found) {
    report_error(o.session.file, "no graph: " + found.message);
    return false;
  }
  // Whatever does not end in .dot is drawn as SVG; the check on --graph has already limited the
  // names to these two endings.
  if (ends_with_nocase(o.graph, ".dot")) {
    return write_output(o.graph,
                        [&](TextSink& out) { write_routine_dot(s, graph, s.identifier(), out); });
  }
  GraphDrawing drawing;
  std::string refusal;
  // The drawing is finished before the output is opened, so a refusal leaves an existing file at
  // that path untouched.
  if (!draw_routine_graph(s, graph, s.identifier(), drawing, refusal)) {
    report_error(o.graph, refusal);
    return false;
  }
  return write_output(o.graph, [&](TextSink& out) { write_graph_svg(drawing, out); });
}

}  // namespace

// The order of the steps counts: options and input first, then endpoints, because they stop the
// trace, then the trace, then the choices and the processing. Callers must have passed
// session_numbers_valid, since the numbers are used here without looking at their valid flag.
ShapeOutcome shape_session(Session& s, TopRow& top, const SessionOptions& o,
                           std::optional<std::uint32_t>& start) {
  std::vector<Choice> choices;
  // Every --choose is parsed before the input is opened, so a mistyped one throws before any other
  // work is done.
  for (const std::string& text : o.choose) choices.push_back(parse_choice(text));

  s.set_trace_options({.jump_tables = !o.no_jump_tables});
  if (!open_input(s, o.file, o.raw, o.moved_input)) return ShapeOutcome::Failed;
  // A project changes two rules below: its entry point is not traced by default, and no start is
  // demanded.
  const bool is_project = s.opened_project().has_value();
  // The flag, not the text, decides, so leaving the option out keeps the identifier the session
  // already has.
  if (o.identifier_given) s.set_identifier(o.identifier);

  // Added to a project's endpoints, all in the order the dialog's list keeps them.
  std::vector<std::uint32_t> ends;
  // `ends` keeps the order and length of o.ends, which lets the `refused` index below find the
  // text the user typed.
  for (const std::string& end : o.ends) ends.push_back(parse_hex(end).number);
  std::size_t refused = 0;
  if (!s.add_endpoints(ends, &refused)) {
    report_error(o.file, "endpoint " + o.ends[refused] + " could not be mapped in this file");
    return ShapeOutcome::Failed;
  }

  // The start: --start (a virtual address, or an offset for raw input), --offset (a file
  // offset), or for a PE its entry point. A project is traced further only when asked to.
  start.reset();
  std::string start_text;
  if (!o.offset.empty()) {
    start = s.offset_to_address(parse_hex(o.offset).number);
    if (!start) {
      report_error(o.file, "file offset " + o.offset + " lies in no section");
      return ShapeOutcome::Failed;
    }
    // Used only in the error message: for --offset it shows the translated address, for --start
    // the user's own text.
    start_text = string_format("%X", *start);
  } else if (!o.start.empty()) {
    start = parse_hex(o.start).number;
    start_text = o.start;
  } else if (!is_project) {
    start = s.entry_point();
    if (start) start_text = string_format("%X", *start);
  }
  if (start) {
    const Status traced = s.trace_from_address(*start);
    // Only Unmapped ends the run here. After any other status shaping continues, and run_rip later
    // declines to write source if there are no lines.
    if (traced.kind == ErrorKind::Unmapped) {
      report_error(o.file, "start address " + start_text + " could not be mapped in this file");
      return ShapeOutcome::Failed;
    }
  } else if (!s.is_pe() && !is_project) {
    // Only raw input without a start is refused. A PE without an entry point, or a project with no
    // start given, goes on with `start` empty.
    report_error(o.file, "a raw file needs --offset (or --start) to know where to trace");
    return ShapeOutcome::Usage;
  }

  // Applied in command-line order, so when an address is given twice the later choice is set last.
  // The first refusal ends the run.
  for (const Choice& c : choices) {
    if (const Status chosen = s.set_choice(c.va, c.choice); !chosen) {
      report_error(o.file, chosen.message);
      return ShapeOutcome::Failed;
    }
    // Choosing shows the reference's site, as selecting it in the dialog does.
    if (const DataRefSite* site = s.current_site(c.va)) {
      // A negative row becomes 0, since the plain cast would turn -1 into 4294967295. With several
      // choices the last one that has a site decides the row.
      top.row = site->row < 0 ? 0u : static_cast<std::uint32_t>(site->row);
    }
  }
  // With --auto this first pass runs and the repeated processing follows; with --process it is the
  // only pass.
  if (o.process || o.automatic) s.process();
  // Every new reference keeps its first guess; process until nothing new shows up.
  if (o.automatic) s.process_until_stable();
  return ShapeOutcome::Done;
}

namespace {

// Writes the project, then the graph, then at most one of JSON, listing, module or source. A
// failed project save only marks the exit status and the rest is still written, whereas a failed
// graph ends the run.
int run_rip(const RipOptions& r) {
  const SessionOptions& o = r.session;
  StderrLog log(o.quiet);
  TopRow top;
  // The session is given the log and the observer, so both are declared before it and are
  // destroyed after it.
  Session s(log, &top);
  std::optional<std::uint32_t> start;
  switch (shape_session(s, top, o, start)) {
    case ShapeOutcome::Done: break;
    case ShapeOutcome::Failed: return kExitFailure;
    case ShapeOutcome::Usage: return kExitUsage;
  }

  int status = kExitOk;
  // Saved after shaping, because only then does top.row hold the final row.
  if (!o.project.empty() && !s.save_project(o.project, top.row)) {
    report_error(o.project, "the project could not be saved");
    status = kExitFailure;
  }

  // The graph's routine: the one asked for, else the start's, else the listing's first.
  std::optional<std::uint32_t> routine;
  // The Runner has already checked this number. The last fallback serves a project opened without
  // a start, whose listing may hold routines all the same.
  if (!r.graph_routine.empty()) {
    routine = parse_hex(r.graph_routine).number;
  } else if (start) {
    routine = start;
  } else if (const std::vector<std::uint32_t> all = s.routines(); !all.empty()) {
    routine = all.front();
  }
  // Comes before the main output, so when the graph fails nothing is written to r.output.
  if (!r.graph.empty() && !write_graph(s, r, routine)) return kExitFailure;

  if (r.json) {
    // Must precede rip_json, which receives log.text(), so that the summary is part of the log in
    // the document.
    s.log_summary();
    const bool written = write_output(r.output, [&](TextSink& out) {
      out.write(rip_json(s, o.file, start, log.text(), routine));
    });
    return written ? status : kExitFailure;
  }
  // --addresses alone is enough to select the listing.
  if (r.listing || r.addresses) {
    const bool written =
        write_output(r.output, [&](TextSink& out) { s.write_listing(out, r.addresses); });
    return written ? status : kExitFailure;
  }
  // Only source and module need traced lines; JSON and listing have returned by now, even for an
  // empty session.
  if (s.line_count() == 0) {
    report_error(o.file, "nothing was traced, so there is no source to write");
    return kExitFailure;
  }
  ModuleOptions module_options;
  module_options.exact_layout = r.exact_layout;
  // Each call passes a writer for stdout and a saver for a named file, and write_output uses just
  // one of them.
  const bool written =
      r.module ? write_output(
                     r.output, [&](TextSink& out) { s.write_module(out, module_options); },
                     [&](const std::string& path) { return s.save_module(path, module_options); })
               : write_output(
                     r.output, [&](TextSink& out) { s.write_source(out); },
                     [&](const std::string& path) { return s.save_source(path); });
  return written ? status : kExitFailure;
}

}  // namespace

// The options live in a shared_ptr because CLI11 holds references to the fields until parsing is
// done, after this function has returned. The Runner's copy of the pointer keeps them alive until
// it runs.
Runner setup_rip(CLI::App& sub) {
  auto r = std::make_shared<RipOptions>();
  add_session_options(sub, r->session);
  sub.add_option("-o,--output", r->output, "Write the source to this file (default: stdout)");
  auto* module =
      sub.add_flag("--module", r->module,
                   "Write a complete module (processor and model directives, declarations of the "
                   "imported names and of untraced targets, END) that MASM and llvm-ml assemble");
  sub.add_flag("--exact-layout", r->exact_layout,
               "With --module: keep every traced line at its distance from the first, the bytes "
               "between lines (padding, data in the code section) as DB rows, so that the code "
               "assembles to the original bytes")
      ->needs(module);
  auto* json = sub.add_flag("--json", r->json,
                            "Write the run as one JSON document (input, start, lines, data "
                            "references, imports used, switch tables, untraced targets, log) "
                            "instead of the source");
  auto* listing = sub.add_flag("--listing", r->listing, "Print the listing instead of the source");
  auto* addresses = sub.add_flag("--addresses", r->addresses,
                                 "Print the listing with every instruction's address and bytes");
  // These pairs are rejected during parsing, so run_rip can test r.json first without hiding
  // another requested format.
  json->excludes(listing);
  json->excludes(addresses);
  json->excludes(module);
  sub.add_option("--graph", r->graph,
                 "Write the control-flow graph of the start routine to this file: "
                 "DOT when it ends in .dot, SVG when it ends in .svg")
      ->check([](const std::string& path) -> std::string {
        // CLI11 takes an empty string from a check as acceptance and any other text as the error.
        if (ends_with_nocase(path, ".dot") || ends_with_nocase(path, ".svg")) return {};
        return "--graph needs a file name ending in .dot or .svg";
      });
  sub.add_option("--graph-routine", r->graph_routine,
                 "The routine whose graph --graph writes and --json lists (hex start address; "
                 "default: the start)");
  return [r] {
    const SessionOptions& o = r->session;
    // Checked ahead of run_rip, because the code behind it reads parse_hex(...).number directly.
    if (!session_numbers_valid(o)) return kExitUsage;
    if (!r->graph_routine.empty() && !parse_hex(r->graph_routine).valid) {
      report_error(o.file,
                   "'" + r->graph_routine + "' is not a hexadecimal number of at most 8 digits");
      return kExitUsage;
    }
    // The choices are parsed when the Runner runs, which is outside main's try block, so their
    // ValidationError has to be caught here.
    try {
      return run_rip(*r);
    } catch (const CLI::ValidationError& e) {
      report_error(o.file, e.what());
      return kExitUsage;
    }
  };
}

// CLI11 binds the fields of `o` by reference, so `o` must outlive the parse, not just this call.
void add_session_options(CLI::App& sub, SessionOptions& o) {
  sub.add_option("FILE", o.file, "PE executable or DLL, a project (.qov), or any file with --raw")
      ->required();
  auto* start =
      sub.add_option("--start", o.start, "Start address (hex; a file offset for raw input)");
  auto* offset = sub.add_option("--offset", o.offset, "Start as a file offset (hex)");
  // At most one of the two can be set, so the order in which shape_session tests them does not
  // matter.
  start->excludes(offset);
  sub.add_option("--end", o.ends, "Endpoint address where tracing stops (hex, repeatable)");
  sub.add_option("--identifier", o.identifier, "Label written before the start line")
      ->each([&o](const std::string&) { o.identifier_given = true; });
  sub.add_option("--choose", o.choose,
                 "Choice for a data reference: HEX=ignore|code|string|byte[:N]|word[:N]|dword[:N] "
                 "(repeatable; N is a hex element count)");
  auto* process = sub.add_flag("--process", o.process, "Process the data references once");
  auto* automatic = sub.add_flag(
      "--auto", o.automatic, "Accept the first guesses and process until no new reference appears");
  process->excludes(automatic);
  sub.add_option("--save-project", o.project, "Save the project to this .qov file");
  sub.add_option("--input", o.moved_input,
                 "For a project whose input file has moved: the input file's new path");
  sub.add_flag("--raw", o.raw, "Load a file without PE header as raw bytes");
  sub.add_flag("--no-jump-tables", o.no_jump_tables,
               "Do not follow switch tables: an indirect jump ends the flow and its table is "
               "an ordinary data reference");
  sub.add_flag("-q,--quiet", o.quiet, "Do not copy the log to stderr");
}

bool session_numbers_valid(const SessionOptions& o) {
  for (const std::string* text : {&o.start, &o.offset}) {
    // An empty --start or --offset counts as not given and passes.
    if (!text->empty() && !parse_hex(*text).valid) {
      report_error(o.file, "'" + *text + "' is not a hexadecimal number of at most 8 digits");
      return false;
    }
  }
  for (const std::string& end : o.ends) {
    // Unlike the two above, an element of this list exists only because --end was given, so empty
    // text is an error here.
    if (end.empty() || !parse_hex(end).valid) {
      report_error(o.file, "'" + end + "' is not a hexadecimal number of at most 8 digits");
      return false;
    }
  }
  return true;
}

}  // namespace zentrik::cli

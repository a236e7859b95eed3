// The engine's face: one loaded input and its database, and every command the front ends run on
// it. Results and failures are typed; the system's messages go to the log sink, and an observer
// hears when the listing or the data references changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_sink.h"
#include "base/status.h"
#include "base/text_sink.h"
#include "check/adoption.h"
#include "check/check_report.h"
#include "check/check_request.h"
#include "output/module_writer.h"
#include "project/project_file.h"
#include "trace/flow_graph.h"
#include "trace/input_loading.h"
#include "listing/row_layout.h"
#include "trace/unresolved.h"
#include "database/workspace.h"

namespace zentrik {

/// Columns `text` takes from column `column` on, a tab stopping at the next multiple of eight, as
/// the listing's views lay its rows out.
std::uint32_t text_columns(std::string_view text, std::uint32_t column = 0);

/// Hears what a front end has to show again.
class SessionObserver {
public:
  virtual ~SessionObserver() = default;
  /// The listing's rows were rebuilt. A view shows them from `top_row`, or shows nothing and
  /// keeps its top row 0 when none is given.
  virtual void listing_changed(std::optional<std::uint32_t> top_row) { (void)top_row; }
  /// The unprocessed data references changed.
  virtual void references_changed() {}
};

/// What opening may need to ask.
struct OpenOptions {
  /// Asked when a file has no PE header: true loads it as raw bytes. Unset means no.
  RawChoice accept_raw;
  /// Asked when a project's input file is not where it was saved. Unset means it is missing.
  LocateInput locate_input;
};

/// What an opened project restored besides the database.
struct OpenedProject {
  bool has_identifier = false;
  std::string identifier;
  std::uint32_t top_row = 0;
};

class Session {
public:
  explicit Session(LogSink& log, SessionObserver* observer = nullptr);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- The loaded input -------------------------------------------------------------------------
  /// True when open() takes `path` for a project file (its name ends in ".QOV", in any case).
  static bool is_project_file(std::string_view path);
  bool loaded() const { return ws_.loaded(); }
  bool is_pe() const { return ws_.loaded() && ws_.is_pe(); }
  /// The database, read-only, for the tests, benchmarks and fuzz targets that look into it. The
  /// front ends read the session's read models (see below) instead.
  const Workspace& workspace() const { return ws_; }
  /// Path of the loaded input; empty when nothing is loaded.
  const std::string& input_path() const { return input_path_; }
  /// The listing's rows as last rebuilt.
  const RowMap& rows() const { return rows_; }
  /// `line`'s block of rows as every view of the listing shows it: `identifier` (the identifier's
  /// row text) above the trace's start line, the label rows, with `addresses` the instruction's
  /// address and bytes, then the instruction row; each row ends with `eol`.
  std::string line_block(LineId line, std::string_view identifier, bool addresses,
                         std::string_view eol) const;
  /// Columns of the listing's widest label or instruction row (tabs stopping every eight
  /// columns), behind the address and bytes with `addresses`; the identifier row aside.
  std::uint32_t listing_width(bool addresses) const;
  /// Counts the rebuilds of the listing, resets and changes of the jump tables: a view drawn from
  /// the database is current while this has not changed.
  std::uint64_t listing_generation() const { return generation_; }
  /// The database for the tests that build one without a file; call rebuild_listing()
  /// afterwards. The front ends go through the commands and read models.
  Workspace& edit_workspace() { return ws_; }
  /// Rebuilds the listing's rows; the observer hears of it without a row to show.
  void rebuild_listing();

  /// Opens `path`: after a reset, a project (a path ending in ".QOV", any case) with its input
  /// file, or an input file. On failure nothing is loaded. A project's extra facts are in
  /// opened_project() afterwards; a project's input path is input_path() even when it failed.
  Status open(const std::string& path, const OpenOptions& options);
  const std::optional<OpenedProject>& opened_project() const { return opened_project_; }
  /// The input file a project open used (stored or located), also when the open failed.
  const std::string& project_input_path() const { return project_input_path_; }

  /// True while the database holds work that no project save has kept: a trace or a processing
  /// that changed the listing, a choice, an endpoint or the identifier changed since the input
  /// or project was opened or last saved as a project. Writing the source keeps none of the
  /// choices and leaves it set. False when nothing is loaded.
  bool unsaved() const { return ws_.loaded() && unsaved_; }

  /// Frees the input and its database ("Freeing all allocated memory & resetting database."
  /// when something was loaded); the identifier goes with it.
  void reset();

  // --- Identifier and start -------------------------------------------------------------------
  /// The label written above the start line: kept as its row text (see identifier_row_text).
  /// Another text than the one kept is unsaved work.
  void set_identifier(std::string_view identifier);
  const std::string& identifier() const { return identifier_; }

  /// Traces from `address`: a virtual address of a PE image, a file offset of a raw one.
  Status trace_from_address(std::uint32_t address);
  /// The virtual address of a file offset inside a section's raw data, or of a raw file's offset.
  std::optional<std::uint32_t> offset_to_address(std::uint32_t offset) const;
  /// The file offset of a virtual address inside a section.
  std::optional<std::uint32_t> address_to_offset(std::uint32_t va) const;
  /// The entry point's virtual address of a PE image.
  std::optional<std::uint32_t> entry_point() const;

  /// How the following traces work: switch tables are followed unless turned off (on by
  /// default, for every front end). Kept across opens and resets.
  void set_trace_options(const TraceOptions& options) { ws_.trace_options = options; }
  const TraceOptions& trace_options() const { return ws_.trace_options; }

  // --- Endpoints --------------------------------------------------------------------------------
  /// Fails (with its log line) when `address` lies in no part of the image.
  Status check_endpoint(std::uint32_t address);
  /// The endpoints every following trace stops at, in the front end's order. Another set of
  /// addresses than the one kept is unsaved work.
  void set_endpoints(const std::vector<std::uint32_t>& addresses);
  const std::vector<std::uint32_t>& endpoints() const { return ws_.endpoints.addresses; }
  /// Adds `addresses` to the endpoints kept and puts them all in address order, the order the
  /// dialog's list shows them in (equal addresses stay in the order they came). Each is checked
  /// first, in turn, as check_endpoint does: the first that fails is the failure (its index in
  /// `refused`, when given), and then nothing changes.
  Status add_endpoints(const std::vector<std::uint32_t>& addresses, std::size_t* refused = nullptr);

  // --- Data references --------------------------------------------------------------------------
  /// Addresses of the unprocessed data references in the order they were found.
  std::vector<std::uint32_t> unprocessed_refs() const;
  const DataRef* find_ref(std::uint32_t va) const;
  /// Replaces the choice of the unprocessed reference at `va`; another choice than the one it
  /// had is unsaved work.
  Status set_choice(std::uint32_t va, DataChoice choice);
  /// The reference's current site, its cursor wrapped to the first site past the last.
  const DataRefSite* current_site(std::uint32_t va);
  /// Moves the reference's cursor to its next site.
  void next_site(std::uint32_t va);
  /// Carries out the choices of the references present now, then rebuilds the listing.
  Status process();
  /// Processes the references as their choices (a new one's first guess) have them, again and
  /// again, until none is left unprocessed or a processing leaves the same ones as before.
  void process_until_stable();

  // --- What is left ----------------------------------------------------------------------------
  /// What the source still lacks: branch targets left untraced (endpoints and the places where a
  /// trace stopped among them; a module names them EXT_), references still unprocessed, jump
  /// tables whose bound was guessed, instructions a module writes as bytes, and what
  /// find_unresolved lists: jump tables that could not be read, relocated addresses outside every
  /// section, references processing could not place, data items cut short.
  struct Summary {
    std::vector<std::uint32_t> untraced_targets;
    std::vector<std::uint32_t> unprocessed_refs;
    std::size_t guessed_tables = 0;
    std::size_t instructions_as_bytes = 0;  ///< by the last module written
    Unresolved unresolved;
  };
  Summary summary() const;
  /// Logs the summary as the log's last line.
  void log_summary();

  // --- Checking the rip by running the original -------------------------------------------------
  /// Calls the routine at request.start (a virtual address; a file offset of a raw image) in an
  /// x86 emulator and compares what it ran, read and wrote with what the rip carries (see
  /// run_check); the report goes to the log as well. Fails, with its log line, when nothing is
  /// loaded, the start maps to no place of the image (Unmapped), or the run cannot start
  /// (CheckFailed).
  Status check(const CheckRequest& request, CheckReport& report);

  /// What adopting the evidence of checks did.
  struct Adopted {
    std::vector<std::uint32_t> traced;          ///< the places traced from
    std::vector<AdoptionPlan::Extent> choices;  ///< the references given a wider choice
    std::vector<AdoptionPlan::Table> tables;    ///< the switch tables given more entries
    bool empty() const { return traced.empty() && choices.empty() && tables.empty(); }
  };
  /// Adopts the evidence of `reports` (see plan_adoption): widens every switch table a run read
  /// past to the entries it reached, traces from every place where a run entered code the listing
  /// does not hold (the start line stays), gives every reference whose item a run read or wrote
  /// past the array that covers what it reached (processed references are opened again for it),
  /// then processes until no new reference appears, as the first guesses have it, so that the
  /// source carries what the runs used. Logs what was adopted.
  Status adopt(const std::vector<CheckReport>& reports, Adopted& adopted);

  // --- Control-flow graphs --------------------------------------------------------------------
  /// Jump tables whose cases become case edges (positions in the image) beside those the traces
  /// found, for sites the traces found none at; kept until the next reset.
  void set_jump_tables(JumpTables tables);
  const JumpTables& jump_tables() const;
  /// The addresses where the listing's routines start: the trace's start line, then every traced
  /// direct-call target in address order.
  std::vector<std::uint32_t> routines() const;
  /// The graph of the routine that starts at `va`, which must be one of routines() or a line
  /// start of one (a NotRoutine failure otherwise, without a log line).
  Status routine_graph(std::uint32_t va, FlowGraph& graph) const;
  /// The start of the first routine (in the order of routines()) whose graph holds the line
  /// starting at `va`. Worked out once per listing.
  std::optional<std::uint32_t> routine_holding(std::uint32_t va) const;

  // --- Output -----------------------------------------------------------------------------------
  /// Fails, with its log line, when there is no source to write.
  Status source_ready();
  /// The .DATA/.CODE source, with the command's log lines.
  void write_source(TextSink& sink);
  Status save_source(const std::string& path);
  /// The complete module; `options` choose its layout.
  void write_module(TextSink& sink, const ModuleOptions& options = {});
  Status save_module(const std::string& path, const ModuleOptions& options = {});
  /// The listing with LF line ends; with `addresses` every instruction row starts with its
  /// address and bytes.
  void write_listing(TextSink& sink, bool addresses);
  /// Fails, with its log line, when there is nothing to save.
  Status project_ready();
  /// Saves the project; `top_row` is the listing's top row to restore.
  Status save_project(const std::string& path, std::uint32_t top_row);

  // --- Read models ------------------------------------------------------------------------------
  /// Lines of the listing.
  std::size_t line_count() const { return ws_.disasm.line_count(); }
  /// The trace's start line; kNoLine when nothing is traced.
  LineId start_line() const { return ws_.disasm.trace_start_line; }
  /// The virtual address of the start line: the routine the listing starts with.
  std::optional<std::uint32_t> start_address() const;
  /// The virtual address where `line` starts.
  std::uint32_t line_address(LineId line) const;
  /// The position in the image where `line` starts, as a graph's blocks hold it.
  Position line_position(LineId line) const { return ws_.disasm.line(line).address; }
  /// The virtual address of a position in the image (a graph's block starts, call sites and
  /// targets, a reference's sites).
  std::uint32_t position_address(Position position) const { return ws_.position_to_va(position); }
  /// The position in the image of a virtual address, when it maps to one.
  std::optional<Position> address_position(std::uint32_t va) const;
  /// The line that starts at `va`, or kNoLine.
  LineId line_starting_at(std::uint32_t va) const;
  /// The line whose bytes hold `va`, or kNoLine.
  LineId line_holding(std::uint32_t va) const;
  /// How many references `line`'s label has (its label rows name them; 0 for no label).
  std::uint32_t line_ref_count(LineId line) const { return ws_.disasm.line(line).ref_count; }
  /// The addresses of what refers to `line`'s label (the lines that branch or call there, the
  /// switch tables that send a jump there), in the order its label rows name them.
  std::vector<std::uint32_t> line_referrers(LineId line) const;
  /// The address `line` names: its branch or call target, else the first 32-bit displacement or
  /// immediate among its operands that maps into the image.
  std::optional<std::uint32_t> line_target(LineId line) const;

  /// What the instruction of a line calls.
  struct LineCall {
    enum class Kind : std::uint8_t { None, Direct, Indirect };
    Kind kind = Kind::None;    ///< None: no call, or bytes that no longer decode to the line
    std::uint32_t target = 0;  ///< a direct call's target
    const ImportEntry* import = nullptr;  ///< the import slot an indirect call goes through
  };
  LineCall line_call(LineId line) const;

  /// The listing's lines as a report lists them.
  struct LineFacts {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;  ///< the instruction's bytes inside the image
    std::string text;                 ///< the line's text, without its leading tab and line feed
    bool start = false;               ///< the trace's start line
    bool labelled = false;            ///< something refers to it: it has a label
    std::vector<std::uint32_t> referrers;
  };
  std::vector<LineFacts> line_facts() const;

  /// The loaded image: its format, layout, sections and imports.
  struct ImageFacts {
    bool pe = false;
    std::uint32_t size = 0;  ///< of the image (of the file, for raw input)
    std::uint32_t image_base = 0;
    std::uint32_t entry_point = 0;  ///< a virtual address
    std::vector<SectionInfo> sections;
    std::vector<ImportEntry> imports;
  };
  ImageFacts image_facts() const;
  /// Every data reference, processed or not, in the order they were found.
  const std::vector<DataRef>& data_refs() const { return ws_.data_refs.refs(); }
  /// The switch tables the traces found, each with its targets in table order.
  const std::vector<JumpTable>& switch_tables() const { return ws_.jump_tables.tables(); }

private:
  /// Traces from `address`; with `new_start` its line becomes the start line.
  Status trace_from(std::uint32_t address, bool new_start);
  void rebuild_rows();
  /// Drops the graph's switch cases and routine map; both are worked out again on first use.
  void refresh_graph_tables();
  /// Logs how many numbers the last trace or processing guessed Ignore for want of a relocation.
  void log_ignored_without_relocation(std::uint32_t before);

  /// What the rows were built from.
  struct RowsMadeOf {
    std::uint64_t revision = 0;
    LineId start_line = kNoLine;
    bool identifier_row = false;
    bool loaded = false;
    friend bool operator==(const RowsMadeOf&, const RowsMadeOf&) = default;
  };
  std::optional<RowsMadeOf> rows_made_of_;

  LogSink& log_;
  SessionObserver* observer_;
  SessionObserver no_observer_;
  Workspace ws_;
  RowMap rows_;
  std::string input_path_;
  std::string project_input_path_;
  std::string identifier_;
  std::optional<OpenedProject> opened_project_;
  /// The log's last word on the database was "resetting": nothing was loaded since.
  bool reset_logged_ = false;
  /// Instructions the last module written had to write as bytes.
  std::size_t module_as_bytes_ = 0;
  /// Something a project stores changed since the input was opened or last saved as a project.
  bool unsaved_ = false;
  /// The switch cases graphs are built with: the traces' own tables, converted on first use, and
  /// the given ones.
  mutable std::optional<JumpTables> jump_tables_;
  JumpTables given_jump_tables_;
  std::uint64_t generation_ = 0;
  /// Which routine holds each line, made when first asked after the listing changed.
  mutable std::optional<RoutineMap> routine_map_;
};

}  // namespace zentrik

/*
 * Runs the commands of one loaded input: opening, tracing, choosing how references are read,
 * processing, checking, adopting a check's results and writing the output. Tracing and processing
 * change the workspace, then rebuild the rows, bind references to them and tell the observer, in
 * that order. The row map, the switch tables for graphs and the routine map are derived from the
 * workspace, so they are rebuilt or dropped after it changes. unsaved_ records that there is work
 * a project save would keep. Most commands need a loaded input and fail with a logged message
 * without one.
 */
#include "session/session.h"

#include <algorithm>

#include "base/messages.h"
#include "base/atomic_file.h"
#include "base/hex.h"
#include "check/check_text.h"
#include "check/run_check.h"
#include "image/loader.h"
#include "output/asm_writer.h"
#include "output/listing_prefix.h"
#include "output/listing_writer.h"
#include "output/module_writer.h"
#include "trace/branch_targets.h"
#include "trace/data_extents.h"
#include "trace/jump_table_recovery.h"
#include "trace/data_ref_ops.h"
#include "trace/data_ref_processing.h"
#include "trace/tracer.h"

namespace zentrik {

// A null observer is replaced by the session's own no_observer_, so the other methods call
// observer_ without testing it.
Session::Session(LogSink& log, SessionObserver* observer)
    : log_(log), observer_(observer != nullptr ? observer : &no_observer_) {}

Status Session::open(const std::string& path, const OpenOptions& options) {
  // reset() returns at once when nothing is loaded and does not touch the two project fields, so
  // those and unsaved_ are cleared here as well.
  reset();
  unsaved_ = false;
  opened_project_.reset();
  project_input_path_.clear();
  if (is_project_path(path)) {
    ProjectOpen project = load_project(ws_, path, options.locate_input, options.accept_raw, log_);
    // Kept before the status is looked at, so the path the project gave is still there after a
    // failed open; input_path_ is set only on success.
    project_input_path_ = project.input_path;
    if (!project.status) {
      // One "resetting" line for an open: the one for the input freed before it (here or by
      // the front end's discard), or else one for the project's own input that its records
      // did not fit.
      if (project.freed_input && !reset_logged_) {
        log_.write(msg::kResetting);
        reset_logged_ = true;
      }
      return project.status;
    }
    input_path_ = project.input_path;
    reset_logged_ = false;
    opened_project_ = OpenedProject{project.has_identifier, project.identifier, project.top_row};
    // The identifier has to be in place before rebuild_rows, because whether it is empty decides
    // if the map gets an identifier row. The observer comes last, when the rows it is told about
    // exist.
    if (project.has_identifier) identifier_ = identifier_row_text(project.identifier);
    rebuild_rows();
    observer_->listing_changed(project.top_row);
    observer_->references_changed();
    return {};
  }
  if (Status loaded = load_input(ws_, path, options.accept_raw, log_); !loaded) return loaded;
  input_path_ = path;
  reset_logged_ = false;
  return {};
}

void Session::reset() {
  if (!ws_.loaded()) return;
  log_.write(msg::kResetting);
  reset_logged_ = true;
  ws_.reset();
  rows_ = {};
  rows_made_of_.reset();
  jump_tables_.reset();
  // Given tables are tied to sites in the input being freed, so they go with it.
  given_jump_tables_.clear();
  module_as_bytes_ = 0;
  routine_map_.reset();
  ++generation_;
  input_path_.clear();
  identifier_.clear();
  unsaved_ = false;
}

void Session::set_identifier(std::string_view identifier) {
  std::string text = identifier_row_text(identifier);
  // The row texts are compared, so another spelling that gives the same row is no change. The rows
  // are not rebuilt here: an identifier row that comes or goes shows in the map at the next
  // rebuild_rows.
  if (text == identifier_) return;
  identifier_ = std::move(text);
  if (ws_.loaded()) unsaved_ = true;
}

void Session::rebuild_rows() {
  // The rows follow from the lines, their references, the start line and whether an identifier
  // row stands above it: built again only when one of those changed.
  const RowsMadeOf now{ws_.disasm.revision(), ws_.disasm.trace_start_line, !identifier_.empty(),
                       ws_.loaded()};
  if (!rows_made_of_ || !(*rows_made_of_ == now)) {
    rows_ = build_row_map(ws_, now.identifier_row);
    rows_made_of_ = now;
  }
  // Done even when the rows stand as they are: the graph tables also depend on the switch tables,
  // which are not part of the comparison above.
  refresh_graph_tables();
}

// Replaces the tables given before as a whole; nothing is merged with them.
void Session::set_jump_tables(JumpTables tables) {
  given_jump_tables_ = std::move(tables);
  refresh_graph_tables();
}

// Drops both caches, to be built again when next asked for. The generation goes up with them, so a
// changed number means that graphs made earlier may be out of date.
void Session::refresh_graph_tables() {
  jump_tables_.reset();
  routine_map_.reset();
  ++generation_;
}

// Builds the list on the first call and keeps it until refresh_graph_tables or reset drops it. The
// reference returned is good only until then.
const JumpTables& Session::jump_tables() const {
  if (!jump_tables_) {
    // The switch tables the traces found, and those given for sites they did not find.
    JumpTables tables = jump_table_cases(ws_.jump_tables);
    for (const JumpTableCases& given : given_jump_tables_) {
      // A table that a trace found wins over a given one at the same site, so a site is not listed
      // from both sources.
      if (ws_.jump_tables.jump_table_at_site(given.site) == nullptr) tables.push_back(given);
    }
    jump_tables_ = std::move(tables);
  }
  return *jump_tables_;
}

std::vector<std::uint32_t> Session::routines() const {
  std::vector<std::uint32_t> out;
  if (!ws_.loaded()) return out;
  for (Position p : routine_starts(ws_)) out.push_back(ws_.position_to_va(p));
  return out;
}

Status Session::routine_graph(std::uint32_t va, FlowGraph& graph) const {
  graph = {};
  // No input, an address that does not map and an address with no routine all leave the graph
  // without blocks, so the one test below reports all three.
  const std::optional<Position> at = ws_.loaded() ? ws_.va_to_position(va) : std::nullopt;
  if (at) graph = build_flow_graph(ws_, *at, jump_tables());
  if (graph.blocks.empty()) return {ErrorKind::NotRoutine, string_format(msg::kNoRoutineAt, va)};
  return {};
}

std::optional<std::uint32_t> Session::routine_holding(std::uint32_t va) const {
  if (!ws_.loaded()) return std::nullopt;
  const std::optional<Position> at = ws_.va_to_position(va);
  if (!at) return std::nullopt;
  // Built on the first question and reused for later ones. It is made from jump_tables(), which is
  // why the two caches are dropped together.
  if (!routine_map_) routine_map_.emplace(ws_, routine_starts(ws_), jump_tables());
  const std::optional<Position> start = routine_map_->routine_of(*at);
  if (!start) return std::nullopt;
  return ws_.position_to_va(*start);
}

void Session::rebuild_listing() {
  rebuild_rows();
  observer_->listing_changed(std::nullopt);
}

Status Session::trace_from_address(std::uint32_t address) { return trace_from(address, true); }

// Traces from `address` and brings all that follows from the lines up to date. With `new_start`
// false the listing's start line stays where it was, which adopt uses to add code without moving
// the start.
Status Session::trace_from(std::uint32_t address, bool new_start) {
  if (!ws_.loaded()) return log_failure(log_, ErrorKind::NoInput, msg::kSelectInputFirst);
  // In a raw file the address is the position itself, so the bound below is what rejects a bad
  // one: in a file of 1000h bytes, 0FFFh is the last accepted.
  const std::optional<Position> start =
      ws_.is_pe() ? ws_.va_to_position(address) : std::optional<Position>(address);
  if (!start || *start >= ws_.input.image_size) {
    return log_failure(log_, ErrorKind::Unmapped, string_format(msg::kCannotMap, address));
  }

  log_.write(msg::kStartingTrace);
  // The counter runs on from trace to trace, so its value is noted here and only the growth is
  // logged.
  const std::uint32_t ignored_before = ws_.ignored_without_relocation;
  // A trace is work to keep when it changed what a project stores: lines (and with them label
  // references and sites), data references, switch tables or the start line. One that started
  // on an endpoint or in code traced from the same start before found nothing.
  const std::size_t lines_before = ws_.disasm.line_count();
  const std::size_t refs_before = ws_.data_refs.count_data_refs();
  const std::size_t tables_before = ws_.jump_tables.tables().size();
  const LineId start_before = ws_.disasm.trace_start_line;
  trace(ws_, log_, *start);
  // The start line is the line at the address this trace started from; a trace that starts in
  // code traced before finds its line already there.
  if (new_start) ws_.disasm.trace_start_line = ws_.disasm.line_starting_at(*start);
  // Compared before the import names are inserted, so that step alone does not mark the session
  // unsaved.
  if (ws_.disasm.line_count() != lines_before || ws_.data_refs.count_data_refs() != refs_before ||
      ws_.jump_tables.tables().size() != tables_before ||
      ws_.disasm.trace_start_line != start_before) {
    unsaved_ = true;
  }
  const std::size_t n = ws_.data_refs.count_data_refs();
  if (ws_.is_pe()) {
    log_format(log_, msg::kTraceCompleteFound, static_cast<unsigned>(n));
    log_ignored_without_relocation(ignored_before);
  } else {
    log_.write(msg::kTraceComplete);
  }
  log_.write(msg::kSortingList);
  ws_.disasm.sort_lines_by_address();
  if (ws_.is_pe()) {
    log_.write(msg::kInsertingImportNames);
    insert_import_names(ws_, log_);
    size_first_guesses(ws_, log_);
  }
  log_.write(msg::kPreparingDisassembly);
  rebuild_rows();
  // The row is looked up in the map just rebuilt. When the start line has no entry there, the
  // observer is told of the change without a row to go to.
  const RowMapEntry* entry = rows_.entry_for(ws_.disasm.trace_start_line);
  observer_->listing_changed(entry != nullptr ? std::optional<std::uint32_t>(entry->first_row)
                                              : std::nullopt);
  // Binding needs the new rows, so it follows rebuild_rows. With no references at all, the
  // observer hears of the listing only.
  if (n != 0) {
    log_.write(msg::kBindingDataReferences);
    bind_data_refs(ws_, rows_);
    log_.write(msg::kDisplayingDataReferences);
    observer_->references_changed();
  }
  log_.write(msg::kTraceDone);
  return {};
}

std::optional<std::uint32_t> Session::offset_to_address(std::uint32_t offset) const {
  // For a raw file, offset and address are the same number; it is returned as it is, with no check
  // against the file's size.
  if (!ws_.is_pe()) return offset;
  return file_offset_to_va(ws_.input, offset);
}

std::optional<std::uint32_t> Session::address_to_offset(std::uint32_t va) const {
  if (!ws_.is_pe()) return va;
  return va_to_file_offset(ws_.input, va);
}

std::optional<std::uint32_t> Session::entry_point() const {
  if (!ws_.loaded() || !ws_.is_pe()) return std::nullopt;
  // The entry point is stored relative to the image base: 1000h with a base of 400000h gives
  // 401000h.
  return ws_.input.image_base + ws_.input.entry_point_rva;
}

Status Session::check_endpoint(std::uint32_t address) {
  if (!ws_.loaded()) return log_failure(log_, ErrorKind::NoInput, msg::kOpenFileFirst);
  // A raw file's offsets map as they are, but only those inside the file are a place the
  // trace can reach (and a project can store).
  const std::optional<Position> at = ws_.va_to_position(address);
  if (at && *at < ws_.input.image_size) return {};
  return log_failure(log_, ErrorKind::Unmapped, string_format(msg::kCannotMap, address));
}

Status Session::add_endpoints(const std::vector<std::uint32_t>& addresses, std::size_t* refused) {
  // Every address is checked before one is added, so a refused list leaves the endpoints as they
  // were. `refused` gets the index of the first bad address and is not written on success.
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (Status checked = check_endpoint(addresses[i]); !checked) {
      if (refused != nullptr) *refused = i;
      return checked;
    }
  }
  // This must be a copy, because set_endpoints clears the stored list before it reads its
  // argument. Duplicates are kept: adding 20h to 10h, 20h hands on 10h, 20h, 20h, which counts as
  // a change.
  std::vector<std::uint32_t> endpoints = ws_.endpoints.addresses;
  endpoints.insert(endpoints.end(), addresses.begin(), addresses.end());
  std::stable_sort(endpoints.begin(), endpoints.end());
  set_endpoints(endpoints);
  return {};
}

void Session::set_endpoints(const std::vector<std::uint32_t>& addresses) {
  // The same addresses in another order stop the same traces and are saved alike.
  std::vector<std::uint32_t> now = ws_.endpoints.addresses;
  std::vector<std::uint32_t> given = addresses;
  std::sort(now.begin(), now.end());
  std::sort(given.begin(), given.end());
  if (now != given && ws_.loaded()) unsaved_ = true;
  ws_.endpoints.clear_endpoints();
  // Stored in the order given; the sorted copies served the comparison only.
  for (std::uint32_t address : addresses) ws_.endpoints.append(address);
}

std::vector<std::uint32_t> Session::unprocessed_refs() const {
  std::vector<std::uint32_t> out;
  for (const DataRef& ref : ws_.data_refs.refs()) {
    if ((ref.flags & DataRefDone) == 0) out.push_back(ref.va);
  }
  return out;
}

const DataRef* Session::find_ref(std::uint32_t va) const { return ws_.data_refs.find(va); }

Status Session::set_choice(std::uint32_t va, DataChoice choice) {
  DataRef* ref = ws_.data_refs.find(va);
  // A reference already processed is refused like an unknown one; adopt clears its done flag first
  // to get past this.
  if (ref == nullptr || (ref->flags & DataRefDone) != 0) {
    return {ErrorKind::NotReference, string_format(msg::kNotUnprocessedReference, va)};
  }
  // The flags are replaced as a whole, not merged, so whatever the choice does not carry is lost.
  if (ref->flags != choice.flags()) unsaved_ = true;
  ref->flags = choice.flags();
  return {};
}

const DataRefSite* Session::current_site(std::uint32_t va) {
  DataRef* ref = ws_.data_refs.find(va);
  if (ref == nullptr || ref->sites.empty()) return nullptr;
  // next_site only counts up, and the cursor is brought back here. Any value past the end goes to
  // the first site: with three sites, a cursor of 3 or of 5 becomes 0. The pointer returned is
  // into the reference's own list.
  if (ref->cursor >= ref->sites.size()) ref->cursor = 0;
  return &ref->sites[ref->cursor];
}

void Session::next_site(std::uint32_t va) {
  if (DataRef* ref = ws_.data_refs.find(va)) ++ref->cursor;
}

void Session::log_ignored_without_relocation(std::uint32_t before) {
  // Logs the growth since `before` and stays silent when there is none: 4 before and 7 now logs 3.
  if (ws_.ignored_without_relocation > before) {
    log_format(log_, msg::kIgnoredWithoutRelocation,
               static_cast<unsigned>(ws_.ignored_without_relocation - before));
  }
}

Status Session::process() {
  // Noted before processing, to tell afterwards whether it brought in new references.
  const std::size_t n = ws_.data_refs.count_data_refs();
  const std::uint32_t ignored_before = ws_.ignored_without_relocation;
  // With nothing to process, the session returns here with its rows, its unsaved mark and the
  // observer untouched.
  if (!process_data_refs(ws_, log_)) {
    return failure(ErrorKind::NothingToProcess, msg::kNothingToProcess);
  }
  log_ignored_without_relocation(ignored_before);
  unsaved_ = true;
  log_.write(msg::kInsertingImportNames);
  insert_import_names(ws_, log_);
  size_first_guesses(ws_, log_);
  log_.write(msg::kPreparingDisassembly);
  rebuild_rows();
  observer_->listing_changed(1);
  // References are bound again only when their number changed, and after the rows they are bound
  // to were rebuilt. The observer is told in either case.
  if (ws_.data_refs.count_data_refs() != n) {
    log_.write(msg::kBindingNewDataReferences);
    bind_data_refs(ws_, rows_);
  }
  observer_->references_changed();
  log_.write(msg::kDone);
  return {};
}

Status Session::check(const CheckRequest& request, CheckReport& report) {
  // Cleared first, so a request refused below does not leave an earlier report in place.
  report = {};
  if (!ws_.loaded()) return log_failure(log_, ErrorKind::NoInput, msg::kOpenFileFirst);
  const std::optional<Position> start = ws_.va_to_position(request.start);
  if (!start || *start >= ws_.input.image_size) {
    return log_failure(log_, ErrorKind::Unmapped, string_format(msg::kCannotMap, request.start));
  }
  std::string error;
  // A false result means that the check could not run. What a completed check found is in
  // `report`, and the status is then success.
  if (!run_check(ws_, request, report, error)) {
    return log_failure(log_, ErrorKind::CheckFailed,
                       string_format(msg::kCheckCouldNotRun, error.c_str()));
  }
  write_check_report(request, report, log_);
  return {};
}

// Carries out a plan made from the reports: switch tables are extended first, then new code is
// traced, then reference choices are set, and processing runs last so that it sees all of these. A
// step that cannot be done is skipped, and `adopted` lists the ones that took effect.
Status Session::adopt(const std::vector<CheckReport>& reports, Adopted& adopted) {
  adopted = {};
  if (!ws_.loaded()) return log_failure(log_, ErrorKind::NoInput, msg::kOpenFileFirst);
  const AdoptionPlan plan = plan_adoption(ws_, reports);
  // An empty plan is a success: it is logged, `adopted` stays empty and the session is not marked
  // unsaved.
  if (plan.empty()) {
    log_.write(msg::kNothingToAdopt);
    return {};
  }
  for (const AdoptionPlan::Table& table : plan.tables) {
    const std::optional<Position> site = ws_.va_to_position(table.site);
    if (site && extend_jump_table(ws_, log_, *site, table.entries)) adopted.tables.push_back(table);
  }
  for (std::uint32_t va : plan.trace_from) {
    // An earlier trace of this adoption may have reached it already.
    const std::optional<Position> at = ws_.va_to_position(va);
    if (!at || ws_.disasm.is_traced(*at)) continue;
    log_format(log_, msg::kAdoptTracing, va);
    // Passes false so that the listing keeps its start line, however many places are traced here.
    if (trace_from(va, false)) adopted.traced.push_back(va);
  }
  for (const AdoptionPlan::Extent& extent : plan.choices) {
    // A processed reference is opened again for its new choice.
    if (DataRef* ref = ws_.data_refs.find(extent.reference)) ref->flags &= ~DataRefDone;
    // set_choice refuses a reference that is still marked done, hence the flag cleared just above.
    // An address that is no reference fails here and is left out of `adopted`.
    if (set_choice(extent.reference, DataChoice::from_flags(extent.flags))) {
      adopted.choices.push_back(extent);
    }
  }
  // Process as the first guesses have it until nothing new shows up.
  process_until_stable();
  unsaved_ = true;
  log_format(log_, msg::kAdopted, static_cast<unsigned>(adopted.traced.size()),
             static_cast<unsigned>(adopted.choices.size()));
  for (const AdoptionPlan::Extent& extent : adopted.choices) {
    const std::uint32_t count = data_ref_count(extent.flags);
    // Dword is tested before Word, and a choice with neither flag is logged as Byte.
    const char* kind = (extent.flags & DataRefDword) != 0  ? "Dword"
                       : (extent.flags & DataRefWord) != 0 ? "Word"
                                                           : "Byte";
    log_format(log_, msg::kAdoptedReference, extent.reference, kind, count, extent.bytes,
               extent.cut ? msg::kAdoptedCut : "");
  }
  return {};
}

// The write and save methods below do not ask this themselves; a caller has to do so first.
Status Session::source_ready() {
  if (!ws_.loaded()) return log_failure(log_, ErrorKind::NoInput, msg::kOpenBeforeSaving);
  if (ws_.disasm.line_count() == 0) {
    return log_failure(log_, ErrorKind::NothingTraced, msg::kNoDisassembly);
  }
  return {};
}

bool Session::is_project_file(std::string_view path) { return is_project_path(path); }

std::uint32_t text_columns(std::string_view text, std::uint32_t column) {
  // A tab moves on to the next multiple of 8, even from a column that is one already: 5 goes to 8,
  // and 8 goes to 16. Any other char counts as one column.
  for (char c : text) column = c == '\t' ? (column / 8 + 1) * 8 : column + 1;
  return column;
}

std::string Session::line_block(LineId line, std::string_view identifier, bool addresses,
                                std::string_view eol) const {
  std::string block;
  append_line_block(block, ws_, line, identifier, addresses, eol);
  return block;
}

std::uint32_t Session::listing_width(bool addresses) const {
  const std::uint32_t prefix = addresses ? static_cast<std::uint32_t>(kListingPrefixSize) : 0;
  // "LOC_<address>: ;Ref: " and up to four referrers of eight digits, ", " between them; the
  // continuation rows are narrower.
  constexpr std::uint32_t kLabelColumns = 20 + 8;
  std::uint32_t widest = 0;
  for (const RowMapEntry& entry : rows_.entries) {
    const DisasmLine& line = ws_.disasm.line(entry.line);
    if (line.ref_count != 0) {
      const std::uint32_t shown = std::min(line.ref_count, kReferrersPerRow);
      // The first referrer is within the 28 columns, and each further one adds 10 for its comma,
      // space and eight digits: four referrers need 28 + 30 = 58.
      widest = std::max(widest, kLabelColumns + 10 * (shown - 1));
    }
    const LineText text = ws_.disasm.text(entry.line);
    std::string_view row = text.view();
    if (!row.empty() && row.back() == '\n') row.remove_suffix(1);
    // Counting starts at the prefix's width, because tab stops depend on the column where the text
    // begins.
    widest = std::max(widest, text_columns(row, prefix));
  }
  return widest;
}

Session::Summary Session::summary() const {
  Summary s;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> table_jumps;
  // This call also fills table_jumps, which find_unresolved needs below, so it has to come first.
  s.untraced_targets = untraced_branch_targets(ws_, &table_jumps);
  s.unprocessed_refs = unprocessed_refs();
  for (const JumpTable& table : ws_.jump_tables.tables()) s.guessed_tables += table.bound_guessed;
  // The count from the last module written; zero when none was written since the last reset.
  s.instructions_as_bytes = module_as_bytes_;
  s.unresolved = find_unresolved(ws_, table_jumps);
  return s;
}

void Session::log_summary() {
  const Summary s = summary();
  log_format(log_, msg::kSummary, static_cast<unsigned>(s.untraced_targets.size()),
             static_cast<unsigned>(s.unprocessed_refs.size()),
             static_cast<unsigned>(s.guessed_tables),
             static_cast<unsigned>(s.instructions_as_bytes),
             static_cast<unsigned>(s.unresolved.unread_tables.size()),
             static_cast<unsigned>(s.unresolved.relocated_outside.size()),
             static_cast<unsigned>(s.unresolved.unplaced_refs.size()),
             static_cast<unsigned>(s.unresolved.cut_items.size()));
}

void Session::write_source(TextSink& sink) {
  write_assembly_text(ws_, sink, identifier_, log_);
  log_summary();
}

Status Session::save_source(const std::string& path) {
  // The summary is logged only for a source that was written.
  if (Status written = write_assembly(ws_, path, identifier_, log_); !written) return written;
  log_summary();
  return {};
}

void Session::write_module(TextSink& sink, const ModuleOptions& options) {
  // The count is stored before log_summary, which reads it back through summary().
  module_as_bytes_ = write_assembly_module(ws_, sink, identifier_, options).instructions_as_bytes;
  log_summary();
}

Status Session::save_module(const std::string& path, const ModuleOptions& options) {
  AtomicFile file;
  // When the open fails nothing is written, and the result rests on what commit returns.
  if (file.open(path)) {
    // Stored before the commit, so the count changes even when the commit then fails.
    module_as_bytes_ = write_assembly_module(ws_, file, identifier_, options).instructions_as_bytes;
  }
  if (Status written = file.commit(); !written) return written;
  log_summary();
  return {};
}

void Session::write_listing(TextSink& sink, bool addresses) {
  // The qualified name picks the free function; without it the call would look to this method.
  zentrik::write_listing(ws_, sink, identifier_, addresses);
}

Status Session::project_ready() {
  if (!ws_.loaded()) return log_failure(log_, ErrorKind::NoInput, msg::kNothingToSave);
  return {};
}

Status Session::save_project(const std::string& path, std::uint32_t top_row) {
  const ProjectInfo info{input_path_, identifier_, top_row};
  if (Status saved = zentrik::save_project(ws_, info, path, log_); !saved) return saved;
  // Cleared only after a successful save, so a failed one leaves the work marked as unsaved.
  unsaved_ = false;
  return {};
}

}  // namespace zentrik

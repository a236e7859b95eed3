// The options that shape a session, which `rip` and `check` share: the input, the start, the
// endpoints, the identifier, the data choices and the processing. cmd_rip.cpp declares and
// carries them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "session/session.h"

namespace CLI {
class App;
}

namespace zentrik::cli {

struct SessionOptions {
  std::string file;
  std::string start;
  std::string offset;
  std::vector<std::string> ends;
  std::string identifier;
  bool identifier_given = false;
  std::vector<std::string> choose;
  bool process = false;
  bool automatic = false;
  std::string project;
  std::string moved_input;
  bool raw = false;
  bool quiet = false;
  bool no_jump_tables = false;
};

/// Follows the listing's top row as the dialog's pane would show it, for the project file.
class TopRow final : public SessionObserver {
public:
  void listing_changed(std::optional<std::uint32_t> top_row) override { row = top_row.value_or(0); }
  std::uint32_t row = 0;
};

/// Declares the options on `sub` (FILE, --start, --offset, --end, --identifier, --choose,
/// --process, --auto, --save-project, --input, --raw, --no-jump-tables, -q).
void add_session_options(CLI::App& sub, SessionOptions& o);

/// The numbers of --start, --offset and --end are hex; reports the first that is not.
bool session_numbers_valid(const SessionOptions& o);

/// How shaping the session went.
enum class ShapeOutcome {
  Done,
  Failed,  ///< the file, the start, an endpoint or a choice was refused (reported)
  Usage,   ///< the options do not fit together (reported)
};

/// Opens o.file, sets the identifier and the endpoints, traces from the start (--start,
/// --offset, a PE's entry point; a project only when given one), makes the --choose choices and
/// processes as asked. `start` is where the trace started. A --choose that is not valid throws
/// CLI::ValidationError.
ShapeOutcome shape_session(Session& s, TopRow& top, const SessionOptions& o,
                           std::optional<std::uint32_t>& start);

}  // namespace zentrik::cli

// The engine without a front end: a session whose log is kept in a string, for the tests of what
// the engine does with real files.
#pragma once

#include <cstdint>
#include <string>

#include "base/log_sink.h"
#include "session/session.h"

namespace zentrik::testing {

struct Engine {
  StringLog log;
  Session session{log};

  /// Opens `path`; a file without PE header is loaded raw when `accept_raw`, a project's moved
  /// input is looked for at `moved_input`.
  Status open(const std::string& path, bool accept_raw = false, std::string moved_input = {}) {
    OpenOptions options;
    options.accept_raw = [accept_raw] { return accept_raw; };
    options.locate_input = [moved_input](const std::string&) { return moved_input; };
    return session.open(path, options);
  }
  Status trace(std::uint32_t address) { return session.trace_from_address(address); }
  const Workspace& ws() const { return session.workspace(); }
  /// Every log line since the last call.
  std::string take_log() {
    std::string text = log.text();
    log.clear();
    return text;
  }
};

}  // namespace zentrik::testing

/*
 * Formats the whole message first, so the sink gets it in one write.
 */
#include "base/log_sink.h"

#include "base/hex.h"

namespace zentrik {

void log_format(LogSink& log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = string_vformat(format, args);
  va_end(args);
  log.write(text);
}

}  // namespace zentrik

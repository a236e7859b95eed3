// Running out of memory in the middle of a command stops the command with a log line; the
// database stays usable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "output/asm_writer.h"
#include "support/dialog.h"
#include "support/fixtures.h"
#include "dialog/commands.h"
#include "dialog/control_ids.h"
#include "dialog/memory_port.h"
#include "dialog/message_log.h"

namespace {

/// When armed, the allocation after `countdown` more succeed fails. Only this test arms it.
long g_countdown = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (g_countdown == 0) {
    g_countdown = -1;
    throw std::bad_alloc();
  }
  if (g_countdown > 0) --g_countdown;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The nothrow form (std::stable_sort's temporary buffer) fails the same way and is freed by the
// operator delete above, so it must come from malloc too.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
// The news above take their memory from malloc; g++ does not see that once it inlines at -O1 and
// calls the frees below mismatches.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace zentrik {
namespace {

TEST(OutOfMemory, CommandsStopWithALogLineAndLeaveAUsableDatabase) {
  const std::string exe = testing::fixture_path("calls.exe");
  const auto main_address = testing::symbol_address("calls.exe", "main");
  ASSERT_TRUE(main_address);
  // Every allocation of the two commands fails once, in turn.
  long points = 0;
  long reported = 0;
  for (long fail_after = 0; fail_after < 100000; ++fail_after) {
    testing::Dialog dialog;
    ASSERT_TRUE(dialog.open(exe));
    dialog.port.set_text(IDC_VIRTUAL_ADDRESS, string_format("%X", *main_address));
    dialog.port.clear_log();
    MemoryPort& port = dialog.port;
    AppState& app = dialog.app;

    g_countdown = fail_after;
    dispatch_command(app, IDC_START_TRACE, 0);
    dispatch_command(app, IDC_PROCESS, 0);
    const bool failed = g_countdown == -1;
    g_countdown = -1;
    // A few allocations may fail quietly (a sort that asks for a buffer without throwing does
    // with less); the others stop the command with its line.
    if (failed) {
      ++points;
      reported += port.get_text(IDC_LOG).find("Out of memory: the command was stopped.\r\n") !=
                  std::string::npos;
    }
    // Whatever was made before the failure is whole: the source can be written and a further
    // trace and processing run complete.
    dispatch_command(app, IDC_START_TRACE, 0);
    dispatch_command(app, IDC_PROCESS, 0);
    StringSink sink;
    app.session.write_source(sink);
    EXPECT_NE(sink.text.find(".CODE"), std::string::npos);
    for (LineId id = 0; id < app.session.workspace().disasm.line_count(); ++id) {
      const LineText text = app.session.workspace().disasm.text(id);
      ASSERT_TRUE(app.session.workspace().disasm.line(id).length == 0 || (!text.empty() && text.view().back() == '\n'));
    }
    if (!failed) {
      EXPECT_GT(fail_after, 100) << "the commands should need more allocations than that";
      break;  // the commands got through: every earlier point has been tried
    }
  }
  EXPECT_GT(reported, points * 9 / 10) << reported << " of " << points;
}

}  // namespace
}  // namespace zentrik

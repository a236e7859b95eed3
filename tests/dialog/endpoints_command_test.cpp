// The endpoints as the dialog keeps them: the Endpoints list box holds them as text, and Start
// trace reads them back from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dialog/control_ids.h"
#include "support/dialog.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

TEST(DialogEndpoints, UnparsableEndpointItemStopsAtZeroAfterItsMessage) {
  testing::TempDir dir;
  testing::Dialog dialog;
  ASSERT_TRUE(dialog.open(dir.write("code.bin", {0x90, 0xC3}), true));
  dialog.port.clear_log();
  dialog.port.list_add(IDC_ENDPOINTS, "XYZ");
  dialog.port.set_text(IDC_FILE_OFFSET, "0");
  dialog.command(IDC_START_TRACE);
  EXPECT_EQ(dialog.ws().endpoints.addresses, std::vector<std::uint32_t>{0});
  EXPECT_EQ(dialog.log().rfind("'XYZ' is an invalid hexadecimal value.\r\n", 0), 0u)
      << dialog.log();
  EXPECT_EQ(dialog.ws().disasm.line_count(), 0u);  // the start is the endpoint 0

  dialog.port.list_reset(IDC_ENDPOINTS);
  dialog.command(IDC_START_TRACE);
  EXPECT_TRUE(dialog.ws().endpoints.addresses.empty());
  EXPECT_EQ(dialog.ws().disasm.line_count(), 2u);
}

}  // namespace
}  // namespace zentrik

// The dialog's Save to .asm command: its refusals before there is a source to write, and the
// chooser it shows.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "dialog/control_ids.h"
#include "support/dialog.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"

namespace zentrik {
namespace {

using testing::TempDir;

TEST(SaveAssemblyCommand, RefusalsAndTheFileChooser) {
  testing::Dialog d;
  d.command(IDC_SAVE_ASM);
  EXPECT_EQ(d.log(), "How about opening a file first?\r\n");

  TempDir dir;
  testing::PeBuilder pe;
  pe.sections.push_back({".text", 0x1000, 0, 0x60000020, {0xC3}});
  ASSERT_TRUE(d.open(dir.write("small.exe", pe.build())));
  d.port.clear_log();
  d.command(IDC_SAVE_ASM);
  EXPECT_EQ(d.log(), "No disassembly found, perform a trace first.\r\n");
  EXPECT_TRUE(d.port.save_dialogs.empty());

  d.trace_from(0x00401000);
  ASSERT_EQ(d.ws().disasm.line_count(), 1u);
  d.port.clear_log();
  d.command(IDC_SAVE_ASM);  // cancelled: nothing written, nothing said
  EXPECT_EQ(d.log(), "");
  ASSERT_EQ(d.port.save_dialogs.size(), 1u);
  const FileChooserOptions& spec = d.port.save_dialogs[0];
  EXPECT_EQ(spec.title, "Select a filename to save to:");
  EXPECT_EQ(spec.default_extension, "asm");
  EXPECT_TRUE(spec.confirm_overwrite);
  ASSERT_EQ(spec.filters.size(), 2u);
  EXPECT_EQ(spec.filters[0], (std::pair<std::string, std::string>{"Assembly-files", "*.ASM"}));
  EXPECT_EQ(spec.filters[1], (std::pair<std::string, std::string>{"All files", "*.*"}));
}

}  // namespace
}  // namespace zentrik

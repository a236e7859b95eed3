// The assembler source: the data part with every item kind, the code part with labels,
// referrers and the identifier, the log of a save, and saves that fail.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "output/asm_writer.h"
#include "support/golden.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"
#include "dialog/control_ids.h"
#include "dialog/memory_port.h"

namespace zentrik {
namespace {

using testing::add_line;
using testing::put_bytes;
using testing::put_text;
using testing::TempDir;

struct WriterFixture : ::testing::Test {
  MemoryPort port;
  AppState app{port};
  TempDir dir;

  void SetUp() override {
    testing::make_pe_image(app.ws);
    app.input_loaded = true;
    app.is_pe = true;
  }
  void data_ref(std::uint32_t va, std::uint32_t flags) {
    app.ws.data_refs.add_data_ref_site(va, 0x1000, flags);
  }
  std::string write() {
    const std::string path = dir.path("out.asm");
    EXPECT_TRUE(write_assembly(app, path));
    return TempDir::read(path);
  }
};

TEST_F(WriterFixture, CodePartWithLabelRowsAndTheIdentifier) {
  Workspace& ws = app.ws;
  add_line(ws, 0x1000, 1, "\tPUSH                EBP\n");
  add_line(ws, 0x1001, 2, "\tMOV                 EBP,ESP\n");
  add_line(ws, 0x1003, 1, "\tNOP                \n");
  add_line(ws, 0x1004, 1, "\tRETN                \n");
  ws.disasm.add_label_ref(0x1001, 0x1100, RefCall);  // one referrer
  for (Position r = 0x1200; r < 0x1204; ++r) ws.disasm.add_label_ref(0x1003, r, RefJump);  // four
  for (Position r = 0x1300; r < 0x1305; ++r) ws.disasm.add_label_ref(0x1004, r, RefCondJump);  // five
  ws.disasm.add_label_ref(0x1004, 0x1300, RefCondJump);  // made twice, listed twice
  ws.disasm.trace_start_line = 1;
  port.set_text(IDC_IDENTIFIER, "decrypt");
  testing::expect_golden("output/golden/code_part.asm", write());
  EXPECT_EQ(port.get_text(IDC_LOG),
            "Dumping database to file.\r\nNo datareferences will be dumped.\r\nWriting "
            "disassembly.\r\nDone.\r\n");
}

TEST_F(WriterFixture, DataPartWithEveryItemKind) {
  Workspace& ws = app.ws;
  put_text(ws, 0x2000, std::string("CD\nE\0", 5));
  put_text(ws, 0x2010, std::string("Hi\r\n\0", 5));
  put_text(ws, 0x2020, std::string("\nstarts with LF, it's quoted\0", 30));
  put_bytes(ws, 0x2040, {0});  // empty string
  for (std::uint8_t i = 0; i < 32; ++i) ws.input.image.data()[0x2100 + i] = i;
  put_text(ws, 0x2FFC, "tail");  // a string cut by the end of the image
  add_line(ws, 0x1000, 1, "\tRETN                \n");

  const std::uint32_t done = DataRefDone;
  data_ref(0x00402000, DataRefString | done);
  data_ref(0x00402010, DataRefString | done);
  data_ref(0x00402020, DataRefString | done);
  data_ref(0x00402040, DataRefString | done);
  data_ref(0x00402100, DataRefByte | DataRefArray | (16u << 16) | done);  // one full row
  data_ref(0x00402101, DataRefByte | DataRefArray | (17u << 16) | done);  // a second row of one
  data_ref(0x00402102, DataRefWord | DataRefArray | (9u << 16) | done);
  data_ref(0x00402104, DataRefDword | DataRefArray | (6u << 16) | done);
  data_ref(0x00402108, DataRefDword | done);                               // count 1
  data_ref(0x0040210C, DataRefByte | DataRefArray | done);                 // count 0
  data_ref(0x00402FFC, DataRefString | done);
  data_ref(0x00402FFE, DataRefDword | DataRefArray | (4u << 16) | done);   // no whole dword left
  data_ref(0x00402FF0, DataRefWord | DataRefArray | (100u << 16) | done);  // 8 words left
  data_ref(0x00402200, DataRefIgnore | done);
  data_ref(0x00401000, DataRefCode | done);
  data_ref(0x00402300, DataRefImport | done);
  data_ref(0x00402400, DataRefDword);              // not processed
  data_ref(0x00402500, DataRefArray | done);       // no dump kind
  testing::expect_golden("output/golden/data_part.asm", write());
  EXPECT_EQ(port.get_text(IDC_LOG),
            "No startpoint identifier specified.\r\nDumping database to file.\r\nWriting "
            "datareferences.\r\nUnhandled referencetype 000000C0.\r\nWriting "
            "disassembly.\r\nDone.\r\n");
}

TEST_F(WriterFixture, ReferencesWithoutProcessingGiveNoDataPart) {
  add_line(app.ws, 0x1000, 1, "\tRETN                \n");
  data_ref(0x00402000, DataRefDword);
  const std::string source = write();
  EXPECT_EQ(source, ".CODE\r\n\r\n\tRETN                \r\n");
  EXPECT_NE(port.get_text(IDC_LOG).find("Writing datareferences.\r\n"), std::string::npos);
}

TEST_F(WriterFixture, SavingTwiceGivesTheSameFile) {
  add_line(app.ws, 0x1000, 1, "\tRETN                \n");
  data_ref(0x00402000, DataRefDword | DataRefDone);
  EXPECT_EQ(write(), write());
}

TEST_F(WriterFixture, CommandRefusalsAndTheFileChooser) {
  app.input_loaded = false;
  save_assembly(app);
  app.input_loaded = true;
  save_assembly(app);
  EXPECT_EQ(port.get_text(IDC_LOG),
            "How about opening a file first?\r\nNo disassembly found, perform a trace first.\r\n");
  add_line(app.ws, 0x1000, 1, "\tRETN                \n");
  save_assembly(app);  // cancelled: nothing written, nothing said
  ASSERT_EQ(port.save_dialogs.size(), 1u);
  const FileDialogSpec& spec = port.save_dialogs[0];
  EXPECT_EQ(spec.title, "Select a filename to save to:");
  EXPECT_EQ(spec.default_extension, "ASM");
  EXPECT_TRUE(spec.confirm_overwrite);
  ASSERT_EQ(spec.filters.size(), 2u);
  EXPECT_EQ(spec.filters[0], (std::pair<std::string, std::string>{"Assembly-files", "*.ASM"}));
  EXPECT_EQ(spec.filters[1], (std::pair<std::string, std::string>{"All files", "*.*"}));
}

TEST_F(WriterFixture, AFailedSaveKeepsTheExistingFileAndSaysSo) {
  add_line(app.ws, 0x1000, 1, "\tRETN                \n");
  // No folder to create the file in.
  EXPECT_FALSE(write_assembly(app, dir.path("missing/out.asm")));
  EXPECT_EQ(port.get_text(IDC_LOG), "Couldn't open file for writing.\r\n");

  // A write that fails (the file-size limit stands in for a full disk): the existing file stays
  // as it was, and the log says why instead of "Done.".
  port.clear_log();
  const std::string target = dir.write_text("kept.asm", "old contents");
  for (int i = 0; i < 2000; ++i) add_line(app.ws, 0x1001 + i, 1, "\tNOP                \n");
  struct rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 1000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const bool written = write_assembly(app, target);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(written);
  EXPECT_EQ(TempDir::read(target), "old contents");
  const std::string log = port.get_text(IDC_LOG);
  EXPECT_NE(log.find("Couldn't write file: write failed: File too large.\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Done."), std::string::npos);
}

TEST(AtomicFile, ReplacesOnlyWhenCommittedAndKeepsTheMode) {
  TempDir dir;
  const std::string target = dir.write_text("x.asm", "old");
  ::chmod(target.c_str(), 0640);
  {
    AtomicFile file;
    ASSERT_TRUE(file.open(target));
    file.write("new");
    // Not committed: the old file stays and no temporary file is left.
  }
  EXPECT_EQ(TempDir::read(target), "old");
  AtomicFile file;
  ASSERT_TRUE(file.open(target));
  file.write("new");
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(TempDir::read(target), "new");
  struct stat info;
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  std::size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(target).parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace zentrik

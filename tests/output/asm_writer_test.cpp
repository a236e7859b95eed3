// The assembler source: the data part with every item kind, the code part with labels,
// referrers and the identifier, the log of a save, and saves that fail.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "base/log_sink.h"
#include "output/asm_writer.h"
#include "output/listing_writer.h"
#include "listing/row_layout.h"
#include "support/golden.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace zentrik {
namespace {

using testing::add_line;
using testing::put_bytes;
using testing::put_text;
using testing::TempDir;

struct WriterFixture : ::testing::Test {
  Workspace ws;
  StringLog log;
  std::string identifier;
  TempDir dir;

  void SetUp() override { testing::make_pe_image(ws); }
  void data_ref(std::uint32_t va, std::uint32_t flags) {
    ws.data_refs.add_data_ref_site(va, 0x1000, flags);
  }
  Status write_to(const std::string& path) {
    return write_assembly(ws, path, identifier, log);
  }
  std::string write() {
    const std::string path = dir.path("out.asm");
    EXPECT_TRUE(write_to(path));
    return TempDir::read(path);
  }
};

TEST_F(WriterFixture, CodePartWithLabelRowsAndTheIdentifier) {
  add_line(ws, 0x1000, 1, "\tPUSH                EBP\n");
  add_line(ws, 0x1001, 2, "\tMOV                 EBP,ESP\n");
  add_line(ws, 0x1003, 1, "\tNOP                \n");
  add_line(ws, 0x1004, 1, "\tRETN                \n");
  ws.disasm.add_label_ref(0x1001, 0x1100, RefCall);  // one referrer
  for (Position r = 0x1200; r < 0x1204; ++r) ws.disasm.add_label_ref(0x1003, r, RefJump);  // four
  for (Position r = 0x1300; r < 0x1305; ++r) ws.disasm.add_label_ref(0x1004, r, RefCondJump);  // five
  ws.disasm.add_label_ref(0x1004, 0x1300, RefCondJump);  // made twice, listed twice
  ws.disasm.trace_start_line = 1;
  identifier = "decrypt";
  testing::expect_golden("output/golden/code_part.asm", write());
  EXPECT_EQ(log.text(),
            "Dumping database to file.\nNo datareferences will be dumped.\nWriting "
            "disassembly.\nDone.\n");
  // Into memory: the same text, and the log without the file's "Done.".
  log.clear();
  StringSink sink;
  write_assembly_text(ws, sink, identifier, log);
  EXPECT_EQ(sink.text, TempDir::read(dir.path("out.asm")));
  EXPECT_EQ(log.text(),
            "Dumping database to file.\nNo datareferences will be dumped.\nWriting "
            "disassembly.\n");
}

// Every view lays a line's block out with append_line_block: the parts it reports must be where
// the rows are, and the rows as many as the row map counts for the line.
TEST_F(WriterFixture, LineBlocksReportTheirPartsAndTheRowMapsCount) {
  add_line(ws, 0x1000, 1, "\tPUSH                EBP\n");
  add_line(ws, 0x1001, 2, "\tMOV                 EBP,ESP\n");
  add_line(ws, 0x1003, 1, "\tRETN                \n");
  ws.disasm.add_label_ref(0x1001, 0x1100, RefCall);
  for (Position r = 0x1300; r < 0x1309; ++r) ws.disasm.add_label_ref(0x1003, r, RefJump);  // 3 rows
  ws.disasm.trace_start_line = 0;
  const RowMap map = build_row_map(ws, true);
  for (const bool addresses : {false, true}) {
    for (const std::string_view eol : {std::string_view("\n"), std::string_view("\r\n")}) {
      ws.disasm.for_each_line([&](LineId line) {
        std::string out = "before";
        const LineBlockRows parts = append_line_block(out, ws, line, "decrypt", addresses, eol);
        SCOPED_TRACE(out);
        EXPECT_EQ(parts.begin, 6u);
        EXPECT_EQ(parts.end, out.size());
        EXPECT_EQ(parts.rows, map.entry_for(line)->end_row - map.entry_for(line)->first_row);
        std::uint32_t eols = 0;
        for (std::size_t at = out.find(eol, parts.begin); at != std::string::npos;
             at = out.find(eol, at + eol.size())) {
          ++eols;
        }
        EXPECT_EQ(eols, parts.rows);
        EXPECT_EQ(parts.has_identifier(), line == 0);
        if (parts.has_identifier()) {
          EXPECT_EQ(out.substr(parts.begin, parts.labels - parts.begin), "decrypt:" + std::string(eol));
        }
        EXPECT_EQ(parts.has_labels(), line != 0);
        if (parts.has_labels()) {
          EXPECT_EQ(out.compare(parts.labels, 4, "LOC_"), 0);
        }
        const std::string_view row = std::string_view(out).substr(parts.instruction);
        char va[16];
        std::snprintf(va, sizeof va, "%08X", ws.position_to_va(ws.disasm.line(line).address));
        EXPECT_EQ(row.substr(0, addresses ? 8 : 1), addresses ? std::string_view(va) : "\t");
        EXPECT_TRUE(row.ends_with(eol));
        EXPECT_EQ(row.find(eol), row.size() - eol.size());
      });
    }
  }
}

TEST_F(WriterFixture, DataPartWithEveryItemKind) {
  put_text(ws, 0x2000, std::string("CD\nE\0", 5));
  put_text(ws, 0x2010, std::string("Hi\r\n\0", 5));
  put_text(ws, 0x2020, std::string("\nstarts with LF, it's quoted\0", 30));
  put_bytes(ws, 0x2040, {0});  // empty string
  for (std::uint32_t i = 0; i < 0x100; ++i) {
    ws.input.image.data()[0x2100 + i] = static_cast<std::uint8_t>(i);
  }
  put_text(ws, 0x2FFC, "tail");  // a string cut by the end of the image
  add_line(ws, 0x1000, 1, "\tRETN                \n");

  const std::uint32_t done = DataRefDone;
  data_ref(0x00402000, DataRefString | done);
  data_ref(0x00402010, DataRefString | done);
  data_ref(0x00402020, DataRefString | done);
  data_ref(0x00402040, DataRefString | done);
  data_ref(0x00402100, DataRefByte | DataRefArray | (16u << 16) | done);  // one full row
  data_ref(0x00402120, DataRefByte | DataRefArray | (17u << 16) | done);  // a second row of one
  data_ref(0x00402140, DataRefWord | DataRefArray | (9u << 16) | done);
  data_ref(0x00402160, DataRefDword | DataRefArray | (6u << 16) | done);
  data_ref(0x00402180, DataRefDword | done);                               // count 1
  data_ref(0x00402190, DataRefByte | DataRefArray | done);                 // count 0
  // Overlapping items: a structure's fields inside its table, a word table inside bytes.
  data_ref(0x004021C0, DataRefDword | DataRefArray | (4u << 16) | done);
  data_ref(0x004021C4, DataRefDword | DataRefArray | (3u << 16) | done);
  data_ref(0x004021E0, DataRefByte | DataRefArray | (8u << 16) | done);
  data_ref(0x004021E3, DataRefWord | DataRefArray | (2u << 16) | done);
  data_ref(0x00402FFC, DataRefString | done);
  data_ref(0x00402FFE, DataRefDword | DataRefArray | (4u << 16) | done);   // no whole dword left
  data_ref(0x00402FF0, DataRefWord | DataRefArray | (100u << 16) | done);  // 8 words left
  data_ref(0x00402200, DataRefIgnore | done);
  data_ref(0x00401000, DataRefCode | done);
  data_ref(0x00402300, DataRefImport | done);
  data_ref(0x00402400, DataRefDword);              // not processed
  data_ref(0x00402500, DataRefArray | done);       // no dump kind
  // Items that overlap are written once: each item's label stands where its bytes begin, and
  // the bytes after it are written as that item's kind until it ends.
  testing::expect_golden("output/golden/data_part.asm", write());
  EXPECT_EQ(log.text(),
            "No startpoint identifier specified.\nDumping database to file.\nWriting "
            "datareferences.\nUnhandled referencetype 000000C0.\n"
            "The data item at 00402FFC reaches past the end of its section; it is cut there.\n"
            "The data item at 00402FFE reaches past the end of its section; it is cut there.\n"
            "The data item at 00402FF0 reaches past the end of its section; it is cut there.\n"
            "Writing disassembly.\nDone.\n");
}

TEST_F(WriterFixture, ReferencesWithoutProcessingGiveNoDataPart) {
  add_line(ws, 0x1000, 1, "\tRETN                \n");
  data_ref(0x00402000, DataRefDword);
  const std::string source = write();
  EXPECT_EQ(source, ".CODE\r\n\r\n\tRETN                \r\n");
  EXPECT_NE(log.text().find("Writing datareferences.\n"), std::string::npos);
}

TEST_F(WriterFixture, SavingTwiceGivesTheSameFile) {
  add_line(ws, 0x1000, 1, "\tRETN                \n");
  data_ref(0x00402000, DataRefDword | DataRefDone);
  EXPECT_EQ(write(), write());
}

TEST_F(WriterFixture, AFailedSaveKeepsTheExistingFileAndSaysSo) {
  add_line(ws, 0x1000, 1, "\tRETN                \n");
  // No folder to create the file in.
  const Status no_folder = write_to(dir.path("missing/out.asm"));
  EXPECT_EQ(no_folder.kind, ErrorKind::WriteFailed);
  EXPECT_EQ(no_folder.message, "cannot create a file there: No such file or directory");
  // The message names the file and the system's reason.
  EXPECT_EQ(log.text(), "Couldn't open " + dir.path("missing/out.asm") +
                            " for writing: cannot create a file there: No such file or directory.\n");

  // A write that fails (the file-size limit stands in for a full disk): the existing file stays
  // as it was, and the log says why instead of "Done.".
  log.clear();
  const std::string target = dir.write_text("kept.asm", "old contents");
  for (int i = 0; i < 2000; ++i) add_line(ws, 0x1001 + i, 1, "\tNOP                \n");
  struct rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 1000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const Status written = write_to(target);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(written.kind, ErrorKind::WriteFailed);
  EXPECT_EQ(written.message, "write failed: File too large");
  EXPECT_EQ(TempDir::read(target), "old contents");
  EXPECT_NE(log.text().find("Couldn't write " + target + ": write failed: File too large.\n"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("Done."), std::string::npos);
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

// DOS text files: the read rules, the end a read found, buffered writing
// with CR LF, append's end-of-file cut, and the packet's exclusive create.
#include "pc/dos/dos_text_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/dos/drive_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace dos = pc::dos;

using DosTextFileTest = qs_test::DriveTest;
using Lines = std::vector<std::string>;

TEST_F(DosTextFileTest, TextReadRules) {
  struct Case {
    const char* what;
    std::string contents;
    Lines lines;
  };
  const std::string long_line(300, 'x');
  // Puts the CR as the last byte of the first 4096-byte read, its LF in the next.
  const std::string boundary_line(4095, 'q');
  // The same at the end of a whole buffer, and a Ctrl-Z as its first byte.
  const std::string buffer_line(dos::TextFile::kBufferSize - 1, 'b');
  const std::vector<Case> cases = {
      {"CR", "one\rtwo\r", {"one", "two"}},
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"lone LF is a character", "one\ntwo\r\n", {"one\ntwo"}},
      {"LF CR", "one\n\rtwo", {"one\n", "two"}},
      {"Ctrl-Z ends the text", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}},
      {"Ctrl-Z after a line end", "one\r\n\x1A\r\nmore", {"one"}},
      {"Ctrl-Z first", "\x1Aone\r\n", {}},
      {"255-character cut", long_line + "\r\nnext", {std::string(255, 'x'), "next"}},
      {"no final line end", "one\r\nlast", {"one", "last"}},
      {"empty file", "", {}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"line end across a buffer", boundary_line + "\r\nz", {std::string(255, 'q'), "z"}},
      {"line end across the buffer", buffer_line + "\r\nz", {std::string(255, 'b'), "z"}},
      {"Ctrl-Z after the buffer", buffer_line + "b\x1A\r\nz", {std::string(255, 'b')}},
  };
  for (const Case& c : cases) {
    Put("T.TXT", c.contents);
    EXPECT_EQ(ReadAllLines("C:\\t.txt"), c.lines) << c.what;
  }
}

TEST_F(DosTextFileTest, ReadingPastTheEndGivesEmptyLinesWithoutError) {
  Put("T.TXT", "only\r\n");
  dos::TextFile file;
  ASSERT_EQ(dos::ResetText(file, "C:\\T.TXT"), 0);
  pc::Text255 line;
  ASSERT_EQ(dos::ReadLn(file, line), 0);
  EXPECT_EQ(line, "only");
  EXPECT_TRUE(dos::TextEof(file));
  line = "stale";
  EXPECT_EQ(dos::ReadLn(file, line), 0);
  EXPECT_EQ(line, "");
  EXPECT_TRUE(dos::TextEof(file));
}

// A regular file's end is where a read first came back short: text another
// program appends after that belongs to the next open.
TEST_F(DosTextFileTest, TheEndAReadFoundHoldsForThatOpen) {
  Put("GROW.TXT", "one\r\n");
  dos::TextFile file;
  ASSERT_EQ(dos::ResetText(file, "C:\\GROW.TXT"), 0);
  pc::Text255 line;
  ASSERT_EQ(dos::ReadLn(file, line), 0);
  EXPECT_EQ(line, "one");
  std::ofstream(root_ + "/GROW.TXT", std::ios::binary | std::ios::app) << "two\r\n";
  EXPECT_TRUE(dos::TextEof(file));
  ASSERT_EQ(dos::CloseText(file), 0);
  EXPECT_EQ(ReadAllLines("C:\\GROW.TXT"), (Lines{"one", "two"}));
}

// What is not a regular file is refused at once by every open: a FIFO
// without a writer would hold the open for good, /dev/zero would be read
// for ever.

TEST_F(DosTextFileTest, LinesAreWrittenWithCrLfThroughABuffer) {
  dos::TextFile file;
  ASSERT_EQ(dos::RewriteText(file, "C:\\OUT.TXT"), 0);
  ASSERT_EQ(dos::WriteLn(file, "first"), 0);
  ASSERT_EQ(dos::Write(file, "sec"), 0);
  ASSERT_EQ(dos::WriteLn(file, "ond"), 0);
  EXPECT_EQ(Get("OUT.TXT"), "") << "a line reached the file before the buffer filled";
  EXPECT_EQ(dos::TextBytesWritten(file), 15) << "the bytes written count the buffer's";
  ASSERT_EQ(dos::Flush(file), 0);
  EXPECT_EQ(Get("OUT.TXT"), "first\r\nsecond\r\n");
  EXPECT_EQ(dos::TextBytesWritten(file), 15);
  const std::string big(10000, 'b');
  ASSERT_EQ(dos::WriteLn(file, big), 0);
  EXPECT_EQ(dos::TextBytesWritten(file), 15 + 10002);
  ASSERT_EQ(dos::CloseText(file), 0);
  EXPECT_EQ(dos::TextBytesWritten(file), 0) << "a closed file has written nothing";
  EXPECT_EQ(Get("OUT.TXT"), "first\r\nsecond\r\n" + big + "\r\n");
}

TEST_F(DosTextFileTest, AppendCutsAtACtrlZInTheLastRecordOnly) {
  struct Case {
    const char* what;
    std::string contents;
    std::string after;
  };
  const std::string head(200, 'h');
  const std::vector<Case> cases = {
      {"no mark", "old\r\n", "old\r\nnew\r\n"},
      {"mark at the end", "old\r\n\x1A", "old\r\nnew\r\n"},
      {"first mark of the tail",
       head + "ab\x1A"
              "cd\x1A",
       head + "abnew\r\n"},
      {"mark 127 bytes from the end", "x\x1A" + std::string(126, 'y'), "xnew\r\n"},
      {"mark earlier than the last 128 bytes", "x\x1A" + std::string(128, 'y'),
       "x\x1A" + std::string(128, 'y') + "new\r\n"},
      {"empty file", "", "new\r\n"},
  };
  for (const Case& c : cases) {
    Put("CAP.TXT", c.contents);
    dos::TextFile file;
    ASSERT_EQ(dos::AppendText(file, "c:\\cap.txt"), 0) << c.what;
    ASSERT_EQ(dos::WriteLn(file, "new"), 0);
    ASSERT_EQ(dos::CloseText(file), 0);
    EXPECT_EQ(Get("CAP.TXT"), c.after) << c.what;
  }
  dos::TextFile file;
  EXPECT_EQ(dos::AppendText(file, "C:\\NOSUCH.TXT"), dos::kFileNotFound);
}

TEST_F(DosTextFileTest, AnExclusiveFileIsItsHoldersAloneUntilClosed) {
  dos::TextFile packet;
  ASSERT_EQ(dos::RewriteTextExclusive(packet, "C:\\P.MSG"), 0);
  ASSERT_EQ(dos::WriteLn(packet, "mine"), 0);
  ASSERT_EQ(dos::Flush(packet), 0);
  // Another handle of the same file opened and closed does not let go of it.
  EXPECT_EQ(ReadAllLines("C:\\p.msg"), (Lines{"mine"}));
  dos::TextFile other;
  EXPECT_EQ(dos::RewriteTextExclusive(other, "C:\\p.msg"), dos::kSharingViolation);
  EXPECT_EQ(Get("P.MSG"), "mine\r\n");
  ASSERT_EQ(dos::CloseText(packet), 0);

  // Left by a holder that has ended, with a mode of its own: replaced by a
  // new, empty file for the new holder alone.
  chmod((root_ + "/P.MSG").c_str(), 0644);
  ASSERT_EQ(dos::RewriteTextExclusive(other, "C:\\p.msg"), 0);
  struct stat after {};
  ASSERT_EQ(stat((root_ + "/P.MSG").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(Get("P.MSG"), "");
  ASSERT_EQ(dos::CloseText(other), 0);

  // A link or a FIFO in its place is refused, and stays.
  fs::remove(root_ + "/P.MSG");
  Put("VICTIM.TXT", "victim");
  fs::create_symlink(root_ + "/VICTIM.TXT", root_ + "/P.MSG");
  EXPECT_EQ(dos::RewriteTextExclusive(other, "C:\\P.MSG"), dos::kAccessDenied);
  EXPECT_EQ(Get("VICTIM.TXT"), "victim");
  EXPECT_TRUE(fs::is_symlink(root_ + "/P.MSG"));
}

}  // namespace

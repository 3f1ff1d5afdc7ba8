// DOS files: the text read rules, buffered writing, append's end-of-file cut,
// record files, and the error numbers each operation reports.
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

#include "machine_fixture.h"
#include "pc/dos.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace dos = pc::dos;

// Runs the text and record file calls on real files in a temporary directory mapped as drive C,
// checking both the DOS error returned and the bytes left on the host. Put and Get go around the
// library, so Get sees buffered text only once it has been flushed or closed. ReadAllLines takes a
// text file through open, reading to its end and close. TearDown closes what is still open before
// it removes the directory, so a test that stops at a failed assertion leaves no handle to the
// next one.
class DosFileTest : public qs_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    root_ = qs_test::MakeTempDir("qs_dos_files");
    ASSERT_FALSE(root_.empty());
    setenv("QUICKSIFT_DRIVE_C", root_.c_str(), 1);
  }
  void TearDown() override {
    dos::CloseAllFiles();
    unsetenv("QUICKSIFT_DRIVE_C");
    // Taking the error in a variable keeps a failed removal from throwing out of TearDown before
    // the base class has cleaned up.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    MachineTest::TearDown();
  }
  void Put(const std::string& name, const std::string& contents) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so
    // the contents are in the file before the next DOS call. A file already there is replaced.
    std::ofstream(root_ + "/" + name, std::ios::binary) << contents;
  }
  std::string Get(const std::string& name) {
    std::ifstream in(root_ + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::string> ReadAllLines(const std::string& dos_name) {
    dos::TextFile file;
    std::vector<std::string> lines;
    // ASSERT_ macros need a function returning void, so failures here are recorded with EXPECT_
    // and the function goes on. After a failed open TextEof is true and the loop is skipped.
    EXPECT_EQ(dos::ResetText(file, dos_name), 0);
    pc::Text255 line;
    while (!dos::TextEof(file)) {
      EXPECT_EQ(dos::ReadLn(file, line), 0);
      lines.push_back(line.str());
      if (lines.size() > 100) break;  // a reader that never ends
    }
    EXPECT_EQ(dos::CloseText(file), 0);
    return lines;
  }

  std::string root_;
};

using Lines = std::vector<std::string>;

TEST_F(DosFileTest, TextReadRules) {
  struct Case {
    const char* what;
    std::string contents;
    Lines lines;
  };
  // Longer than the 255 characters a Text255 holds: the 45 left over are dropped along with the
  // line end, and the following line starts at "next".
  const std::string long_line(300, 'x');
  // Puts the CR as the last byte of the first 4096-byte read, its LF in the next.
  const std::string boundary_line(4095, 'q');
  // The same at the end of a whole buffer, and a Ctrl-Z as its first byte.
  const std::string buffer_line(dos::TextFile::kBufferSize - 1, 'b');
  // A CR ends a line and takes an LF directly after it along; an LF elsewhere is an ordinary
  // character. So "one\n\rtwo" gives "one\n" and "two". Ctrl-Z ends the text wherever it stands:
  // characters before it on the same line still form a last line, as "tw" does, but right after a
  // line end it adds no empty line.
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
    // The file is stored as T.TXT and opened as t.txt, so each case also relies on names being
    // found whatever their case.
    EXPECT_EQ(ReadAllLines("C:\\t.txt"), c.lines) << c.what;
  }
}

TEST_F(DosFileTest, ReadingPastTheEndGivesEmptyLinesWithoutError) {
  Put("T.TXT", "only\r\n");
  dos::TextFile file;
  ASSERT_EQ(dos::ResetText(file, "C:\\T.TXT"), 0);
  pc::Text255 line;
  ASSERT_EQ(dos::ReadLn(file, line), 0);
  EXPECT_EQ(line, "only");
  EXPECT_TRUE(dos::TextEof(file));
  // A value left from before shows that reading past the end really empties the variable instead
  // of leaving it alone.
  line = "stale";
  EXPECT_EQ(dos::ReadLn(file, line), 0);
  EXPECT_EQ(line, "");
  EXPECT_TRUE(dos::TextEof(file));
}

// A regular file's end is where a read first came back short: text another
// program appends after that belongs to the next open.
TEST_F(DosFileTest, TheEndAReadFoundHoldsForThatOpen) {
  Put("GROW.TXT", "one\r\n");
  dos::TextFile file;
  ASSERT_EQ(dos::ResetText(file, "C:\\GROW.TXT"), 0);
  pc::Text255 line;
  ASSERT_EQ(dos::ReadLn(file, line), 0);
  EXPECT_EQ(line, "one");
  // The first read found five bytes, fewer than it asked for, so the end is already settled when
  // these five more arrive. Just the second open below sees them.
  std::ofstream(root_ + "/GROW.TXT", std::ios::binary | std::ios::app) << "two\r\n";
  EXPECT_TRUE(dos::TextEof(file));
  ASSERT_EQ(dos::CloseText(file), 0);
  EXPECT_EQ(ReadAllLines("C:\\GROW.TXT"), (Lines{"one", "two"}));
}

// What is not a regular file is refused at once by every open: a FIFO
// without a writer would hold the open for good, /dev/zero would be read
// for ever.
TEST_F(DosFileTest, OnlyRegularFilesAreOpened) {
  ASSERT_EQ(mkfifo((root_ + "/PIPE.TXT").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root_ + "/ZERO.TXT");
  for (const char* name : {"C:\\PIPE.TXT", "C:\\ZERO.TXT", "/dev/zero", "/dev/null"}) {
    SCOPED_TRACE(name);
    dos::TextFile text;
    dos::RecordFile record;
    EXPECT_EQ(dos::ResetText(text, name), dos::kAccessDenied);
    // A FIFO behaves differently on the host in each mode: opening it to read waits for a writer,
    // opening it to write waits for a reader, and on Linux read-write does not wait. The refusal
    // therefore has to be checked for all three.
    for (dos::OpenMode mode :
         {dos::OpenMode::kRead, dos::OpenMode::kWrite, dos::OpenMode::kReadWrite}) {
      EXPECT_EQ(dos::ResetRecordFile(record, name, 4, mode), dos::kAccessDenied);
    }
    EXPECT_EQ(dos::UpdateRecordFile(record, name, 4), dos::kAccessDenied);
    EXPECT_EQ(dos::AppendText(text, name), dos::kAccessDenied);
    EXPECT_EQ(dos::RewriteText(text, name), dos::kAccessDenied);
    EXPECT_EQ(dos::RewriteRecordFile(record, name, 4), dos::kAccessDenied);
    // Creating a new file fails because the name is taken, whatever kind of thing holds it, hence
    // a different error from the calls above.
    EXPECT_EQ(dos::CreateNewRecordFile(record, name, 4), dos::kFileExists);
  }
  // The refused calls must also leave the entries themselves in place, not swap them for new
  // regular files.
  EXPECT_TRUE(fs::is_fifo(root_ + "/PIPE.TXT"));
  EXPECT_TRUE(fs::is_symlink(root_ + "/ZERO.TXT"));
}

// Creating, emptying, appending to or rewriting a file in place never writes
// what a link as the name's last part points to. Reading through a link is
// how a board shares one file between nodes, and goes on working.
TEST_F(DosFileTest, NothingIsCreatedOrWrittenThroughALink) {
  Put("VICTIM.TXT", "victim\r\n");
  fs::create_symlink(root_ + "/VICTIM.TXT", root_ + "/LINK.TXT");
  fs::create_symlink(root_ + "/NEW.TXT", root_ + "/DANGLING.TXT");
  for (const char* name : {"C:\\LINK.TXT", "C:\\link.txt", "C:\\DANGLING.TXT"}) {
    SCOPED_TRACE(name);
    dos::TextFile text;
    dos::RecordFile record;
    EXPECT_EQ(dos::RewriteText(text, name), dos::kAccessDenied);
    EXPECT_EQ(dos::RewriteRecordFile(record, name, 4), dos::kAccessDenied);
    EXPECT_EQ(dos::CreateNewRecordFile(record, name, 4), dos::kFileExists);
    // The dangling link leads to no file that could be appended to or updated, so these two calls
    // are tried on the link with a target.
    if (std::string(name) != "C:\\DANGLING.TXT") {
      EXPECT_EQ(dos::AppendText(text, name), dos::kAccessDenied);
      EXPECT_EQ(dos::UpdateRecordFile(record, name, 4), dos::kAccessDenied);
    }
  }
  EXPECT_EQ(Get("VICTIM.TXT"), "victim\r\n");
  // NEW.TXT is the target of the dangling link; it would exist now if a create had followed the
  // link.
  EXPECT_FALSE(fs::exists(root_ + "/NEW.TXT"));
  EXPECT_TRUE(fs::is_symlink(root_ + "/LINK.TXT"));

  EXPECT_EQ(ReadAllLines("C:\\LINK.TXT"), (Lines{"victim"}));
  dos::RecordFile record;
  ASSERT_EQ(dos::ResetRecordFile(record, "C:\\LINK.TXT", 4), 0);
  char bytes[4] = {};
  EXPECT_EQ(dos::ReadRecord(record, bytes), 0);
  EXPECT_EQ(std::string(bytes, 4), "vict");
  EXPECT_EQ(dos::CloseRecordFile(record), 0);
}

TEST_F(DosFileTest, AFileIsCreatedForItsOwnerAloneAndCreateNewTakesNoFileThatIsThere) {
  // With the mask cleared, the mode found below is the one the library asked for. Under a mask
  // such as 077 even a request for 0666 would end as 0600 and the check would prove nothing.
  mode_t saved_umask = umask(0);
  dos::TextFile text;
  dos::RecordFile record;
  ASSERT_EQ(dos::RewriteText(text, "C:\\A.TXT"), 0);
  ASSERT_EQ(dos::CloseText(text), 0);
  ASSERT_EQ(dos::RewriteRecordFile(record, "C:\\B.DAT", 4), 0);
  ASSERT_EQ(dos::CloseRecordFile(record), 0);
  ASSERT_EQ(dos::CreateNewRecordFile(record, "C:\\C.DAT", 4), 0);
  ASSERT_EQ(dos::WriteRecord(record, "cccc"), 0);
  ASSERT_EQ(dos::CloseRecordFile(record), 0);
  umask(saved_umask);
  for (const char* name : {"A.TXT", "B.DAT", "C.DAT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fs::status(root_ + "/" + name).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }
  // The lower-case name must be matched to the stored C.DAT, or a second file would be created
  // beside it. The contents checked next show that the refusal did not empty the file.
  EXPECT_EQ(dos::CreateNewRecordFile(record, "C:\\c.dat", 4), dos::kFileExists);
  EXPECT_EQ(Get("C.DAT"), "cccc");
}

TEST_F(DosFileTest, LinesAreWrittenWithCrLfThroughABuffer) {
  dos::TextFile file;
  ASSERT_EQ(dos::RewriteText(file, "C:\\OUT.TXT"), 0);
  ASSERT_EQ(dos::WriteLn(file, "first"), 0);
  ASSERT_EQ(dos::Write(file, "sec"), 0);
  ASSERT_EQ(dos::WriteLn(file, "ond"), 0);
  // The 15 bytes written so far are still in the buffer. Write adds no line end, so "sec" and
  // "ond" come out as one line once flushed.
  EXPECT_EQ(Get("OUT.TXT"), "") << "a line reached the file before the buffer filled";
  ASSERT_EQ(dos::Flush(file), 0);
  EXPECT_EQ(Get("OUT.TXT"), "first\r\nsecond\r\n");
  // The 255-character limit belongs to reading into a Text255; a longer line is written whole.
  const std::string big(10000, 'b');
  ASSERT_EQ(dos::WriteLn(file, big), 0);
  ASSERT_EQ(dos::CloseText(file), 0);
  EXPECT_EQ(Get("OUT.TXT"), "first\r\nsecond\r\n" + big + "\r\n");
}

TEST_F(DosFileTest, AppendCutsAtACtrlZInTheLastRecordOnly) {
  struct Case {
    const char* what;
    std::string contents;
    std::string after;
  };
  const std::string head(200, 'h');
  // The search for a mark covers the last 128 bytes. With 126 y's the file is 128 bytes long and
  // the mark at offset 1 is inside, so the file is cut to "x". With 128 y's it is 130 bytes long,
  // the tail starts at offset 2 and the mark stays. Where the tail holds two marks, the cut is at
  // the first, dropping "cd" as well. That literal is split because \x1Acd would be read as one
  // hex escape.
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
  // Append does not create a missing file, unlike RewriteText.
  EXPECT_EQ(dos::AppendText(file, "C:\\NOSUCH.TXT"), dos::kFileNotFound);
}

TEST_F(DosFileTest, RecordFilesWorkInWholeRecords) {
  dos::RecordFile file;
  ASSERT_EQ(dos::RewriteRecordFile(file, "C:\\USERS.CNF", 4), 0);
  ASSERT_EQ(dos::WriteRecord(file, "aaaa"), 0);
  ASSERT_EQ(dos::WriteRecord(file, "bbbb"), 0);
  ASSERT_EQ(dos::WriteRecord(file, "cccc"), 0);
  ASSERT_EQ(dos::CloseRecordFile(file), 0);
  // Get is evaluated before Put opens and empties the file, so the 12 bytes are kept and the file
  // becomes 14 bytes long.
  Put("USERS.CNF", Get("USERS.CNF") + "dd");  // a partial last record

  ASSERT_EQ(dos::ResetRecordFile(file, "C:\\Users.Cnf", 4, dos::OpenMode::kReadWrite,
                                 dos::ShareMode::kDenyNone),
            0);
  EXPECT_EQ(file.share, dos::ShareMode::kDenyNone);
  int32_t count = -1;
  ASSERT_EQ(dos::RecordCount(file, count), 0);
  // 14 bytes at 4 a record make 3 whole records; the remaining 2 bytes are not counted.
  EXPECT_EQ(count, 3);
  // The fifth byte stays zero and ends the string that the comparison below needs.
  char record[5] = {};
  ASSERT_EQ(dos::SeekRecord(file, 1), 0);
  ASSERT_EQ(dos::ReadRecord(file, record), 0);
  EXPECT_STREQ(record, "bbbb");
  int32_t position = -1;
  ASSERT_EQ(dos::RecordPosition(file, position), 0);
  EXPECT_EQ(position, 2);
  EXPECT_FALSE(dos::RecordEof(file));
  ASSERT_EQ(dos::ReadRecord(file, record), 0);
  // The position is now 3, byte 12, where just the 2 bytes of "dd" remain. The end is reported as
  // soon as no whole record is left, so a loop on RecordEof does not run into the read error
  // checked next.
  EXPECT_TRUE(dos::RecordEof(file)) << "only a partial record is left";
  EXPECT_EQ(dos::ReadRecord(file, record), dos::kDiskReadError);
  EXPECT_EQ(dos::SeekRecord(file, -1), dos::kDiskReadError);

  // Writing at record n lands at n x size.
  ASSERT_EQ(dos::SeekRecord(file, 1), 0);
  ASSERT_EQ(dos::WriteRecord(file, "BBBB"), 0);
  // Record 5 starts at byte 20, beyond the 14 the file has. Seeking there is allowed, and the
  // write extends the file to 24 bytes, which is 6 records. The partial "dd" at bytes 12 and 13 is
  // left as it was.
  ASSERT_EQ(dos::SeekRecord(file, 5), 0);
  ASSERT_EQ(dos::WriteRecord(file, "ffff"), 0);
  ASSERT_EQ(dos::RecordCount(file, count), 0);
  EXPECT_EQ(count, 6);
  ASSERT_EQ(dos::CloseRecordFile(file), 0);
  std::string stored = Get("USERS.CNF");
  ASSERT_EQ(stored.size(), 24u);
  EXPECT_EQ(stored.substr(0, 14), "aaaaBBBBccccdd");
  EXPECT_EQ(stored.substr(20), "ffff");
}

// Records read one after another are read ahead in blocks; the program must
// not be able to tell: positions, the end, writes in between and another
// program's changes seen under a lock all behave as if each record were
// read from the file when asked for.
TEST_F(DosFileTest, RecordsReadInARunAreTheFilesAsItIsWhenAskedFor) {
  constexpr int kRecords = 2000;  // more than one block of read-ahead
  auto record_at = [](int i) {
    std::string digits = std::to_string(i);
    // Padding to 8 digits makes each record name its own number, for example "00000013" for record
    // 13, so a read from a wrong place shows at once.
    return std::string(8 - digits.size(), '0') + digits;
  };
  std::string contents;
  for (int i = 0; i < kRecords; ++i) contents += record_at(i);
  Put("HEADERS.DAT", contents);
  dos::RecordFile file;
  ASSERT_EQ(dos::ResetRecordFile(file, "C:\\HEADERS.DAT", 8), 0);
  char record[9] = {};
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(dos::ReadRecord(file, record), 0);
    ASSERT_EQ(record, record_at(i));
  }
  int32_t position = -1;
  ASSERT_EQ(dos::RecordPosition(file, position), 0);
  // The position counts the records handed out, not how far the host file has been read ahead.
  EXPECT_EQ(position, 10);
  EXPECT_FALSE(dos::RecordEof(file));

  // A write after a run lands at the file's position, and reads after it
  // see it, from this handle and from the file.
  ASSERT_EQ(dos::WriteRecord(file, "WRITTEN!"), 0);
  ASSERT_EQ(dos::ReadRecord(file, record), 0);
  EXPECT_EQ(std::string(record), record_at(11));
  ASSERT_EQ(dos::SeekRecord(file, 10), 0);
  ASSERT_EQ(dos::ReadRecord(file, record), 0);
  EXPECT_EQ(std::string(record), "WRITTEN!");
  // The file is still open here: a record written is in the host file at once, without a flush or
  // close.
  EXPECT_EQ(Get("HEADERS.DAT").substr(80, 8), "WRITTEN!");

  // Another program changes a record this handle has already read ahead;
  // a lock on it makes the next read take it from the file.
  ASSERT_EQ(dos::ReadRecord(file, record), 0);
  ASSERT_EQ(dos::ReadRecord(file, record), 0);  // a run again: 13 and on are held
  dos::RecordFile other;
  ASSERT_EQ(dos::ResetRecordFile(other, "C:\\HEADERS.DAT", 8), 0);
  ASSERT_EQ(dos::SeekRecord(other, 13), 0);
  ASSERT_EQ(dos::WriteRecord(other, "OTHERS!!"), 0);
  ASSERT_EQ(dos::CloseRecordFile(other), 0);
  // What was read ahead for record 13 is now out of date. Locking before reading is the order a
  // program must keep to see the current record.
  ASSERT_EQ(dos::LockRecords(file, 13, 1), 0);
  ASSERT_EQ(dos::ReadRecord(file, record), 0);
  EXPECT_EQ(std::string(record), "OTHERS!!");
  ASSERT_EQ(dos::UnlockRecords(file, 13, 1), 0);

  // To the end: every record in order, then a short read.
  int next = 14;
  while (!dos::RecordEof(file)) {
    ASSERT_EQ(dos::ReadRecord(file, record), 0);
    ASSERT_EQ(std::string(record), record_at(next)) << next;
    ++next;
  }
  EXPECT_EQ(next, kRecords);
  // A read at the end fails and leaves the position at 2000, as the next check shows.
  EXPECT_EQ(dos::ReadRecord(file, record), dos::kDiskReadError);
  ASSERT_EQ(dos::RecordPosition(file, position), 0);
  EXPECT_EQ(position, kRecords);
  ASSERT_EQ(dos::CloseRecordFile(file), 0);
}

TEST_F(DosFileTest, AnExclusiveFileIsItsHoldersAloneUntilClosed) {
  dos::TextFile packet;
  ASSERT_EQ(dos::RewriteTextExclusive(packet, "C:\\P.MSG"), 0);
  ASSERT_EQ(dos::WriteLn(packet, "mine"), 0);
  ASSERT_EQ(dos::Flush(packet), 0);
  // Another handle of the same file opened and closed does not let go of it.
  EXPECT_EQ(ReadAllLines("C:\\p.msg"), (Lines{"mine"}));
  dos::TextFile other;
  // The refusal has to come before the file is emptied; the contents checked next show that "mine"
  // is still there.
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

TEST_F(DosFileTest, ALockedRecordIsRefusedToEveryOtherHandleUntilUnlockedOrClosed) {
  Put("USERS.CNF", "aaaabbbbcccc");
  dos::RecordFile first;
  dos::RecordFile second;
  ASSERT_EQ(dos::ResetRecordFile(first, "C:\\USERS.CNF", 4), 0);
  ASSERT_EQ(dos::ResetRecordFile(second, "C:\\USERS.CNF", 4), 0);
  ASSERT_EQ(dos::LockRecords(first, 1, 1), 0);
  EXPECT_EQ(dos::LockRecords(second, 1, 1), dos::kLockViolation);
  // The range covers records 0 and 1, and the overlap with record 1 is enough to refuse the whole
  // request, though record 0 is free.
  EXPECT_EQ(dos::LockRecords(second, 0, 2), dos::kLockViolation);
  EXPECT_EQ(dos::LockRecords(second, 2, 1), 0) << "the next record is free";
  ASSERT_EQ(dos::UnlockRecords(first, 1, 1), 0);
  EXPECT_EQ(dos::LockRecords(second, 1, 1), 0);
  EXPECT_EQ(dos::LockRecords(first, 1, 1), dos::kLockViolation);
  // The second handle holds records 1 and 2 without having unlocked them; closing it must release
  // them, or the next lock would fail.
  ASSERT_EQ(dos::CloseRecordFile(second), 0);
  EXPECT_EQ(dos::LockRecords(first, 1, 1), 0);
  EXPECT_EQ(dos::LockRecords(first, -1, 1), dos::kAccessDenied);

  // Blocks of records: a field's bytes through a file of 1-byte records.
  ASSERT_EQ(dos::ResetRecordFile(second, "C:\\USERS.CNF", 1), 0);
  ASSERT_EQ(dos::SeekRecord(second, 5), 0);
  // The first handle still holds its lock on record 1, bytes 4 to 7, and this write inside it is
  // expected to succeed: a lock turns away other locks, not writes.
  ASSERT_EQ(dos::WriteBlock(second, "BB", 2), 0);
  char block[6] = {};
  ASSERT_EQ(dos::SeekRecord(second, 4), 0);
  // Six bytes from offset 4 take in the changed record and half of the next, leaving bytes 10 and
  // 11 for the short read below.
  ASSERT_EQ(dos::ReadBlock(second, block, 6), 0);
  EXPECT_EQ(std::string(block, 6), "bBBbcc");
  EXPECT_EQ(dos::ReadBlock(second, block, 6), dos::kDiskReadError) << "only 2 bytes are left";
  ASSERT_EQ(dos::CloseRecordFile(second), 0);
  ASSERT_EQ(dos::CloseRecordFile(first), 0);
}

TEST_F(DosFileTest, RecordNumbersPastWhat32BitsHoldAreTheLargest) {
  Put("BIG.DAT", "");
  std::error_code error;
  // The file holds 2^32 + 5 records of 150 bytes, about 644 GB, but as a sparse file it takes
  // almost no disk space. Cutting the count to 32 bits would give a believable 5, so the extra
  // five records tell that mistake from the expected INT32_MAX.
  fs::resize_file(root_ + "/BIG.DAT", ((uintmax_t{1} << 32) + 5) * 150, error);
  if (error) GTEST_SKIP() << "no sparse file of that size here: " << error.message();
  dos::RecordFile file;
  ASSERT_EQ(dos::ResetRecordFile(file, "C:\\BIG.DAT", 150), 0);
  int32_t count = 0;
  ASSERT_EQ(dos::RecordCount(file, count), 0);
  EXPECT_EQ(count, INT32_MAX);
  // This record starts at byte 322,122,547,050, so the offset has to be worked out in 64 bits.
  ASSERT_EQ(dos::SeekRecord(file, INT32_MAX), 0);
  char record[150];
  ASSERT_EQ(dos::ReadRecord(file, record), 0);
  int32_t position = 0;
  ASSERT_EQ(dos::RecordPosition(file, position), 0);
  // After the read the true position is 2^31, one more than an int32_t holds; it is reported as
  // INT32_MAX instead of wrapping to a negative number.
  EXPECT_EQ(position, INT32_MAX);
  ASSERT_EQ(dos::CloseRecordFile(file), 0);
}

TEST_F(DosFileTest, OperationsOnClosedFilesAre103) {
  dos::RecordFile record;
  char buffer[4] = {};
  int32_t count = 0;
  EXPECT_EQ(dos::ReadRecord(record, buffer), dos::kFileNotOpen);
  EXPECT_EQ(dos::WriteRecord(record, buffer), dos::kFileNotOpen);
  EXPECT_EQ(dos::SeekRecord(record, 0), dos::kFileNotOpen);
  EXPECT_EQ(dos::RecordCount(record, count), dos::kFileNotOpen);
  EXPECT_EQ(dos::CloseRecordFile(record), dos::kFileNotOpen);
  // A file that is not open counts as being at its end, so a loop that reads until the end stops
  // at once.
  EXPECT_TRUE(dos::RecordEof(record));

  dos::TextFile text;
  pc::Text255 line;
  EXPECT_EQ(dos::ReadLn(text, line), dos::kFileNotOpen);
  EXPECT_EQ(dos::WriteLn(text, "x"), dos::kFileNotOpen);
  EXPECT_EQ(dos::CloseText(text), dos::kFileNotOpen);
  EXPECT_TRUE(dos::TextEof(text));

  // Reading a file open for writing, and writing one open for reading.
  ASSERT_EQ(dos::RewriteText(text, "C:\\W.TXT"), 0);
  // For a text file the wrong direction counts as not open, the same error as for a closed file.
  EXPECT_EQ(dos::ReadLn(text, line), dos::kFileNotOpen);
  ASSERT_EQ(dos::CloseText(text), 0);
  ASSERT_EQ(dos::ResetText(text, "C:\\W.TXT"), 0);
  EXPECT_EQ(dos::WriteLn(text, "x"), dos::kFileNotOpen);

  // After the machine closed everything, an old record reaches no new file.
  ASSERT_EQ(dos::RewriteRecordFile(record, "C:\\R.DAT", 4), 0);
  // The variable record still carries its handle from before. The host usually gives the lowest
  // free descriptor to the next open, so later may get the same number; the old record must be
  // recognised as closed or "oops" would end up in LATER.DAT.
  dos::CloseAllFiles();
  dos::RecordFile later;
  ASSERT_EQ(dos::RewriteRecordFile(later, "C:\\LATER.DAT", 4), 0);
  EXPECT_EQ(dos::WriteRecord(record, "oops"), dos::kFileNotOpen);
  EXPECT_EQ(dos::ReadLn(text, line), dos::kFileNotOpen);
  ASSERT_EQ(dos::CloseRecordFile(later), 0);
  EXPECT_EQ(Get("LATER.DAT"), "");
}

TEST_F(DosFileTest, AccessDeniedIs5) {
  fs::create_directory(root_ + "/SUBDIR");
  dos::RecordFile record;
  dos::TextFile text;
  EXPECT_EQ(dos::ResetRecordFile(record, "C:\\subdir", 4), dos::kAccessDenied);
  EXPECT_EQ(dos::ResetText(text, "C:\\SubDir"), dos::kAccessDenied);
  EXPECT_EQ(dos::RewriteText(text, "C:\\SUBDIR"), dos::kAccessDenied);
  // The host's general remove call would delete an empty directory, which SUBDIR is, so erasing
  // has to tell files from directories itself.
  EXPECT_EQ(dos::EraseFile("C:\\SUBDIR"), dos::kAccessDenied);
  EXPECT_TRUE(fs::is_directory(root_ + "/SUBDIR"));
  // Spelled as stored, in every mode.
  for (dos::OpenMode mode :
       {dos::OpenMode::kRead, dos::OpenMode::kWrite, dos::OpenMode::kReadWrite}) {
    EXPECT_EQ(dos::ResetRecordFile(record, "C:\\SUBDIR", 4, mode), dos::kAccessDenied);
  }
  EXPECT_EQ(dos::ResetText(text, "C:\\SUBDIR"), dos::kAccessDenied);
  EXPECT_EQ(dos::AppendText(text, "C:\\SUBDIR"), dos::kAccessDenied);

  // Writing through a handle opened for reading.
  Put("RO.DAT", "1234");
  ASSERT_EQ(dos::ResetRecordFile(record, "C:\\RO.DAT", 4, dos::OpenMode::kRead), 0);
  // For record files the wrong direction is access denied, not the "not open" error that text
  // files give.
  EXPECT_EQ(dos::WriteRecord(record, "abcd"), dos::kAccessDenied);
  ASSERT_EQ(dos::CloseRecordFile(record), 0);
}

TEST_F(DosFileTest, PermissionBitsDenyAccess) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  Put("RO.DAT", "1234");
  chmod((root_ + "/RO.DAT").c_str(), 0444);
  dos::RecordFile record;
  dos::TextFile text;
  // The default mode includes writing, and on a file that can just be read the open fails instead
  // of falling back to reading.
  EXPECT_EQ(dos::ResetRecordFile(record, "C:\\RO.DAT", 4), dos::kAccessDenied);
  EXPECT_EQ(dos::AppendText(text, "C:\\RO.DAT"), dos::kAccessDenied);
}

TEST_F(DosFileTest, AFullDiskIs101AndLeavesNothingPending) {
  // While this object is in force empty files can still be created but writing bytes to them
  // fails, which plays the part of a full disk.
  qs_test::FileSizeLimit full(0);
  dos::TextFile text;
  ASSERT_EQ(dos::RewriteText(text, "C:\\FULL.TXT"), 0);
  // The line merely goes into the buffer, so the error does not appear until the flush.
  ASSERT_EQ(dos::WriteLn(text, "lost"), 0);
  EXPECT_EQ(dos::Flush(text), dos::kDiskWriteError);
  // The failed flush gives its bytes up. Had it kept them, this flush and the close after it would
  // fail again.
  EXPECT_EQ(dos::Flush(text), 0) << "the failed bytes were kept and failed again";
  EXPECT_EQ(dos::CloseText(text), 0);

  dos::RecordFile record;
  ASSERT_EQ(dos::RewriteRecordFile(record, "C:\\FULL.DAT", 4), 0);
  // Record writes are not held in a buffer, so here the write itself reports the error and the
  // close has nothing left to do.
  EXPECT_EQ(dos::WriteRecord(record, "abcd"), dos::kDiskWriteError);
  EXPECT_EQ(dos::CloseRecordFile(record), 0);
}

TEST_F(DosFileTest, RunningOutOfDescriptorsIs4) {
  Put("F.DAT", "");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Lowering the soft limit alone lets the process raise it again afterwards. The 80 opens below
  // are more than 64 descriptors allow, so one of them has to fail.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<dos::RecordFile> files(80);
  uint16_t error = 0;
  for (auto& file : files) {
    error = dos::ResetRecordFile(file, "C:\\F.DAT", 1);
    if (error != 0) break;
  }
  // Closing a record file that did not open returns an error that does no harm, so the whole list
  // can be closed without tracking how far the loop came.
  for (auto& file : files) dos::CloseRecordFile(file);
  // The limit is restored before the result is checked, so a failure here does not leave later
  // tests short of descriptors.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(error, dos::kTooManyOpenFiles);
}

}  // namespace

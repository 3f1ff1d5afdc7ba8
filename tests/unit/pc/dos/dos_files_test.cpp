// DOS files as a whole: which files open and how files are created, and the
// error number each failure reports (a closed file, access denied, a full
// disk, no descriptors left).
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
#include "pc/dos/dos_record_files.h"
#include "pc/dos/dos_text_files.h"
#include "pc/dos/drive_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace dos = pc::dos;

using DosFileTest = qs_test::DriveTest;
using Lines = std::vector<std::string>;

// Opening a FIFO can block until another process opens its other end, and /dev/zero never reaches
// an end, so anything but a regular file is refused at open.
TEST_F(DosFileTest, OnlyRegularFilesAreOpened) {
  ASSERT_EQ(mkfifo((root_ + "/PIPE.TXT").c_str(), 0600), 0);
  // A link to a device is judged by what it leads to, so reading through it is refused as well.
  fs::create_symlink("/dev/zero", root_ + "/ZERO.TXT");
  for (const char* name : {"C:\\PIPE.TXT", "C:\\ZERO.TXT", "/dev/zero", "/dev/null"}) {
    SCOPED_TRACE(name);
    dos::TextFile text;
    dos::RecordFile record;
    EXPECT_EQ(dos::ResetText(text, name), dos::kAccessDenied);
    for (dos::OpenMode mode :
         {dos::OpenMode::kRead, dos::OpenMode::kWrite, dos::OpenMode::kReadWrite}) {
      EXPECT_EQ(dos::ResetRecordFile(record, name, 4, mode), dos::kAccessDenied);
    }
    EXPECT_EQ(dos::UpdateRecordFile(record, name, 4), dos::kAccessDenied);
    EXPECT_EQ(dos::AppendText(text, name), dos::kAccessDenied);
    EXPECT_EQ(dos::RewriteText(text, name), dos::kAccessDenied);
    EXPECT_EQ(dos::RewriteRecordFile(record, name, 4), dos::kAccessDenied);
    // Creating a new file fails because the name is taken, whatever kind of entry holds it, hence
    // the different error.
    EXPECT_EQ(dos::CreateNewRecordFile(record, name, 4), dos::kFileExists);
  }
  // The refused rewrites must not have replaced the entries with regular files either.
  EXPECT_TRUE(fs::is_fifo(root_ + "/PIPE.TXT"));
  EXPECT_TRUE(fs::is_symlink(root_ + "/ZERO.TXT"));
}

// Creating, emptying, appending to or rewriting a file in place never writes
// what a link as the name's last part points to. Reading through a link is
// how a board shares one file between nodes, and goes on working.
TEST_F(DosFileTest, NothingIsCreatedOrWrittenThroughALink) {
  Put("VICTIM.TXT", "victim\r\n");
  fs::create_symlink(root_ + "/VICTIM.TXT", root_ + "/LINK.TXT");
  // This link's target does not exist; a plain create that followed the link would make NEW.TXT
  // outside the name that was asked for.
  fs::create_symlink(root_ + "/NEW.TXT", root_ + "/DANGLING.TXT");
  for (const char* name : {"C:\\LINK.TXT", "C:\\link.txt", "C:\\DANGLING.TXT"}) {
    SCOPED_TRACE(name);
    dos::TextFile text;
    dos::RecordFile record;
    EXPECT_EQ(dos::RewriteText(text, name), dos::kAccessDenied);
    EXPECT_EQ(dos::RewriteRecordFile(record, name, 4), dos::kAccessDenied);
    EXPECT_EQ(dos::CreateNewRecordFile(record, name, 4), dos::kFileExists);
    // Nothing lies behind the dangling link to append to or update, so these two are checked only
    // where the target exists.
    if (std::string(name) != "C:\\DANGLING.TXT") {
      EXPECT_EQ(dos::AppendText(text, name), dos::kAccessDenied);
      EXPECT_EQ(dos::UpdateRecordFile(record, name, 4), dos::kAccessDenied);
    }
  }
  EXPECT_EQ(Get("VICTIM.TXT"), "victim\r\n");
  EXPECT_FALSE(fs::exists(root_ + "/NEW.TXT"));
  EXPECT_TRUE(fs::is_symlink(root_ + "/LINK.TXT"));

  EXPECT_EQ(ReadAllLines("C:\\LINK.TXT"), (Lines{"victim"}));
  dos::RecordFile record;
  // Records are 4 bytes long, so the first one read through the link is "vict" out of "victim".
  ASSERT_EQ(dos::ResetRecordFile(record, "C:\\LINK.TXT", 4), 0);
  char bytes[4] = {};
  EXPECT_EQ(dos::ReadRecord(record, bytes), 0);
  EXPECT_EQ(std::string(bytes, 4), "vict");
  EXPECT_EQ(dos::CloseRecordFile(record), 0);
}

TEST_F(DosFileTest, AFileIsCreatedForItsOwnerAloneAndCreateNewTakesNoFileThatIsThere) {
  // With the umask at zero the permissions checked below come from the create calls alone; a
  // stricter umask would hide a mode that is too open.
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
  // The name is matched without regard to case, so c.dat finds C.DAT; the refusal leaves its
  // contents as they were.
  EXPECT_EQ(dos::CreateNewRecordFile(record, "C:\\c.dat", 4), dos::kFileExists);
  EXPECT_EQ(Get("C.DAT"), "cccc");
}

TEST_F(DosFileTest, OperationsOnClosedFilesAre103) {
  // A record that was never opened counts as closed.
  dos::RecordFile record;
  char buffer[4] = {};
  int32_t count = 0;
  EXPECT_EQ(dos::ReadRecord(record, buffer), dos::kFileNotOpen);
  EXPECT_EQ(dos::WriteRecord(record, buffer), dos::kFileNotOpen);
  EXPECT_EQ(dos::SeekRecord(record, 0), dos::kFileNotOpen);
  EXPECT_EQ(dos::RecordCount(record, count), dos::kFileNotOpen);
  EXPECT_EQ(dos::CloseRecordFile(record), dos::kFileNotOpen);
  // End of file is true on a closed file, so a loop that reads until the end stops instead of
  // spinning on errors.
  EXPECT_TRUE(dos::RecordEof(record));

  dos::TextFile text;
  pc::Text255 line;
  EXPECT_EQ(dos::ReadLn(text, line), dos::kFileNotOpen);
  EXPECT_EQ(dos::WriteLn(text, "x"), dos::kFileNotOpen);
  EXPECT_EQ(dos::CloseText(text), dos::kFileNotOpen);
  EXPECT_TRUE(dos::TextEof(text));

  // Reading a file open for writing, and writing one open for reading.
  ASSERT_EQ(dos::RewriteText(text, "C:\\W.TXT"), 0);
  // A text file used in the wrong direction reports "not open", while a record file opened for
  // reading reports access denied on a write, as AccessDeniedIs5 checks.
  EXPECT_EQ(dos::ReadLn(text, line), dos::kFileNotOpen);
  ASSERT_EQ(dos::CloseText(text), 0);
  ASSERT_EQ(dos::ResetText(text, "C:\\W.TXT"), 0);
  EXPECT_EQ(dos::WriteLn(text, "x"), dos::kFileNotOpen);

  // After the machine closed everything, an old record reaches no new file.
  ASSERT_EQ(dos::RewriteRecordFile(record, "C:\\R.DAT", 4), 0);
  // Closes the files behind the caller's back: record and text still hold what they got when they
  // were opened.
  dos::CloseAllFiles();
  dos::RecordFile later;
  // The new file may be given the same host descriptor the old record had, so a write through the
  // stale record could land in it; the empty LATER.DAT shows that it did not.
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
  // A directory is denied both when found in another case, as here, and when spelled as stored, as
  // in the loop below.
  EXPECT_EQ(dos::ResetRecordFile(record, "C:\\subdir", 4), dos::kAccessDenied);
  EXPECT_EQ(dos::ResetText(text, "C:\\SubDir"), dos::kAccessDenied);
  EXPECT_EQ(dos::RewriteText(text, "C:\\SUBDIR"), dos::kAccessDenied);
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
  EXPECT_EQ(dos::WriteRecord(record, "abcd"), dos::kAccessDenied);
  ASSERT_EQ(dos::CloseRecordFile(record), 0);
}

TEST_F(DosFileTest, PermissionBitsDenyAccess) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  Put("RO.DAT", "1234");
  chmod((root_ + "/RO.DAT").c_str(), 0444);
  dos::RecordFile record;
  dos::TextFile text;
  // The default mode asks for write access too, so mode 0444 is enough to refuse it.
  EXPECT_EQ(dos::ResetRecordFile(record, "C:\\RO.DAT", 4), dos::kAccessDenied);
  EXPECT_EQ(dos::AppendText(text, "C:\\RO.DAT"), dos::kAccessDenied);
}

TEST_F(DosFileTest, AFullDiskIs101AndLeavesNothingPending) {
  // Under a limit of 0 a file can still be created but its first byte cannot be written, which
  // gives the full-disk error without filling a disk.
  qs_test::FileSizeLimit full(0);
  dos::TextFile text;
  ASSERT_EQ(dos::RewriteText(text, "C:\\FULL.TXT"), 0);
  // WriteLn only buffers the line and so succeeds; the error appears at the flush, which must also
  // drop the bytes so that later calls do not fail on them again.
  ASSERT_EQ(dos::WriteLn(text, "lost"), 0);
  EXPECT_EQ(dos::Flush(text), dos::kDiskWriteError);
  EXPECT_EQ(dos::Flush(text), 0) << "the failed bytes were kept and failed again";
  EXPECT_EQ(dos::CloseText(text), 0);

  dos::RecordFile record;
  ASSERT_EQ(dos::RewriteRecordFile(record, "C:\\FULL.DAT", 4), 0);
  // A record write reports the failure in the call itself, and closing then has nothing left to
  // write.
  EXPECT_EQ(dos::WriteRecord(record, "abcd"), dos::kDiskWriteError);
  EXPECT_EQ(dos::CloseRecordFile(record), 0);
}

TEST_F(DosFileTest, RunningOutOfDescriptorsIs4) {
  Put("F.DAT", "");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit is lowered, so it can be raised again below. 80 opens against 64
  // descriptors must run out, however many the process already holds.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<dos::RecordFile> files(80);
  uint16_t error = 0;
  for (auto& file : files) {
    error = dos::ResetRecordFile(file, "C:\\F.DAT", 1);
    if (error != 0) break;
  }
  // Covers the files that never opened too; closing those just returns an error, which is ignored
  // here.
  for (auto& file : files) dos::CloseRecordFile(file);
  // The limit is restored before the check, so a failure does not leave later tests short of
  // descriptors.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(error, dos::kTooManyOpenFiles);
}

}  // namespace

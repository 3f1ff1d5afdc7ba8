// The machine's notes for the sysop's log: what a DOS path maps to on the
// host and why it cannot be used.
#include "pc/dos/sysop_notes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/dos/dos_record_files.h"
#include "pc/dos/dos_text_files.h"
#include "pc/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

// Checks the sentence DescribePath builds for a DOS path and the record kept of the last open that
// failed. The fixture maps drive C to a temporary directory and leaves drive D without a mapping,
// so both kinds of drive can be asked about. The first test compares complete notes against a
// table; the second opens files and looks at what LastFailedOpen remembers in between.
class PathNoteTest : public qs_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and holds the
    // real name afterwards.
    char pattern[] = "/tmp/qs_notes_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The expected notes use root_ without the two slashes, so a note that copied the variable
    // unchanged would fail.
    setenv("QUICKSIFT_DRIVE_C", (root_ + "//").c_str(), 1);  // shown folded
    unsetenv("QUICKSIFT_DRIVE_D");
    fs::create_directories(root_ + "/bbs");
    std::ofstream(root_ + "/bbs/Config.1") << "x";
    std::ofstream(root_ + "/bbs/plain.sh") << "#!/bin/sh\n";
    // With no execute bit for owner, group or others, the kRun case for this file is refused even
    // when the tests run as root.
    chmod((root_ + "/bbs/plain.sh").c_str(), 0644);
  }
  void TearDown() override {
    unsetenv("QUICKSIFT_DRIVE_C");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    MachineTest::TearDown();
  }

  std::string root_;
};

TEST_F(PathNoteTest, NamesTheHostPathTheMappingAndTheFirstThingWrong) {
  struct Case {
    const char* dos_path;
    pc::PathUse use;
    std::string expected;
  };
  const std::string drive = " (drive C is " + root_ + ")";
  const std::vector<Case> cases = {
      // Directories found in any case, the missing name kept as written.
      {"C:\\BBS\\\\SXDOOR.1", pc::PathUse::kOpen,
       "C:\\BBS\\SXDOOR.1 -> " + root_ + "/bbs/SXDOOR.1: no such file" + drive},
      {"C:\\BBS\\NOWHERE\\Users.Cnf", pc::PathUse::kOpen,
       "C:\\BBS\\NOWHERE\\Users.Cnf -> " + root_ + "/bbs/NOWHERE/Users.Cnf: no directory " + root_ +
           "/bbs/NOWHERE" + drive},
      {"C:\\BBS\\CONFIG.1\\X", pc::PathUse::kOpen,
       "C:\\BBS\\CONFIG.1\\X -> " + root_ + "/bbs/Config.1/X: " + root_ +
           "/bbs/Config.1 is not a directory" + drive},
      {"c:/bbs/..", pc::PathUse::kOpen, "c:/bbs/.. -> " + root_ + ": is a directory" + drive},
      {"C:\\BBS", pc::PathUse::kRun, "C:\\BBS -> " + root_ + "/bbs: is a directory" + drive},
      {"C:\\BBS\\PLAIN.SH", pc::PathUse::kRun,
       "C:\\BBS\\PLAIN.SH -> " + root_ + "/bbs/plain.sh: is not executable" + drive},
      {"D:\\BBS\\CONFIG.1", pc::PathUse::kOpen,
       "D:\\BBS\\CONFIG.1: drive D has no mapping (QUICKSIFT_DRIVE_D is not set)"},
      // A path without a drive is a host path: no arrow when it is spelled
      // as it is found.
      {"/nonexistent/cmd", pc::PathUse::kRun, "/nonexistent/cmd: no directory /nonexistent"},
      {"/dev/null", pc::PathUse::kRun, "/dev/null: is not a regular file"},
      {"", pc::PathUse::kOpen, "an empty file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_path);
    // The cases share the error kFileNotFound yet expect different reasons, so the reason has to
    // come from looking at the path and its use, not from the number.
    EXPECT_EQ(pc::DescribePath(c.dos_path, pc::dos::kFileNotFound, c.use), c.expected);
  }
}

TEST_F(PathNoteTest, TheLastFailedOpenIsKeptForTheRunTimeErrorsNote) {
  pc::dos::TextFile text;
  ASSERT_EQ(pc::dos::ResetText(text, "C:\\BBS\\CONFIG.1"), 0);
  ASSERT_EQ(pc::dos::CloseText(text), 0);
  std::string path;
  uint16_t error = 0;
  // An open that succeeded leaves nothing to report, so the call returns false here.
  EXPECT_FALSE(pc::dos::LastFailedOpen(path, error));
  pc::dos::RecordFile record;
  EXPECT_EQ(pc::dos::ResetRecordFile(record, "C:\\NOPE\\Users.Cnf", 500), pc::dos::kPathNotFound);
  ASSERT_TRUE(pc::dos::LastFailedOpen(path, error));
  EXPECT_EQ(path, "C:\\NOPE\\Users.Cnf");
  EXPECT_EQ(error, pc::dos::kPathNotFound);
  // Drive D has no mapping, so this open fails too and its path must replace the one remembered
  // from drive C.
  EXPECT_EQ(pc::dos::RewriteText(text, "D:\\PACKET.msg"), pc::dos::kPathNotFound);
  ASSERT_TRUE(pc::dos::LastFailedOpen(path, error));
  EXPECT_EQ(path, "D:\\PACKET.msg");
}

}  // namespace

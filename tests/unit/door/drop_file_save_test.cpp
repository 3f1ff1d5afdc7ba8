// Writing the drop file back: the new record goes over the old one in place,
// or where that cannot be done a new file takes the old one's place; either
// way a failure on the way leaves the old record as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "door/door_board_fixture.h"
#include "door/door_startup.h"
#include "door/door_state.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"

namespace {

namespace fs = std::filesystem;
using qs_test::LocalDoorTest;

class DropFileSaveTest : public LocalDoorTest {
 protected:
  static int Save() {
    return pc::RunUntilHalt([] {
      SaveDropFile();
      pc::Halt(0);
    });
  }
  std::vector<std::string> BbsNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path("BBS"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The door's changes, so that the record written differs from the old.
  static void ChangeTheRecord() {
    DoorState.Drop.Set(Drop::CarrierLost, true);
    DoorState.Drop.Set(Drop::FlagS, true);
  }
};

std::string RecordText() {
  return std::string(DoorState.Drop.bytes.begin(), DoorState.Drop.bytes.end());
}

// The record goes over the old one where it is: nothing about the file
// changes but its bytes, and the directory is neither written nor needed
// writable (a directory in the temporary file's way does not matter).
TEST_F(DropFileSaveTest, TheRecordIsWrittenInPlaceKeepingTheFilesInodeOwnerModeAndLinks) {
  StartDoor();
  // The board spells the name its own way, links it under a second name
  // and gave it to another user.
  fs::rename(Path("BBS/SXDOOR.3"), Path("BBS/Sxdoor.3"));
  fs::create_hard_link(Path("BBS/Sxdoor.3"), Path("BBS/NODE3.DRP"));
  ASSERT_EQ(chmod(Path("BBS/Sxdoor.3").c_str(), 0640), 0);
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(Path("BBS/Sxdoor.3").c_str(), 65534, 65534), 0);
  }
  fs::create_directory(Path("BBS/SXTMP3.$$$"));
  struct stat before {};
  ASSERT_EQ(stat(Path("BBS/Sxdoor.3").c_str(), &before), 0);
  std::vector<std::string> names = BbsNames();
  ChangeTheRecord();

  ASSERT_EQ(Save(), 0);

  EXPECT_EQ(ReadFile("BBS/Sxdoor.3"), RecordText());
  EXPECT_EQ(ReadFile("BBS/NODE3.DRP"), RecordText());
  struct stat after {};
  ASSERT_EQ(stat(Path("BBS/Sxdoor.3").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(BbsNames(), names);
}

// Where the record cannot go over the old one, a new file takes the old
// one's place. Nothing the door did not make is ever written through a
// link: neither the drop file's name nor the temporary file's.
struct Replacement {
  const char* what;
  void (*set_up)(const std::string& bbs_dir, const std::string& victim);
};

void PrintTo(const Replacement& replacement, std::ostream* out) {
  *out << replacement.what;
}

class DropFileReplaceTest : public DropFileSaveTest,
                            public ::testing::WithParamInterface<Replacement> {};

TEST_P(DropFileReplaceTest, PutsANewFileInTheOldOnesPlaceAndWritesNoOtherFile) {
  StartDoor();
  std::vector<std::string> names = BbsNames();
  std::string victim = dir_ + "/victim.txt";
  WriteFile("victim.txt", std::string(2000, 'v'));
  GetParam().set_up(Path("BBS"), victim);
  ChangeTheRecord();

  ASSERT_EQ(Save(), 0);

  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path("BBS/SXDOOR.3"))));
  EXPECT_EQ(ReadFile("BBS/SXDOOR.3"), RecordText());
  EXPECT_EQ(ReadFile("victim.txt"), std::string(2000, 'v'));
  EXPECT_EQ(BbsNames(), names);
}

INSTANTIATE_TEST_SUITE_P(
    WhereTheOldFileCannotBeWritten, DropFileReplaceTest,
    ::testing::Values(Replacement{"DropFileIsALink",
                                  [](const std::string& bbs, const std::string& victim) {
                                    fs::remove(bbs + "/SXDOOR.3");
                                    fs::create_symlink(victim, bbs + "/SXDOOR.3");
                                  }},
                      Replacement{"DropFileIsGone",
                                  [](const std::string& bbs, const std::string&) {
                                    fs::remove(bbs + "/SXDOOR.3");
                                  }},
                      // The board cut it short; a temporary file of an earlier run that
                      // ended half-way is in the way and goes.
                      Replacement{"DropFileIsShortAndATemporaryIsLeftOver",
                                  [](const std::string& bbs, const std::string&) {
                                    fs::resize_file(bbs + "/SXDOOR.3", 10);
                                    std::ofstream(bbs + "/SXTMP3.$$$") << "left over";
                                  }},
                      // Someone who may write the directory put a link where the
                      // temporary file goes.
                      Replacement{"TemporaryNameIsALink",
                                  [](const std::string& bbs, const std::string& victim) {
                                    fs::resize_file(bbs + "/SXDOOR.3", 10);
                                    fs::create_symlink(victim, bbs + "/SXTMP3.$$$");
                                  }}),
    [](const ::testing::TestParamInfo<Replacement>& info) { return std::string(info.param.what); });

TEST_F(DropFileSaveTest, ANewFileTakesOverTheOwnerAndModeOfTheOneItReplaces) {
  StartDoor();
  fs::resize_file(Path("BBS/SXDOOR.3"), 10);
  ASSERT_EQ(chmod(Path("BBS/SXDOOR.3").c_str(), 0640), 0);
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(Path("BBS/SXDOOR.3").c_str(), 65534, 65534), 0);
  }
  ChangeTheRecord();

  ASSERT_EQ(Save(), 0);

  EXPECT_EQ(ReadFile("BBS/SXDOOR.3"), RecordText());
  struct stat after {};
  ASSERT_EQ(stat(Path("BBS/SXDOOR.3").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(after.st_uid, 65534u);
  }
}

// The host lets a file grow to 1000 bytes only, as a disk that fills up
// part-way through the record: the write over the old record stops there
// too, and the old bytes go back; the new file cannot take the record
// either, and goes.
TEST_F(DropFileSaveTest, ARecordThatDoesNotFitKeepsTheOldOneAndIsARunTimeError) {
  StartDoor();
  std::string old_record = ReadFile("BBS/SXDOOR.3");
  std::vector<std::string> before = BbsNames();
  ChangeTheRecord();
  int status = 0;
  {
    qs_test::FileSizeLimit full(1000);
    status = Save();
  }
  EXPECT_EQ(status, 101);
  EXPECT_EQ(ReadFile("BBS/SXDOOR.3"), old_record);
  EXPECT_EQ(BbsNames(), before);
}

TEST_F(DropFileSaveTest, ARenameThatFailsRemovesTheTemporaryFile) {
  StartDoor();
  // The drop file's name has become a directory that holds a file, which a
  // file cannot be renamed over.
  fs::remove(Path("BBS/SXDOOR.3"));
  fs::create_directory(Path("BBS/SXDOOR.3"));
  WriteFile("BBS/SXDOOR.3/KEEP", "kept");
  std::vector<std::string> before = BbsNames();

  EXPECT_EQ(Save(), 5);

  EXPECT_EQ(BbsNames(), before);
  EXPECT_EQ(ReadFile("BBS/SXDOOR.3/KEEP"), "kept");
}

}  // namespace

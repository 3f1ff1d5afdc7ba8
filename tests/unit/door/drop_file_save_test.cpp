// Writing the drop file back: the new record replaces the old one whole, and
// a failure on the way leaves the old one as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "door/door_board_fixture.h"
#include "door/door_startup.h"
#include "door/door_state.h"
#include "pc/machine.h"
#include "pc/runtime.h"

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

TEST_F(DropFileSaveTest, TheNewRecordReplacesTheOldUnderItsOwnSpellingAndNoTemporaryIsLeft) {
  StartDoor();
  // The board spells the name its own way; a temporary left by an earlier
  // run that ended half-way is written over and goes too.
  fs::rename(Path("BBS/SXDOOR.3"), Path("BBS/Sxdoor.3"));
  WriteFile("BBS/SXTMP3.$$$", "left over");
  std::vector<std::string> before = BbsNames();
  ChangeTheRecord();

  ASSERT_EQ(Save(), 0);

  std::string written = ReadFile("BBS/Sxdoor.3");
  ASSERT_EQ(written.size(), Drop::kSize);
  EXPECT_EQ(written, std::string(DoorState.Drop.bytes.begin(), DoorState.Drop.bytes.end()));
  EXPECT_EQ(static_cast<uint8_t>(written[740]), 1);
  before.erase(std::find(before.begin(), before.end(), "SXTMP3.$$$"));
  EXPECT_EQ(BbsNames(), before);
}

struct SaveFault {
  const char* what;
  int status;
  void (*spoil)(const std::string& bbs_dir);
};

void PrintTo(const SaveFault& fault, std::ostream* out) {
  *out << fault.what;
}

class DropFileSaveFaultTest : public DropFileSaveTest,
                              public ::testing::WithParamInterface<SaveFault> {
 protected:
  void TearDown() override {
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &unlimited);
    signal(SIGXFSZ, SIG_DFL);
    DropFileSaveTest::TearDown();
  }
};

TEST_P(DropFileSaveFaultTest, KeepsTheOldRecordAndIsARunTimeError) {
  StartDoor();
  std::string old_record = ReadFile("BBS/SXDOOR.3");
  std::vector<std::string> before = BbsNames();
  ChangeTheRecord();
  GetParam().spoil(Path("BBS"));

  EXPECT_EQ(Save(), GetParam().status);

  EXPECT_EQ(ReadFile("BBS/SXDOOR.3"), old_record);
  std::vector<std::string> after = BbsNames();
  // A directory in the temporary file's way is the test's own and stays.
  std::erase(after, "SXTMP3.$$$");
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(EachStep, DropFileSaveFaultTest,
                         ::testing::Values(
                             // The temporary file cannot be created: a directory has its name.
                             SaveFault{"Create", 5,
                                       [](const std::string& bbs_dir) {
                                         fs::create_directory(bbs_dir + "/SXTMP3.$$$");
                                       }},
                             // The record does not fit: the host lets a file grow to 1000 bytes
                             // only, as a disk that fills up part-way through the record.
                             SaveFault{"Write", 101,
                                       [](const std::string&) {
                                         signal(SIGXFSZ, SIG_IGN);
                                         rlimit low{1000, RLIM_INFINITY};
                                         setrlimit(RLIMIT_FSIZE, &low);
                                       }}),
                         [](const ::testing::TestParamInfo<SaveFault>& info) {
                           return std::string(info.param.what);
                         });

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

// quicksift-cmd's reading of "/C FILE ARGS...": the batch file found through
// the DOS path mapping, DOS-path arguments turned into host paths.
#include "tools/batch_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using Words = std::vector<std::string>;

class BatchCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qs_test::MakeTempDir("qsc");
    ASSERT_FALSE(dir_.empty());
    std::filesystem::create_directories(dir_ + "/bbs");
    std::filesystem::create_directories(dir_ + "/Mail");
    std::ofstream(dir_ + "/bbs/SiftPack.Bat") << "exit 0\n";
    setenv("QUICKSIFT_DRIVE_C", dir_.c_str(), 1);
    unsetenv("QUICKSIFT_DRIVE_D");
    pc::host::ForgetAllDirectories();
  }
  void TearDown() override {
    unsetenv("QUICKSIFT_DRIVE_C");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(BatchCommandTest, FindsTheBatchFileAndTranslatesDosPathArguments) {
  // The door's own packing line with SYSTEM "C:\BBS\": a doubled separator
  // and letter case that differ from the host's names.
  batch::BatchCommand command;
  ASSERT_EQ(batch::ParseCommand(
                Words{"/C", "C:\\BBS\\\\SiftPack.Bat", "C:\\MAIL\\JOHN", "ZIP", "3"}, command),
            batch::CommandResult::kOk);
  EXPECT_EQ(command.script_path, dir_ + "/bbs/SiftPack.Bat");
  // JOHN does not exist yet: it is kept as written in the found directory.
  EXPECT_EQ(command.arguments, (Words{dir_ + "/Mail/JOHN", "ZIP", "3"}));

  ASSERT_EQ(batch::ParseCommand(Words{"/c", "c:/bbs/siftpack.bat"}, command),
            batch::CommandResult::kOk);
  EXPECT_EQ(command.script_path, dir_ + "/bbs/SiftPack.Bat");
  EXPECT_TRUE(command.arguments.empty());
}

TEST_F(BatchCommandTest, ArgumentsThatAreNoMappableDosPathPassUnchanged) {
  struct Case {
    std::string word;
    std::string passed;
  };
  const Case cases[] = {
      {"ZIP", "ZIP"},
      {"1", "1"},
      {"plain-name.txt", "plain-name.txt"},
      {"/host/path", "/host/path"},
      {"D:\\UNMAPPED\\FILE", "D:\\UNMAPPED\\FILE"},            // drive not mapped
      {"C:\\NO\\SUCH\\DIR\\FILE", "C:\\NO\\SUCH\\DIR\\FILE"},  // missing directory
      {"C:\\MAIL\\..\\..\\..\\X", dir_ + "/X"},                // never above the drive
      {"c:mail\\JOHN.ZIP", dir_ + "/Mail/JOHN.ZIP"},
      {"no-such-sub\\name", "no-such-sub\\name"},  // relative, missing directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(batch::HostArgument(c.word), c.passed);
  }
}

TEST_F(BatchCommandTest, MissingBatchFileAndBadCommandLines) {
  batch::BatchCommand command;
  EXPECT_EQ(batch::ParseCommand(Words{"/C", "C:\\BBS\\SiftSend.Bat", "1"}, command),
            batch::CommandResult::kBatchFileMissing);
  EXPECT_EQ(command.script_path, "C:\\BBS\\SiftSend.Bat");
  // A directory is no batch file.
  EXPECT_EQ(batch::ParseCommand(Words{"/C", "C:\\BBS"}, command),
            batch::CommandResult::kBatchFileMissing);
  EXPECT_EQ(batch::ParseCommand(Words{"/C", "D:\\SIFTPACK.BAT"}, command),
            batch::CommandResult::kBatchFileMissing);

  const Words usages[] = {{}, {"/C"}, {"/C", ""}, {"C:\\BBS\\SiftPack.Bat"}, {"/K", "x"}};
  for (const Words& words : usages) {
    EXPECT_EQ(batch::ParseCommand(words, command), batch::CommandResult::kUsage);
  }
}

}  // namespace

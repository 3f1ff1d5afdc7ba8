// DOS rename: a file gets a new name in one step, replacing a file of that
// name; names are matched without regard to case, and the error numbers.
#include "pc/dos/dos_rename.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pc/dos/dos.h"
#include "pc/dos/drive_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace dos = pc::dos;

class DosRenameTest : public qs_test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    fs::create_directory(root_ + "/Board");
  }
};

TEST_F(DosRenameTest, ReplacesTheTargetUnderTheNameItAlreadyHas) {
  Put("Board/new.tmp", "new record");
  Put("Board/Drop.1", "old record");
  ASSERT_EQ(dos::RenameFile("c:\\BOARD\\NEW.TMP", "C:\\board\\DROP.1"), 0);
  EXPECT_FALSE(fs::exists(root_ + "/Board/new.tmp"));
  EXPECT_EQ(Get("Board/Drop.1"), "new record");
  EXPECT_FALSE(fs::exists(root_ + "/Board/DROP.1"));
}

TEST_F(DosRenameTest, TheNewNameIsFoundInAnyCaseAndTheOldOneIsGone) {
  Put("Board/a.tmp", "text");
  uint8_t attributes = 0;
  // The directory's index is built while the new name does not exist yet.
  ASSERT_EQ(dos::GetFileAttr("C:\\BOARD\\RESULT.DAT", attributes), dos::kFileNotFound);
  ASSERT_EQ(dos::RenameFile("C:\\BOARD\\A.TMP", "C:\\BOARD\\Result.Dat"), 0);
  EXPECT_EQ(dos::GetFileAttr("C:\\BOARD\\RESULT.DAT", attributes), 0);
  EXPECT_EQ(dos::GetFileAttr("C:\\BOARD\\A.TMP", attributes), dos::kFileNotFound);
}

TEST_F(DosRenameTest, ErrorNumbers) {
  Put("Board/file", "x");
  fs::create_directory(root_ + "/Board/Dir");
  Put("Board/Dir/inside", "y");
  EXPECT_EQ(dos::RenameFile("C:\\BOARD\\MISSING", "C:\\BOARD\\OTHER"), dos::kFileNotFound);
  EXPECT_EQ(dos::RenameFile("C:\\NOWHERE\\FILE", "C:\\BOARD\\OTHER"), dos::kPathNotFound);
  EXPECT_EQ(dos::RenameFile("C:\\BOARD\\FILE", "C:\\NOWHERE\\FILE"), dos::kPathNotFound);
  EXPECT_EQ(dos::RenameFile("Q:\\FILE", "C:\\BOARD\\OTHER"), dos::kPathNotFound);
  // Directories are not renamed, nor replaced by a file.
  EXPECT_EQ(dos::RenameFile("C:\\BOARD\\DIR", "C:\\BOARD\\OTHER"), dos::kAccessDenied);
  EXPECT_EQ(dos::RenameFile("C:\\BOARD\\FILE", "C:\\BOARD\\DIR"), dos::kAccessDenied);
  EXPECT_EQ(Get("Board/file"), "x");
  EXPECT_EQ(Get("Board/Dir/inside"), "y");
  EXPECT_TRUE(fs::is_directory(root_ + "/Board/Dir"));
}

}  // namespace

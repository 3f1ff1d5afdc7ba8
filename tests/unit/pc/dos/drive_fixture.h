// A fresh machine whose drive C: is a directory of the test's own, made
// fresh for each test and removed after it; files are put there and read
// back by their host names relative to it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/dos/dos_text_files.h"
#include "pc/machine_fixture.h"
#include "temp_dir.h"

namespace qs_test {

class DriveTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    root_ = MakeTempDir("qs_drive");
    ASSERT_FALSE(root_.empty());
    setenv("QUICKSIFT_DRIVE_C", root_.c_str(), 1);
  }
  void TearDown() override {
    pc::dos::CloseAllFiles();
    unsetenv("QUICKSIFT_DRIVE_C");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    MachineTest::TearDown();
  }

  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }
  void Put(const std::string& relative, const std::string& contents = "") {
    std::ofstream(Host(relative), std::ios::binary) << contents;
  }
  std::string Get(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Every line of a DOS text file, read as the program reads it.
  std::vector<std::string> ReadAllLines(const std::string& dos_name) {
    pc::dos::TextFile file;
    std::vector<std::string> lines;
    EXPECT_EQ(pc::dos::ResetText(file, dos_name), 0);
    pc::Text255 line;
    while (!pc::dos::TextEof(file)) {
      EXPECT_EQ(pc::dos::ReadLn(file, line), 0);
      lines.push_back(line.str());
      if (lines.size() > 100) break;  // a reader that never ends
    }
    EXPECT_EQ(pc::dos::CloseText(file), 0);
    return lines;
  }

  std::string root_;
};

}  // namespace qs_test

// A fresh machine and a small host board for each test. The board is written
// by tools/boardgen.py from a JSON description the test spells out, so every
// fixture shows its recipe.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/direct_screen.h"
#include "display/local_console.h"
#include "door/board_records.h"
#include "door/door_state.h"
#include "packer/packer_state.h"
#include "pc/dos/dos.h"
#include "pc/machine_fixture.h"
#include "temp_dir.h"

// Counted strings print as text in test failures.
namespace pc {
template <std::size_t N>
void PrintTo(const CountedString<N>& text, std::ostream* out) {
  *out << '"' << text.view() << '"';
}
}  // namespace pc

namespace qs_test {

class BoardTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    dir_ = qs_test::MakeTempDir("qsp");
    ASSERT_FALSE(dir_.empty());
    Packer = PackerState{};
    // The packer's screen lines go through the door's output layer: a local
    // caller, so nothing needs a port.
    InitConsole();
    InitVideo();
    ResetDoorState();
    DoorState.Drop.Set(Drop::LocalMode, true);
    DoorState.Drop.Set(Drop::TimeLeftSecs, 3600);
    DoorState.HostConfig.Set(HostConfig::DropDir, pc::Text255(dir_));
  }
  void TearDown() override {
    MachineTest::TearDown();
    std::filesystem::remove_all(dir_);
  }

  // Writes the board described by json into the test's directory.
  void BuildBoard(const std::string& json) {
    std::string description = dir_ + "/board.json";
    std::ofstream(description) << json;
    std::filesystem::path source = std::filesystem::path(__FILE__).parent_path() / "../../..";
    std::string command = "/usr/bin/python3 " + (source / "tools/boardgen.py").string() + " " +
                          description + " " + dir_ + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The command line the board would give the door.
  void SetArguments(std::vector<std::string> arguments) {
    arguments_ = std::move(arguments);
    arguments_.insert(arguments_.begin(), "quicksift");
    argv_.clear();
    for (const std::string& a : arguments_) argv_.push_back(a.c_str());
    pc::dos::SetCommandLine(static_cast<int>(argv_.size()), argv_.data());
  }

  // A directory of the board (relative, '/'-separated) as the records name it.
  std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }
  pc::Text255 DosPath(const std::string& relative) const { return pc::Text255(Path(relative)); }

  std::string ReadFile(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void WriteFile(const std::string& relative, const std::string& bytes) const {
    std::ofstream(Path(relative), std::ios::binary) << bytes;
  }
  std::vector<UserRecord> ReadUsers(const std::string& conference) const {
    std::string bytes = ReadFile(conference + "/Users.Cnf");
    std::vector<UserRecord> users(bytes.size() / UserRecord::kSize);
    for (std::size_t i = 0; i < users.size(); ++i)
      std::copy_n(bytes.data() + i * UserRecord::kSize, UserRecord::kSize, users[i].bytes.data());
    return users;
  }

  std::string dir_;

 private:
  std::vector<std::string> arguments_;
  std::vector<const char*> argv_;
};

// CR LF line ends for a text written with '\n'.
inline std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace qs_test

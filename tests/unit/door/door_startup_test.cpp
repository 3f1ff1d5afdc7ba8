// Door start-up: the command line, SYSTEM, the host files, the local screen.
#include "door/door_startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "display/local_console.h"
#include "door/door_state.h"
#include "packer/board_fixture.h"
#include "pc/core/memory.h"
#include "pc/dos/dos_text_files.h"
#include "pc/machine.h"

namespace {

using qs_test::BoardTest;

// Runs DoorInitialisation against small boards built on disk and checks how it ends and what it
// leaves behind. Each test builds its board, sets the command line and SYSTEM, then calls Start.
// The result separates the two outcomes: 0 means the door halted with an error text on the screen,
// -1 means start-up returned. The tests then read rows straight out of text-mode video memory, or
// look at the console and the global DoorState. SYSTEM belongs to the test process itself, so the
// fixture clears it before and after each test.
std::string ScreenRow(int y) {
  std::string row;
  for (int x = 1; x <= 80; ++x) {
    // A cell is two bytes, character first, and a row is 160 bytes: column 5 of row 7 is at 6 *
    // 160 + 4 * 2 = 968.
    row.push_back(static_cast<char>(
        pc::ReadByte({0xB800, static_cast<uint16_t>((y - 1) * 160 + (x - 1) * 2)})));
  }
  // On a blank row the search gives npos, and npos + 1 wraps to 0, so the result is an empty
  // string.
  return row.substr(0, row.find_last_not_of(' ') + 1);
}

class StartUpTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // A SYSTEM inherited from the shell would otherwise hide the unset case.
    unsetenv("SYSTEM");
  }
  void TearDown() override {
    unsetenv("SYSTEM");
    BoardTest::TearDown();
  }
  int Start() {
    return pc::RunUntilHalt([] { DoorInitialisation(); });
  }
  const std::string kHeader = "   QuickSift 1.0  -  ASCII offline mail door for multi-node boards";
};

TEST_F(StartUpTest, EveryStartUpErrorShowsItsTextUnderTheHeaderAndEndsWithZero) {
  BuildBoard(R"({"node": "7", "paths": "host"})");
  const std::string system = Path("BBS");
  struct Case {
    std::vector<std::string> arguments;
    const char* system;  // nullptr: unset
    std::vector<std::string> message;
  };
  std::string upper = system;
  // ASCII capitals lie 32 below the small letters ('a' 97, 'A' 65); other bytes of the path stay
  // as they are.
  for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  // The space after \xFE ends the hex escape; an F directly behind it would be read as another hex
  // digit. With two backslashes before CONFIG.8, the directory may take at most 52 of the row's 80
  // columns.
  const std::string config_missing = "\xFE File Not Found: " + upper + "\\\\CONFIG.8";
  // 0 and 256 lie just outside the accepted node numbers. The argument cases set SYSTEM to "x",
  // which is no board, so they also show that the argument is judged first. Node 8 is a good
  // number, but the board was built for node 7 and has no CONFIG.8.
  const std::vector<Case> cases = {
      {{}, "x", {"Usage  : QuikSift <Nd>"}},
      {{"abc"}, "x", {"\xFE Invalid Node Number!"}},
      {{"0"}, "x", {"\xFE Invalid Node Number!"}},
      {{"256"}, "x", {"\xFE Invalid Node Number!"}},
      {{"-3"}, "x", {"\xFE Invalid Node Number!"}},
      {{"12a"}, "x", {"\xFE Invalid Node Number!"}},
      {{"7"},
       nullptr,
       {"\xFE You Must have enviroment SYSTEM set to point to your bbs path!",
        "\xFE Example: SET SYSTEM=C:\\BBS\\"}},
      {{"7"}, "", {"\xFE You Must have enviroment SYSTEM set to point to your bbs path!"}},
      {{"8"}, system.c_str(), {config_missing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "no argument" : c.arguments[0]);
    SetArguments(c.arguments);
    if (c.system != nullptr)
      setenv("SYSTEM", c.system, 1);
    else
      unsetenv("SYSTEM");
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(ScreenRow(1), kHeader);
    EXPECT_EQ(ScreenRow(2), std::string(75, '-'));
    // Messages start on row 3, below the header and its rule. Rows after the listed ones are not
    // compared, so the empty SYSTEM case checks just the first line.
    for (std::size_t i = 0; i < c.message.size(); ++i) {
      EXPECT_EQ(ScreenRow(3 + static_cast<int>(i)), c.message[i]);
    }
  }
}

TEST_F(StartUpTest, AMissingDropFileNamesItsDirectoryInCapitals) {
  BuildBoard(R"({"node": "7", "paths": "host"})");
  // The configuration for node 7 stays, so start-up gets past it and stops at the drop file.
  std::filesystem::remove(Path("BBS/SXDOOR.7"));
  SetArguments({"7"});
  setenv("SYSTEM", Path("BBS").c_str(), 1);
  EXPECT_EQ(Start(), 0);
  std::string drop_dir = Path("BBS");
  for (char& ch : drop_dir) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  EXPECT_EQ(ScreenRow(3), "\xFE File Not Found: " + drop_dir + "\\SXDOOR.7");
}

TEST_F(StartUpTest, NodeNumbersFollowTheNumberRuleAndSystemGetsItsBackslash) {
  BuildBoard(R"({"node": "12", "paths": "drive", "drive": "S",
                 "drop": {"status_line_on": 0, "graphics": "ans"}})");
  // Maps drive S to the board's directory, so S:\BBS is its BBS directory.
  ASSERT_EQ(setenv("QUICKSIFT_DRIVE_S", dir_.c_str(), 1), 0);
  // Every spelling means 12: a leading zero, a plus sign, and $ for hexadecimal in either case.
  for (const char* node : {"12", "012", "+12", "$C", "$c"}) {
    for (const char* system : {"S:\\BBS", "S:\\BBS\\"}) {
      SCOPED_TRACE(std::string(node) + " " + system);
      SetArguments({node});
      setenv("SYSTEM", system, 1);
      EXPECT_EQ(Start(), -1);  // start-up returned: the door is ready
      EXPECT_EQ(DoorState.NodeNumber, 12);
      EXPECT_EQ(DoorState.BbsDir, "S:\\BBS\\");
      // "ans" in lower case is not an ANSI caller.
      EXPECT_EQ(DoorState.GraphicsMode, "ASC");
    }
  }
  // TearDown clears SYSTEM but not this variable, which would stay set for later tests in the
  // process.
  unsetenv("QUICKSIFT_DRIVE_S");
}

TEST_F(StartUpTest, ALocalCallerOpensNoPortWhateverThePortSettingsSay) {
  BuildBoard(R"({"node": "3", "paths": "host",
                 "config": {"com_port_number": 9, "port_base_text": "$FFFF", "port_irq": 99},
                 "drop": {"local_mode": 1}})");
  SetArguments({"3"});
  setenv("SYSTEM", Path("BBS").c_str(), 1);
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(DoorState.Port, nullptr);
  EXPECT_EQ(DoorState.PortError, 0);
}

// The cursor at screen column 5, row 7 when the door starts: the status line
// takes the top two rows and the cursor keeps its place on the screen (row
// 7 inside a window from row 3); without it the cursor goes to column one
// of its row.
struct StatusLineStart {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  int status_line_on;
  uint8_t window_top;
  uint8_t cursor_x;
  // Counted from the window's top row: screen row 7 in a window from row 3 is 7 - 3 + 1 = 5.
  uint8_t cursor_y;
  const char* top_row;  // how screen row 1 starts; nullptr: not looked at
};

class StatusLineStartTest : public StartUpTest,
                            public ::testing::WithParamInterface<StatusLineStart> {};

TEST_P(StatusLineStartTest, TheWindowAndTheCursorFollowTheStatusLine) {
  const StatusLineStart& c = GetParam();
  BuildBoard(R"({"node": "3", "paths": "host", "drop": {"status_line_on": )" +
             std::to_string(c.status_line_on) + "}}");
  SetArguments({"3"});
  setenv("SYSTEM", Path("BBS").c_str(), 1);
  // Must come before Start, which works out the new cursor position from this one.
  ConsoleGoto(5, 7);
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(LocalConsole.WindowTop, c.window_top);
  EXPECT_EQ(ConsoleWhereX(), c.cursor_x);
  EXPECT_EQ(ConsoleWhereY(), c.cursor_y);
  if (c.top_row != nullptr) {
    EXPECT_EQ(ScreenRow(1).substr(0, 8), c.top_row);
  }
}

INSTANTIATE_TEST_SUITE_P(
    StartUpTest, StatusLineStartTest,
    ::testing::Values(StatusLineStart{"TakesTheTopRowsAndTheCursorKeepsItsPlace", 1, 3, 5, 5,
                                      "Jane Doe"},
                      StatusLineStart{"OffTheCursorGoesToColumnOneOfItsRow", 0, 1, 1, 7, nullptr}),
    [](const ::testing::TestParamInfo<StatusLineStart>& info) {
      return std::string(info.param.name);
    });

TEST_F(StartUpTest, AnExistingCaptureFileIsContinued) {
  BuildBoard(R"({"node": "3", "paths": "host", "drop": {"capture_on": 1}})");
  std::filesystem::create_directories(Path("CAP"));
  // The capture directory is the board's default; find it from the record.
  SetArguments({"3"});
  setenv("SYSTEM", Path("BBS").c_str(), 1);
  EXPECT_EQ(Start(), -1);
  std::string capture =
      std::string(DoorState.HostConfig.Get(HostConfig::CaptureDir).view()) + "/SXCAP3.CAP";
  // Created at start-up, and closed by the exit chain when the run ended.
  EXPECT_TRUE(std::filesystem::is_regular_file(capture));
  EXPECT_EQ(DoorState.CaptureFile.mode, pc::dos::TextFile::Mode::kClosed);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // door opens the file. The closing 0x1A is the DOS end-of-text mark; the appended text must
  // replace it, giving "firstmore".
  std::ofstream(capture, std::ios::binary | std::ios::trunc) << "first\x1a";
  // Relies on the node number and capture directory that Start left in DoorState. The file stays
  // open after this run, so the test writes to it and closes it itself.
  EXPECT_EQ(pc::RunUntilHalt([] { OpenCaptureFile(); }), -1);
  ASSERT_EQ(pc::dos::Write(DoorState.CaptureFile, "more"), 0);
  ASSERT_EQ(pc::dos::CloseText(DoorState.CaptureFile), 0);
  // ReadFile takes a path relative to the board's directory, so that prefix and its slash are cut
  // off.
  EXPECT_EQ(ReadFile(capture.substr(dir_.size() + 1)), "firstmore");
}

}  // namespace

// The input poll: sysop keys, the early exits, line input.
#include "door/input.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "display/local_console.h"
#include "display/output.h"
#include "door/door_board_fixture.h"
#include "door/door_state.h"
#include "door/time_accounting.h"

namespace {

using qs_test::LocalDoorTest;

char g_key = 0;
void Poll() {
  g_key = GetKey();
}
pc::Text255 g_line;
void ReadOne() {
  g_line = ReadLine(1);
}
void ReadTen() {
  g_line = ReadLine(10);
}

TEST_F(LocalDoorTest, SysopTogglesFlipTheirFlagAndRedrawTheFlagsField) {
  StartDoor(R"("graphics": "ANS")");
  // The caller starts with ANSI graphics and the board's flags off; each
  // key turns its flag the other way, and back at the second press.
  struct Case {
    uint8_t scan;
    int column;  // of its letter in the flags field
    char off, on;
    bool on_at_start;
    bool (*flag)();  // as the door holds it
  };
  const Case cases[] = {
      {0x1E, 68, 'a', 'A', true, [] { return DoorState.AnsiCaller(); }},  // Alt-A: graphics
      {0x1F, 69, 's', 'S', false, [] { return DoorState.Drop.Get(Drop::FlagS); }},  // Alt-S
      {0x2E, 70, 'c', 'C', false, [] { return DoorState.Drop.Get(Drop::FlagC); }},  // Alt-C
      {0x21, 72, 'f', 'F', false, [] { return DoorState.Drop.Get(Drop::FlagF); }},  // Alt-F
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on);
    bool on = c.on_at_start;
    EXPECT_EQ(c.flag(), on);
    EXPECT_EQ(ScreenText(c.column, 1, 1)[0], on ? c.on : c.off);
    for (int press = 0; press < 2; ++press) {
      ExtendedKey(c.scan);
      EXPECT_EQ(pc::RunUntilHalt(Poll), -1);
      EXPECT_EQ(g_key, 0);  // extended keys never reach the caller
      on = !on;
      EXPECT_EQ(c.flag(), on);
      EXPECT_EQ(ScreenText(c.column, 1, 1)[0], on ? c.on : c.off);
    }
  }
  EXPECT_EQ(DoorState.GraphicsMode, "ANS");
}

TEST_F(LocalDoorTest, PageUpAndDownMoveTheTimeByFiveMinutesAndShowItAtOnce) {
  StartDoor(R"("time_left_secs": 600)");
  ExtendedKey(0x49);
  pc::RunUntilHalt(Poll);
  EXPECT_EQ(DoorState.Drop.Get(Drop::TimeLeftSecs), 900);
  EXPECT_EQ(ScreenText(43, 1, 8), "Left: 15");
  ExtendedKey(0x51);
  ExtendedKey(0x51);
  pc::RunUntilHalt(Poll);
  pc::RunUntilHalt(Poll);
  EXPECT_EQ(DoorState.Drop.Get(Drop::TimeLeftSecs), 300);
  EXPECT_EQ(ScreenText(43, 1, 8), "Left: 5 ");
  // Sysop keys are not the caller's activity.
  EXPECT_EQ(DoorState.LastKeyTicks, 0u);
}

TEST_F(LocalDoorTest, PageDownPastTheEndEndsTheDoorInTheSamePoll) {
  StartDoor(R"("time_left_secs": 200)");
  ExtendedKey(0x51);
  EXPECT_EQ(pc::RunUntilHalt(Poll), 0);
  EXPECT_EQ(DropOnDisk().Get(Drop::TimeLeftSecs), -100);
}

// The time left stops at the limits of its 32 bits: PgUp on the most time
// there is keeps it (the visit goes on), PgDn on the least keeps that, and
// a drop file's least time minus what has passed is still the least.
TEST_F(LocalDoorTest, TheTimeLeftStopsAtItsLimitsInsteadOfWrappingRound) {
  StartDoor(R"("time_left_secs": 2147483647)");
  ExtendedKey(0x49);
  EXPECT_EQ(pc::RunUntilHalt(Poll), -1) << "the visit ended";
  EXPECT_EQ(DoorState.Drop.Get(Drop::TimeLeftSecs), INT32_MAX);
  EXPECT_EQ(TimeLeft(), INT32_MAX);

  DoorState.Drop.Set(Drop::TimeLeftSecs, INT32_MIN + 100);
  ExtendedKey(0x51);
  EXPECT_EQ(pc::RunUntilHalt(Poll), 0);
  EXPECT_EQ(DoorState.Drop.Get(Drop::TimeLeftSecs), INT32_MIN);
  EXPECT_EQ(DropOnDisk().Get(Drop::TimeLeftSecs), INT32_MIN);

  DoorState.Drop.Set(Drop::TimeLeftSecs, INT32_MIN + 5);
  clock_.AdvanceTicks(182);  // ten seconds
  EXPECT_EQ(TimeLeft(), INT32_MIN);
}

TEST_F(LocalDoorTest, MacrosAreWrittenCodedAndInterruptInput) {
  StartDoor();
  ExtendedKey(0x54);  // Shift-F1: macro 1
  pc::RunUntilHalt(Poll);
  EXPECT_TRUE(DoorState.SysopInterrupted);
  EXPECT_NE(Screen().find("Hello from the sysop!"), std::string::npos);
  ExtendedKey(0x5E);  // Ctrl-F1: macro 11, empty
  pc::RunUntilHalt(Poll);
  EXPECT_TRUE(DoorState.SysopInterrupted);
  pc::RunUntilHalt(Poll);
  EXPECT_FALSE(DoorState.SysopInterrupted);
  // A line being typed ends with what was typed so far.
  Keys("ab");
  ExtendedKey(0x54);
  Keys("cd\r");
  pc::RunUntilHalt(ReadTen);
  EXPECT_EQ(g_line, "ab");
}

TEST_F(LocalDoorTest, F10HidesAndShowsTheStatusLineWithTheCursorInPlace) {
  StartDoor();
  ConsoleGoto(4, 6);  // screen row 8
  ExtendedKey(0x44);
  pc::RunUntilHalt(Poll);
  EXPECT_FALSE(DoorState.StatusLineOn());
  EXPECT_EQ(ScreenText(1, 1, 8), std::string(8, ' '));
  EXPECT_EQ(pc::ReadByte({0xB800, 1}), 0x00);
  EXPECT_EQ(LocalConsole.WindowTop, 1);
  EXPECT_EQ(ConsoleWhereX(), 4);
  EXPECT_EQ(ConsoleWhereY(), 8);
  ExtendedKey(0x44);
  pc::RunUntilHalt(Poll);
  EXPECT_TRUE(DoorState.StatusLineOn());
  EXPECT_EQ(ScreenText(1, 1, 8), "Jane Doe");
  EXPECT_EQ(LocalConsole.WindowTop, 3);
  EXPECT_EQ(ConsoleWhereY(), 6);
}

TEST_F(LocalDoorTest, AltQOpensAndClosesTheCaptureFile) {
  StartDoor();
  ExtendedKey(0x10);
  pc::RunUntilHalt(Poll);
  ASSERT_TRUE(DoorState.CaptureOn());
  EXPECT_EQ(ScreenText(71, 1, 1), "Q");
  WriteCoded("@X0Ehi\b");
  ExtendedKey(0x10);
  pc::RunUntilHalt(Poll);
  EXPECT_FALSE(DoorState.CaptureOn());
  EXPECT_EQ(ScreenText(71, 1, 1), "q");
  std::string capture =
      std::string(DoorState.HostConfig.Get(HostConfig::CaptureDir).view()) + "/SXCAP3.CAP";
  EXPECT_EQ(ReadFile(capture.substr(dir_.size() + 1)), "\x1b[0m\x1b[1;33mhi\b");
}

TEST_F(LocalDoorTest, AltHAndAltXEndTheDoorWithTheDropFileWrittenBack) {
  for (uint8_t scan : {uint8_t{0x23}, uint8_t{0x2D}}) {
    SCOPED_TRACE(scan);
    StartDoor(R"("time_left_secs": 1000, "paged_sysop": 1)");
    clock_.AdvanceTicks(182);  // ten seconds
    ExtendedKey(0x1F);         // Alt-S first: the flag goes back to the board
    ExtendedKey(scan);
    pc::RunUntilHalt(Poll);
    EXPECT_EQ(pc::RunUntilHalt(Poll), 0);
    Drop d = DropOnDisk();
    EXPECT_EQ(d.Get(Drop::TimeLeftSecs), 990);
    EXPECT_TRUE(d.Get(Drop::FlagS));
    EXPECT_FALSE(d.Get(Drop::CarrierLost));
    EXPECT_EQ(d.Get(Drop::UserName), "Jane Doe");
  }
}

TEST_F(LocalDoorTest, TheWarningComesOnceAtTwoMinutesAndAgainAfterMoreTime) {
  StartDoor(R"("time_left_secs": 121)");
  pc::RunUntilHalt(Poll);
  EXPECT_FALSE(DoorState.TimeWarned);
  clock_.AdvanceTicks(19);  // one whole second
  pc::RunUntilHalt(Poll);
  EXPECT_TRUE(DoorState.TimeWarned);
  std::string screen = Screen();
  std::size_t first = screen.find("Warning only 2 minutes left!!!");
  ASSERT_NE(first, std::string::npos);
  pc::RunUntilHalt(Poll);
  EXPECT_EQ(Screen().find("Warning only 2 minutes left!!!", first + 1), std::string::npos);

  ExtendedKey(0x49);  // PgUp: 420 left, the warning re-arms
  pc::RunUntilHalt(Poll);
  EXPECT_FALSE(DoorState.TimeWarned);
  ExtendedKey(0x51);  // PgDn: 120 left again
  pc::RunUntilHalt(Poll);
  EXPECT_TRUE(DoorState.TimeWarned);
}

TEST_F(LocalDoorTest, NoTimeLeftEndsTheDoorAtTheFirstPollWithoutAWarning) {
  StartDoor(R"("time_left_secs": 0)");
  EXPECT_EQ(pc::RunUntilHalt(Poll), 0);
  EXPECT_FALSE(DoorState.TimeWarned);
  EXPECT_EQ(Screen().find("Warning"), std::string::npos);
  EXPECT_EQ(DropOnDisk().Get(Drop::TimeLeftSecs), 0);
}

TEST_F(LocalDoorTest, FiveMinutesWithoutAKeyEndTheDoor) {
  StartDoor(R"("time_left_secs": 3600)");
  clock_.AdvanceTicks(5459);  // 299 seconds
  ExtendedKey(0x49);          // a sysop key is no activity
  EXPECT_EQ(pc::RunUntilHalt(Poll), -1);
  Key('x');  // the caller's key is
  EXPECT_EQ(pc::RunUntilHalt(Poll), -1);
  clock_.AdvanceTicks(5459);
  EXPECT_EQ(pc::RunUntilHalt(Poll), -1);
  clock_.AdvanceTicks(1);
  EXPECT_EQ(pc::RunUntilHalt(Poll), 0);
}

// Elapsed seconds are the whole part of the ticks over 18.2, also where a
// second begins and across midnight.
TEST_F(LocalDoorTest, ElapsedSecondsAreTheTicksOver18Point2CutToWholeSeconds) {
  StartDoor();
  for (uint32_t ticks : {0u, 18u, 19u, 90u, 91u, 92u, 182u, 5459u, 5460u, 65535u, 1000000u}) {
    clock_.SetTicks(ticks);
    EXPECT_EQ(ElapsedSeconds(0), static_cast<int32_t>(std::trunc(ticks / 18.2))) << ticks;
  }
  clock_.SetTicks(10);  // 100 ticks after a mark set 90 ticks before midnight
  EXPECT_EQ(ElapsedSeconds(static_cast<uint32_t>(pc::kTicksPerDay) - 90), 5);
}

TEST_F(LocalDoorTest, TheStatusRefreshWaitsForAWholeSecond) {
  StartDoor(R"("time_left_secs": 180)");
  EXPECT_EQ(ScreenText(43, 1, 7), "Left: 3");
  auto mark = [] { pc::WriteByte({0xB800, (43 - 1) * 2}, 'X'); };
  mark();
  clock_.AdvanceTicks(18);  // under a second since the last refresh
  pc::RunUntilHalt(Poll);
  EXPECT_EQ(ScreenText(43, 1, 7), "Xeft: 3");
  clock_.AdvanceTicks(1);
  pc::RunUntilHalt(Poll);
  EXPECT_EQ(ScreenText(43, 1, 7), "Left: 2");
  mark();
  pc::RunUntilHalt(Poll);
  EXPECT_EQ(ScreenText(43, 1, 1), "X");
}

TEST_F(LocalDoorTest, LineInputEditsEchoesAndKeepsItsLimit) {
  StartDoor();
  // What each line left on the screen where it was typed: only the keys it
  // took are echoed, Backspace and Ctrl-X erase what they take back, and
  // Enter moves to the next row.
  struct Case {
    std::string keys;
    void (*read)();
    const char* line;
    const char* echo;  // the first five columns of the row
  };
  const Case cases[] = {
      {"ab\bc\r", ReadOne, "c", "c    "},  // 'b' past the limit: neither taken nor shown
      {"hello\x18yo\r", ReadTen, "yo", "yo   "},
      // 127 counts as printable; ESC and Ctrl-A do not.
      {std::string("\x1b\x01\x7f\r", 4), ReadTen, "\x7f", "\x7f    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const int column = ConsoleWhereX();
    const int row = LocalConsole.WindowTop + ConsoleWhereY() - 1;
    Keys(c.keys);
    pc::RunUntilHalt(c.read);
    EXPECT_EQ(g_line, c.line);
    EXPECT_EQ(ScreenText(column, row, 5), c.echo);
    EXPECT_EQ(LocalConsole.WindowTop + ConsoleWhereY() - 1, row + 1);
  }
}

}  // namespace

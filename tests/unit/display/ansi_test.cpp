// The local ANSI interpreter.
#include "display/ansi.h"

#include <gtest/gtest.h>

#include <string_view>

#include "display/local_console.h"
#include "door/door_fixture.h"
#include "door/door_state.h"

namespace {

using qs_test::DoorTest;

// Feeds text to the parser one character at a time and reads the result back from the emulated
// console. Parser state and pending parameters live in DoorState, not here, so a sequence left
// open by one call continues in the next. The tests set cursor or attribute first, since cases in
// a table share one fixture.
void Feed(std::string_view text) {
  for (char c : text) FeedAnsi(c);
}

TEST_F(DoorTest, CursorSequencesMoveWithinTheCallersScreen) {
  struct Case {
    const char* name;
    int x, y;  // cursor before
    const char* sequence;
    int want_x, want_y;
  };
  // Sequences give row before column, so 5;12 lands at x 12, y 5. The restore case must precede
  // the save case, or a position would already be saved.
  const Case cases[] = {
      {"home", 10, 10, "\x1b[H", 1, 1},
      {"position row;col", 1, 1, "\x1b[5;12H", 12, 5},
      {"f is the same as H", 1, 1, "\x1b[7;3f", 3, 7},
      {"zero parameters mean 1", 9, 9, "\x1b[0;0H", 1, 1},
      {"capped at 80 x 25", 1, 1, "\x1b[99;99H", 80, 25},
      {"back stops at column 1", 3, 4, "\x1b[5D", 1, 4},
      {"forward stops at column 80", 3, 4, "\x1b[100C", 80, 4},
      {"up stops at row 1", 3, 4, "\x1b[9A", 3, 1},
      {"down stops at row 25", 3, 4, "\x1b[40B", 3, 25},
      {"a missing count is 1", 3, 4, "\x1b[B", 3, 5},
      {"restore before any save stays put", 6, 7, "\x1b[u", 6, 7},
      {"save and restore", 6, 7, "\x1b[s\x1b[H\x1b[u", 6, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleGoto(static_cast<uint8_t>(c.x), static_cast<uint8_t>(c.y));
    Feed(c.sequence);
    EXPECT_EQ(ConsoleWhereX(), c.want_x);
    EXPECT_EQ(ConsoleWhereY(), c.want_y);
    // An unfinished sequence would swallow the start of the next case.
    EXPECT_EQ(DoorState.AnsiState, AnsiParserState::kGround);
  }
}

TEST_F(DoorTest, ATargetBeyondASmallerWindowLeavesTheCursor) {
  SetTextWindow(1, 3, 80, 25);  // the status line takes rows 1 and 2
  ConsoleGoto(4, 4);
  // The target is capped to 80 x 25, but this window has only 23 rows, so the move is dropped, not
  // clamped.
  Feed("\x1b[99;99H");
  EXPECT_EQ(ConsoleWhereX(), 4);
  EXPECT_EQ(ConsoleWhereY(), 4);
}

TEST_F(DoorTest, AttributeSequences) {
  struct Case {
    const char* sequence;
    uint8_t before, after;
  };
  // ANSI and PC colour numbers differ: from 0x07, 1 gives 0x0F, 33 makes the foreground 0x0E, and
  // 44 adds blue for 0x1E. A bare m changes nothing, unlike 0m.
  const Case cases[] = {
      {"\x1b[1;33;44m", 0x07, 0x1E},
      {"\x1b[m", 0x1E, 0x1E},
      {"\x1b[0m", 0x9E, 0x07},
      {"\x1b[5m", 0x07, 0x87},
      {"\x1b[7m", 0x1E, 0x61},
      {"\x1b[31m", 0x1F, 0x1C},
      {"\x1b[47m", 0x01, 0x71},
      {"\x1b[99m", 0x07, 0x07},
      // Only ten parameter characters fit: the 33 never arrives.
      {"\x1b[1;1;1;1;1;33m", 0x07, 0x0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sequence + 1);
    SetConsoleAttr(c.before);
    Feed(c.sequence);
    EXPECT_EQ(ConsoleAttr(), c.after);
  }
}

TEST_F(DoorTest, ColourSequencesAreSwallowedWhenLocalColourIsOff) {
  DoorState.HostConfig.Set(HostConfig::LocalColourOff, 1);
  SetConsoleAttr(0x07);
  ConsoleGoto(1, 1);
  // The cursor move still works; only the colour change is ignored.
  Feed("\x1b[1;31mA\x1b[3;5HB");
  EXPECT_EQ(ConsoleAttr(), 0x07);
  EXPECT_EQ(Row(1), "A");
  EXPECT_EQ(CharAt(5, 3), 'B');
}

TEST_F(DoorTest, AbandonedSequencesAndStrayEscapes) {
  ConsoleGoto(1, 1);
  Feed("\x1b[?7h|\x1b\x1b[1m|\x1bxA");
  // '?' abandons its sequence; the second ESC is dropped after the first;
  // ESC x drops the x.
  EXPECT_EQ(Row(1), "7h|[1m|A");
}

TEST_F(DoorTest, EraseDisplayClearsOnlyForTwo) {
  DoorState.Drop.Set(Drop::StatusLineOn, true);
  SetTextWindow(1, 3, 80, 25);
  ConsoleGoto(1, 1);
  Feed("text");
  Feed("\x1b[J\x1b[0J");
  EXPECT_EQ(Row(3), "text");
  // Moves the tracked row off 3, so the check below passes only if the erase resets it.
  DoorState.CursorY = 9;
  Feed("\x1b[2J");
  EXPECT_EQ(Row(3), "");
  EXPECT_EQ(DoorState.CursorX, 1);
  EXPECT_EQ(DoorState.CursorY, 3);
  // A form feed clears the window too.
  Feed("abc\x0c");
  EXPECT_EQ(Row(3), "");
}

TEST_F(DoorTest, ASequenceMaySpanSeveralTexts) {
  ConsoleGoto(1, 1);
  Feed("\x1b");
  // The split falls inside both numbers: the pieces join to 10;20H, row 10, column 20.
  Feed("[1");
  Feed("0;2");
  Feed("0H*");
  EXPECT_EQ(CharAt(20, 10), '*');
}

TEST_F(DoorTest, NextAnsiParamTakesOneParameterAtATime) {
  DoorState.AnsiParams = "12;5";
  EXPECT_EQ(NextAnsiParam(), 12);
  EXPECT_EQ(NextAnsiParam(), 5);
  // Exhausted and empty parameters both read as 0, but an empty one still uses up its separator.
  EXPECT_EQ(NextAnsiParam(), 0);
  DoorState.AnsiParams = ";5";
  EXPECT_EQ(NextAnsiParam(), 0);
  EXPECT_EQ(NextAnsiParam(), 5);
}

}  // namespace

// Output routing and the colour-code writer.
#include "display/output.h"

#include <gtest/gtest.h>

#include <string>

#include "display/local_console.h"
#include "display/upper_str.h"
#include "door/door_fixture.h"
#include "door/door_state.h"

namespace {

using qs_test::DoorTest;

// Sends text through the output routines and compares the two places it ends up: the bytes for the
// caller, read back with Sent() after StartCapture(), and the local screen with its attributes.
// Colour codes are "@X" followed by a background and a foreground digit, and become ANSI sequences
// or are dropped depending on GraphicsMode. DoorState carries the tracked cursor, the last
// background and the visible count from one write to the next, so tests set the parts they depend
// on first.
TEST_F(DoorTest, ColourCodesBecomeAnsiSequencesForAnAnsiCaller) {
  struct Case {
    const char* name;
    const char* coded;
    const char* sent;
  };
  // In "@X17@X12" the first code sends the background sequence and then foreground 37; the second
  // has the same background and sends just 32. A foreground of 8 or more makes the next code send
  // its background again, which is why "@X1E@X1E" repeats both sequences.
  const Case cases[] = {
      {"a bright foreground forgets the background", "@X1E@X1E",
       "\x1b[0;34;44m\x1b[1;33m\x1b[0;34;44m\x1b[1;33m"},
      {"an unchanged background is not sent again", "@X17@X12", "\x1b[0;34;44m\x1b[37m\x1b[32m"},
      {"after a bright code the background comes again", "@X18@X12",
       "\x1b[0;34;44m\x1b[1;30m\x1b[0;34;44m\x1b[32m"},
      {"F is a reset followed by bold", "@X0F", "\x1b[0m\x1b[0;1m"},
      {"lower-case x works too", "@x04", "\x1b[0m\x1b[31m"},
      {"a background letter changes only the foreground", "@Xa1", "\x1b[34m"},
      {"a lower-case foreground letter changes only the background", "@X0a", "\x1b[0m"},
      {"a code cut short by the end sends what is there", "ab@X1", "ab\x1b[0;34;44m"},
      {"an @X at the end sends nothing more", "ab@X", "ab"},
      {"a clear-screen token", "@CLS@x", "\x1b[2Jx"},
      {"the token in any case", "@cls@", "\x1b[2J"},
      {"a token without its closing @ is printed", "@CLS", "@CLS"},
      {"other tokens are upper-cased up to @ or space", "meet @noon today", "meet @NOON today"},
      {"field widths are cut from tokens", "@name:a20@", "@NAME@"},
      {"a lone @ at the end is printed", "mail@", "mail@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a case would inherit the background of the one before. "@X17@X12" ends on
    // background 1, and the next case, starting with "@X18", would then lack its first sequence.
    DoorState.LastBackground = DoorStateRecord::kNoBackground;
    StartCapture();
    WriteCoded(c.coded);
    EXPECT_EQ(Sent(), c.sent);
  }
}

TEST_F(DoorTest, AnAsciiCallerGetsTheTextWithoutColoursButTheClearScreen) {
  DoorState.GraphicsMode = "ASC";
  SetConsoleAttr(0x07);
  StartCapture();
  WriteCoded("@X0EHello");
  EXPECT_EQ(Sent(), "Hello");
  EXPECT_EQ(Row(1), "Hello");
  EXPECT_EQ(AttrAt(1, 1), 0x07);
  WriteCoded("@CLS@");
  // Sent() returns everything since StartCapture(), so the earlier "Hello" is still in front.
  EXPECT_EQ(Sent(), "Hello\x1b[2J");
}

TEST_F(DoorTest, ColourCodesSetTheLocalAttributeAndDrawAtTheTrackedCursor) {
  DoorState.CursorX = 5;
  DoorState.CursorY = 3;
  WriteCoded("@X1EHi");
  EXPECT_EQ(ConsoleAttr(), 0x1E);
  EXPECT_EQ(CharAt(5, 3), 'H');
  EXPECT_EQ(AttrAt(6, 3), 0x1E);
  EXPECT_EQ(DoorState.CursorX, 7);
  // The hardware cursor follows the tracked one when the text ends.
  EXPECT_EQ(ConsoleWhereX(), 7);
  EXPECT_EQ(ConsoleWhereY(), 3);
}

TEST_F(DoorTest, VisibleCountCountsWhatReachedTheScreen) {
  WriteCoded("@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ");
  // The codes don't count: "(Pause)" is 7, "..." 3, "Space to Resume" 15, and the colon and the
  // space 1 each, 27 in all.
  EXPECT_EQ(DoorState.VisibleCount, 27);
  WriteCoded("@name@ x");
  // The count starts again with each write. The unknown token is printed as "@NAME@", so its 6
  // characters count along with " x".
  EXPECT_EQ(DoorState.VisibleCount, 8);
  WriteCoded("@CLS@");
  EXPECT_EQ(DoorState.VisibleCount, 0);
}

TEST_F(DoorTest, WriteDirectWrapsAndScrollsAtTheScreensEdges) {
  DoorState.CursorX = 79;
  DoorState.CursorY = 1;
  WriteCoded("abc");
  EXPECT_EQ(CharAt(79, 1), 'a');
  EXPECT_EQ(CharAt(80, 1), 'b');
  EXPECT_EQ(CharAt(1, 2), 'c');
  EXPECT_EQ(DoorState.CursorX, 2);
  EXPECT_EQ(DoorState.CursorY, 2);

  // A CR below the last row keeps the cursor on the last row and scrolls.
  DoorState.CursorX = 1;
  DoorState.CursorY = 25;
  ConsoleGoto(1, 25);
  // A carriage return without a line feed is enough to start a new row here.
  WriteCoded("last\rnext");
  EXPECT_EQ(DoorState.CursorY, 25);
  EXPECT_EQ(Row(24), "last");
  EXPECT_EQ(Row(25), "next");
}

TEST_F(DoorTest, ABackspaceAtTheLeftEdgeStaysOnTheScreen) {
  DoorState.CursorX = 1;
  DoorState.CursorY = 4;
  WriteCoded("\b");
  EXPECT_EQ(DoorState.CursorX, 1);
  // After "xy" the cursor is at column 3. The backspace steps to column 2 and blanks the 'y',
  // unlike ConsoleWrite, which erases nothing.
  WriteCoded("xy\b");
  EXPECT_EQ(DoorState.CursorX, 2);
  EXPECT_EQ(CharAt(2, 4), ' ');
}

TEST_F(DoorTest, PlainOutputIsInterpretedLocallyAndSentUnchanged) {
  StartCapture();
  WriteLine("\x1b[1;33mHi");
  EXPECT_EQ(Sent(), "\x1b[1;33mHi\r\n");
  EXPECT_EQ(Row(1), "Hi");
  // ANSI colour 33 is colour 6 in a PC attribute, and the bold from "1" adds 8, giving 0x0E.
  EXPECT_EQ(AttrAt(1, 1), 0x0E);
  EXPECT_EQ(DoorState.CursorY, 2);
  EXPECT_EQ(DoorState.CursorX, 1);
}

TEST_F(DoorTest, ALineOf255CharactersLosesItsLineEnd) {
  StartCapture();
  // The text alone fills a string of 255 characters, so there is no room for the CR and LF and
  // they are cut without an error.
  std::string text(255, 'x');
  WriteLine(pc::Text255(text));
  EXPECT_EQ(Sent(), text);
}

TEST_F(DoorTest, TheCaptureFileKeepsASingleBackspace) {
  StartCapture();
  WriteBoth("ab\b");
  EXPECT_EQ(Sent(), "ab\b");
  EraseChars(1);
  // EraseChars sends BS, space, BS; each BS is expanded only on the wire.
  EXPECT_EQ(Sent(), "ab\b\b \b");
}

TEST(UpperStr, TurnsOnlyAToZIntoCapitals) {
  // '`' and '{' are the neighbours of 'a' and 'z' in ASCII and would catch a range that is one too
  // wide. The two bytes above 0x7F must pass through unchanged.
  EXPECT_EQ(UpperStr("abz{`@ \x81\xE4"), "ABZ{`@ \x81\xE4");
}

}  // namespace

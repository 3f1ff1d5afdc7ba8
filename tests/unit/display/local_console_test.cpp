// The local console: window, cursor, teletype output, attribute and keys.
#include "display/local_console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "pc/bios/bios.h"
#include "pc/bios/bios_video.h"
#include "pc/bios/cga_status.h"
#include "pc/core/clock.h"
#include "pc/core/memory.h"
#include "pc/core/ports.h"
#include "pc/core/software_interrupts.h"
#include "pc/machine.h"
#include "pc/machine_fixture.h"

namespace {

using pc::bios::VideoAdapter;

// Boots an emulated PC for each test and drives the console through its public functions, then
// checks the results in text memory and in the BIOS cursor. Coordinates passed to the console are
// counted from 1 inside the current window, CellAt takes screen positions counted from 1, and the
// BIOS cursor counts from 0, so most expected values are a conversion between the three.
// InitConsole must run after each boot, because it takes the segment, the size and the attribute
// from the machine. The last test replaces the keyboard interrupt with a queue of its own.
class LocalConsoleTest : public qs_test::VideoMachineTest {
 protected:
  // Hides the base class's version so that a reboot in the middle of a test also initialises the
  // console again. The base call has to come first, since InitConsole works on the machine it
  // boots.
  void BootWith(VideoAdapter adapter, uint8_t rows = 25) {
    VideoMachineTest::BootWith(adapter, rows);
    InitConsole();
  }
  void SetUp() override { BootWith(VideoAdapter::kVga); }

  // A row is 80 cells of two bytes, character first and attribute second. Screen position (10, 5)
  // gives 4 * 160 + 9 * 2 = 658. The segment is the colour one, so the monochrome case below works
  // out its own address.
  static pc::FarPtr CellAt(int x, int y) {
    return pc::FarPtr{0xB800, static_cast<uint16_t>((y - 1) * 160 + (x - 1) * 2)};
  }
  static uint16_t Cell(int x, int y) { return pc::ReadWord(CellAt(x, y)); }
  static char Char(int x, int y) { return static_cast<char>(pc::ReadByte(CellAt(x, y))); }

  // Every cell different, so a stray store anywhere shows.
  static void FillScreen() {
    for (int y = 1; y <= 25; ++y) {
      for (int x = 1; x <= 80; ++x) pc::WriteWord(CellAt(x, y), Marker(x, y));
    }
  }
  // The attribute 0x50 is used by no test's own output, so a blank such as 0x1720 can't pass for a
  // marker. Position (5, 3) gives 5 + 9 = 14, the letter 'O', and so the cell 0x504F.
  static uint16_t Marker(int x, int y) {
    return static_cast<uint16_t>(0x5000 | ('A' + (x + 3 * y) % 26));
  }
};

TEST_F(LocalConsoleTest, StartsOnTheWholeScreenWithGreyOnBlack) {
  struct Case {
    VideoAdapter adapter;
    uint8_t rows;
    uint16_t segment;
  };
  const Case cases[] = {{VideoAdapter::kVga, 25, 0xB800},
                        {VideoAdapter::kVga, 50, 0xB800},
                        {VideoAdapter::kMono, 25, 0xB000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rows " << int{c.rows});
    // INT 10h function 02h sets the cursor, with the row in DH and the column in DL, both from 0.
    // 0x0A0A is therefore row 11, column 11, far from the corner that InitConsole must return to.
    pc::Registers regs{.ax = 0x0200, .dx = 0x0A0A};
    BootWith(c.adapter, c.rows);
    EXPECT_EQ(LocalConsole.ScreenSegment, c.segment);
    EXPECT_EQ(LocalConsole.WindowBottom, c.rows);
    EXPECT_EQ(LocalConsole.WindowRight, 80);
    EXPECT_EQ(ConsoleAttr(), 0x07);

    // Moved elsewhere and back by InitConsole.
    pc::Intr(0x10, regs);
    InitConsole();
    EXPECT_EQ(ConsoleWhereX(), 1);
    EXPECT_EQ(ConsoleWhereY(), 1);
    ConsoleGoto(1, c.rows);
    ConsoleWrite("x\n");  // the last row scrolls: the window reaches it
    // The 'x' was written on the last row and the line feed moved it up by one. With 25 rows it is
    // then in row 24, which starts at byte 23 * 160 = 3680.
    EXPECT_EQ(pc::ReadByte(pc::FarPtr{c.segment, static_cast<uint16_t>((c.rows - 2) * 160)}), 'x');
  }
}

// The cursor is the hardware cursor: placed by anyone, the console follows.
TEST_F(LocalConsoleTest, CursorIsTheHardwareCursor) {
  SetTextWindow(1, 3, 80, 25);
  pc::Registers regs{.ax = 0x0200, .dx = 0x0409};  // screen row 5, column 10
  pc::Intr(0x10, regs);
  EXPECT_EQ(ConsoleWhereX(), 10);
  // The window begins on screen row 3, so screen row 5 is window row 5 - 3 + 1 = 3. The column
  // needs no shift because the window starts at column 1.
  EXPECT_EQ(ConsoleWhereY(), 3);
  ConsoleWrite("ok");
  EXPECT_EQ(Char(10, 5), 'o');
  EXPECT_EQ(Char(11, 5), 'k');
  EXPECT_EQ(pc::bios::Cursor().column, 11);
  EXPECT_EQ(pc::bios::Cursor().row, 4);
}

TEST_F(LocalConsoleTest, GotoOutsideTheWindowIsIgnored) {
  SetTextWindow(5, 3, 20, 6);  // 16 columns, 4 rows
  ConsoleGoto(7, 2);
  // Each pair has a zero or lies one past an edge of the 16 by 4 window. A refused move must leave
  // both coordinates alone, even where one of the two was valid.
  for (auto [x, y] : {std::pair{1, 0}, {0, 1}, {17, 1}, {1, 5}, {0, 0}}) {
    ConsoleGoto(static_cast<uint8_t>(x), static_cast<uint8_t>(y));
    EXPECT_EQ(ConsoleWhereX(), 7) << x << "," << y;
    EXPECT_EQ(ConsoleWhereY(), 2) << x << "," << y;
  }
  // The far corner is still inside. Column 16 is screen column 5 + 16 - 1 = 20 and row 4 is screen
  // row 6, which the BIOS reports as 19 and 5.
  ConsoleGoto(16, 4);
  EXPECT_EQ(pc::bios::Cursor().column, 19);
  EXPECT_EQ(pc::bios::Cursor().row, 5);

  // A window that does not fit the screen is refused as a whole.
  SetTextWindow(10, 1, 81, 25);
  // Here the bottom row lies above the top row; the call before it went past column 80. The left
  // edge stays 5 in both cases, so no valid part of a refused window is taken over.
  SetTextWindow(10, 20, 20, 10);
  EXPECT_EQ(LocalConsole.WindowLeft, 5);
  EXPECT_EQ(LocalConsole.WindowBottom, 6);
  EXPECT_EQ(ConsoleWhereX(), 16);
}

TEST_F(LocalConsoleTest, ScrollingAndClearingStayInsideTheWindow) {
  FillScreen();
  SetTextWindow(5, 3, 20, 6);
  SetBackground(1);
  // Five line ends in four rows scroll twice: the one after "four" pushes out "one", and the one
  // after "five" pushes out "two". The cursor is left on the empty fourth row.
  ConsoleWrite("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n");

  // Rows 3-5 of the window start with "three", "four", "five"; row 6 is new.
  const std::string expected[] = {"three", "four", "five"};
  for (int row = 0; row < 3; ++row) {
    for (std::size_t x = 0; x < expected[row].size(); ++x) {
      EXPECT_EQ(Char(5 + static_cast<int>(x), 3 + row), expected[row][x]) << x << "," << row;
    }
  }
  // A row that scrolls in is filled with spaces in the current attribute: background 1 over the
  // starting 0x07 makes 0x17.
  for (int x = 5; x <= 20; ++x) EXPECT_EQ(Cell(x, 6), 0x1720) << x;
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 4);

  auto outside_untouched = [] {
    for (int y = 1; y <= 25; ++y) {
      for (int x = 1; x <= 80; ++x) {
        bool inside = x >= 5 && x <= 20 && y >= 3 && y <= 6;
        if (!inside && Cell(x, y) != Marker(x, y)) return false;
      }
    }
    return true;
  };
  // Checked once after scrolling and again after clearing, so a failure tells which of the two
  // wrote outside the window.
  EXPECT_TRUE(outside_untouched());

  ConsoleClear();
  for (int y = 3; y <= 6; ++y) {
    for (int x = 5; x <= 20; ++x) ASSERT_EQ(Cell(x, y), 0x1720) << x << "," << y;
  }
  EXPECT_TRUE(outside_untouched());
  EXPECT_EQ(pc::bios::Cursor().column, 4);
  EXPECT_EQ(pc::bios::Cursor().row, 2);
}

TEST_F(LocalConsoleTest, ControlCharactersMoveTheCursor) {
  FillScreen();
  SetTextWindow(5, 3, 20, 6);

  // A lone LF keeps the column.
  ConsoleGoto(5, 1);
  ConsoleWrite("\n");
  EXPECT_EQ(ConsoleWhereX(), 5);
  EXPECT_EQ(ConsoleWhereY(), 2);

  // BS moves left without erasing, and not past the left edge.
  ConsoleGoto(2, 1);
  // The first backspace goes from column 2 to column 1 and the other two have nowhere to go.
  ConsoleWrite("\b\b\b");
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(Cell(6, 3), Marker(6, 3));

  // CR goes to the window's left edge.
  ConsoleGoto(9, 3);
  ConsoleWrite("\r");
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 3);

  // BEL rings through the BIOS and draws nothing.
  uint32_t bells = pc::bios::BellCount();
  ConsoleWrite("\a");
  EXPECT_EQ(pc::bios::BellCount(), bells + 1);
  // The carriage return left the cursor at window position (1, 3), which is screen cell (5, 5),
  // where a drawn bell character would show.
  EXPECT_EQ(Cell(5, 5), Marker(5, 5));
  EXPECT_EQ(ConsoleWhereX(), 1);
}

TEST_F(LocalConsoleTest, OutputWrapsAtTheRightEdgeAndScrollsAtTheBottom) {
  SetTextWindow(5, 3, 20, 6);
  // Window column 15 is screen column 19, so just two of the four letters fit before the edge at
  // 20.
  ConsoleGoto(15, 3);
  ConsoleWrite("abcd");
  EXPECT_EQ(Char(19, 5), 'a');
  EXPECT_EQ(Char(20, 5), 'b');
  EXPECT_EQ(Char(5, 6), 'c');
  EXPECT_EQ(Char(6, 6), 'd');
  EXPECT_EQ(ConsoleWhereX(), 3);
  EXPECT_EQ(ConsoleWhereY(), 4);

  // On the last row the wrap scrolls the window.
  ConsoleGoto(16, 4);
  // 'y' fills the last cell of the bottom row, and the wrap then scrolls. That moves 'y' and the
  // earlier 'c' from screen row 6 to row 5 before 'z' is drawn.
  ConsoleWrite("yz");
  EXPECT_EQ(Char(20, 5), 'y');
  EXPECT_EQ(Char(5, 5), 'c');
  EXPECT_EQ(Char(5, 6), 'z');
  EXPECT_EQ(ConsoleWhereX(), 2);
  EXPECT_EQ(ConsoleWhereY(), 4);

  // A full-width line ending exactly at the edge leaves the cursor on the next row.
  SetTextWindow(1, 1, 80, 25);
  ConsoleWrite(pc::Text255(std::string(80, '=')));
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 2);
}

TEST_F(LocalConsoleTest, ClearEolBlanksToTheWindowEdgeAndKeepsTheCursor) {
  FillScreen();
  SetTextWindow(5, 3, 20, 6);
  SetConsoleAttr(0x4F);
  ConsoleGoto(10, 2);
  ConsoleClearEol();
  EXPECT_EQ(Cell(13, 4), Marker(13, 4));
  // Window column 10 on row 2 is screen column 14 on row 4, and the cell under the cursor is
  // blanked too. The neighbours on the left, on the right and below are checked for their markers.
  for (int x = 14; x <= 20; ++x) EXPECT_EQ(Cell(x, 4), 0x4F20) << x;
  EXPECT_EQ(Cell(21, 4), Marker(21, 4));
  EXPECT_EQ(Cell(14, 5), Marker(14, 5));
  EXPECT_EQ(ConsoleWhereX(), 10);
  EXPECT_EQ(ConsoleWhereY(), 2);
}

TEST_F(LocalConsoleTest, ColourSettersChangeTheirBitsOnly) {
  enum class Op { kFore, kBack, kIntensity };
  struct Case {
    uint8_t before;
    Op op;
    uint8_t arg;
    uint8_t after;
  };
  // Bit 7 is blink, bits 4 to 6 the background and bits 0 to 3 the foreground. Foreground 0x2C on
  // 0x47 keeps background 4, takes C from the low four bits and blinks because it is above 15:
  // 0x80 + 0x40 + 0x0C = 0xCC. Background 9 on 0x8E is cut to 1 and leaves the blink bit, giving
  // 0x9E.
  const Case cases[] = {
      {0x07, Op::kFore, 14, 0x0E},     {0x9F, Op::kFore, 1, 0x11},   // blink cleared
      {0x17, Op::kFore, 16, 0x90},     {0x17, Op::kFore, 31, 0x9F},  // 16+ blinks
      {0x47, Op::kFore, 0x2C, 0xCC},   {0x07, Op::kBack, 4, 0x47},
      {0x8E, Op::kBack, 9, 0x9E},      {0xFF, Op::kBack, 0, 0x8F},
      {0x07, Op::kIntensity, 1, 0x0F}, {0x1F, Op::kIntensity, 0, 0x17},
      {0x0F, Op::kIntensity, 1, 0x0F},
  };
  for (const Case& c : cases) {
    SetConsoleAttr(c.before);
    switch (c.op) {
      case Op::kFore:
        SetForeground(c.arg);
        break;
      case Op::kBack:
        SetBackground(c.arg);
        break;
      case Op::kIntensity:
        SetIntensity(c.arg != 0);
        break;
    }
    EXPECT_EQ(ConsoleAttr(), c.after)
        << "from " << int{c.before} << " op " << static_cast<int>(c.op) << " arg " << int{c.arg};
  }
  SetConsoleAttr(0x1E);
  ConsoleWrite("q");
  EXPECT_EQ(Cell(1, 1), 0x1E71);
}

// Keys waiting for FakeKeyboard, with the scan code in the high byte and the character in the low
// byte. Tests assign the whole queue, which drops anything left over.
std::deque<uint16_t> keys;

// Stands in for INT 16h. Function 01h looks at the next key without removing it and reports an
// empty queue in the zero flag; function 00h removes the key. With nothing queued, function 00h
// returns at once with the registers unchanged instead of waiting.
void FakeKeyboard(pc::Registers& regs) {
  if (regs.ah() == 0x01) {
    regs.zero = keys.empty();
    if (!keys.empty()) regs.ax = keys.front();
  } else if (regs.ah() == 0x00 && !keys.empty()) {
    regs.ax = keys.front();
    keys.pop_front();
  }
}

TEST_F(LocalConsoleTest, ExtendedKeysReadAsZeroThenTheScanCode) {
  pc::InstallService(0x16, FakeKeyboard);
  keys = {0x3B00, 0x1E61, 0x8400};  // F1, 'a', Ctrl-PgUp
  std::vector<int> read;
  while (ConsoleKeyPressed()) read.push_back(ConsoleReadKey());
  // A key whose low byte is zero takes two reads, so three keys give five values. For 'a' the
  // character 0x61 is returned and its scan code 0x1E is dropped.
  EXPECT_EQ(read, (std::vector<int>{0, 0x3B, 'a', 0, 0x84}));

  // The waiting scan code counts as a key even with the BIOS buffer empty.
  keys = {0x4800};
  EXPECT_EQ(ConsoleReadKey(), 0);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(ConsoleKeyPressed());
  EXPECT_EQ(ConsoleReadKey(), 0x48);
  EXPECT_FALSE(ConsoleKeyPressed());
}

}  // namespace

// The sysop's screen and keyboard as the door sees them: a text window on
// the 80-column screen, a current attribute, teletype output and the local
// keyboard.
//
// The console's cursor is the hardware cursor of page 0: every operation
// reads it from the video BIOS and puts it back there, so a cursor placed by
// other code is where console output continues. Cells go straight into
// screen memory. Scrolling and clearing stay inside the window, which is how
// rows outside it (the status line) survive.
//
// Window coordinates count from 1 at the window's top-left corner; the
// window itself is given in screen coordinates, also from 1.
#pragma once

#include <cstdint>

#include "pc/core/pstring.h"

struct LocalConsoleState {
  uint16_t ScreenSegment = 0xB800;
  uint8_t ScreenColumns = 80;
  uint8_t ScreenRows = 25;
  // The text window in screen coordinates, inclusive.
  uint8_t WindowLeft = 1;
  uint8_t WindowTop = 1;
  uint8_t WindowRight = 80;
  uint8_t WindowBottom = 25;
  // Bits 0-3 foreground, 4-6 background, 7 blink.
  uint8_t ConsoleAttr = 0x07;
  // The scan code of an extended key whose 0 the last ConsoleReadKey handed
  // out, for the next call to return; 0 when none is waiting.
  uint8_t PendingScanCode = 0;
};

extern LocalConsoleState LocalConsole;

// Start-up: screen size and memory from the BIOS data area, the whole screen
// as the window, attribute 07h, cursor at (1, 1).
void InitConsole();

void SetTextWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
// A target outside the window is ignored.
void ConsoleGoto(uint8_t x, uint8_t y);
uint8_t ConsoleWhereX();
uint8_t ConsoleWhereY();
void ConsoleClear();
void ConsoleClearEol();
void ConsoleWrite(const pc::Text255& text);
void ConsoleNewLine();

uint8_t ConsoleAttr();
void SetConsoleAttr(uint8_t attr);
// 0..15, or 16 and up for the colour (c and 0Fh) blinking.
void SetForeground(uint8_t c);
void SetBackground(uint8_t c);
// Bit 3 of the attribute; the door's colour codes set whole colours, so
// only the unit tests use it.
void SetIntensity(bool on);

bool ConsoleKeyPressed();
// The key waiting next is an extended one (a function key, Alt and a
// letter: the sysop's keys); it stays waiting.
bool ConsoleExtendedKeyWaiting();
// Waits for a key. An extended key is read as 0, then its scan code.
uint8_t ConsoleReadKey();

/*
 * Draws a byte stream with ANSI escape sequences on the local console, one character at a time
 * through a three-state parser. Plain text goes straight to the console; after ESC and '[' the
 * digits and semicolons gather in DoorState.AnsiParams until another character picks the
 * operation, which takes its numbers from the front of that list. State and parameters live in
 * DoorState, so a sequence cut between two calls goes on with the next one.
 */
#include "display/ansi.h"

#include "base/ascii.h"
#include "display/local_console.h"
#include "door/door_state.h"

namespace {

using ascii::kEsc;
using ascii::kFormFeed;
// The caller's screen is 80 x 25 whatever the local window is.
constexpr uint16_t kCallerRows = 25;
constexpr uint16_t kCallerColumns = 80;

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white)
// onto the PC palette.
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void Reset() {
  DoorState.AnsiState = AnsiParserState::kGround;
  DoorState.AnsiParams.clear();
}

void ClearScreen() {
  ConsoleClear();
  DoorState.CursorX = 1;
  DoorState.CursorY = DoorState.StatusLineOn() ? 3 : 1;
}

// A cursor operation's count: the parameter modulo 256, with 0 meaning 1.
uint16_t Count() {
  // Parameters wrap at 65536, a multiple of 256, so even an overlong number keeps its true
  // remainder here: 300 gives 44, and 256 gives 0 and so 1.
  uint16_t n = NextAnsiParam() % 256;
  return n == 0 ? 1 : n;
}

void CursorPosition() {
  // The row must be taken first, since each call consumes a parameter. ESC[;5H has an empty row,
  // which reads as 0 and becomes 1, then column 5.
  uint16_t row = Count();
  uint16_t col = Count();
  if (row > kCallerRows) row = kCallerRows;
  if (col > kCallerColumns) col = kCallerColumns;
  ConsoleGoto(static_cast<uint8_t>(col), static_cast<uint8_t>(row));
}

void CursorUp() {
  int n = Count();
  // Signed, so that moving up 5 from row 3 gives -2 and is held at row 1 instead of wrapping.
  int y = ConsoleWhereY() - n;
  ConsoleGoto(ConsoleWhereX(), static_cast<uint8_t>(y < 1 ? 1 : y));
}

void CursorDown() {
  int n = Count();
  int y = ConsoleWhereY() + n;
  ConsoleGoto(ConsoleWhereX(), static_cast<uint8_t>(y > kCallerRows ? kCallerRows : y));
}

void CursorForward() {
  int n = Count();
  int x = ConsoleWhereX() + n;
  ConsoleGoto(static_cast<uint8_t>(x > kCallerColumns ? kCallerColumns : x), ConsoleWhereY());
}

void CursorBack() {
  int n = Count();
  int x = ConsoleWhereX() - n;
  ConsoleGoto(static_cast<uint8_t>(x < 1 ? 1 : x), ConsoleWhereY());
}

void EraseDisplay() {
  // Without parameters nothing is cleared; the loop ends because each call removes at least one
  // character.
  while (!DoorState.AnsiParams.empty()) {
    if (NextAnsiParam() == 2) ClearScreen();
  }
}

void SetAttributes() {
  while (!DoorState.AnsiParams.empty()) {
    uint16_t v = NextAnsiParam() % 256;
    // Read back for each code, so the codes of one sequence build on each other.
    uint8_t a = ConsoleAttr();
    if (v == 0) {
      a = 0x07;
    } else if (v == 1) {
      a |= 0x08;
    } else if (v == 5) {
      a |= 0x80;
    } else if (v == 7) {
      // Reverse swaps the two colours, drops brightness and keeps blink: 0x1E becomes 0x16, then
      // 0x61.
      a &= static_cast<uint8_t>(~0x08);
      uint8_t fg = a & 0x07;
      uint8_t bg = (a >> 4) & 0x07;
      a = static_cast<uint8_t>((a & 0x80) | (fg << 4) | bg);
    } else if (v >= 30 && v <= 37) {
      // Replaces the low three bits, keeping brightness: code 31 turns 0x0F into 0x0C.
      a = static_cast<uint8_t>((a & 0xF8) | kAnsiToPc[v - 30]);
    } else if (v >= 40 && v <= 47) {
      a = static_cast<uint8_t>((a & 0x8F) | (kAnsiToPc[v - 40] << 4));
    }
    SetConsoleAttr(a);
  }
}

void SequenceCharacter(char c) {
  if ((c >= '0' && c <= '9') || c == ';') {
    // Characters beyond the capacity are dropped, but the sequence still runs to its final
    // character.
    if (DoorState.AnsiParams.size() < DoorState.AnsiParams.kCapacity) {
      DoorState.AnsiParams.push_back(c);
    }
    return;
  }
  switch (c) {
    case 'H':
    case 'f':
      CursorPosition();
      break;
    case 'A':
      CursorUp();
      break;
    case 'B':
      CursorDown();
      break;
    case 'C':
      CursorForward();
      break;
    case 'D':
      CursorBack();
      break;
    case 'J':
      EraseDisplay();
      break;
    case 'K':
      ConsoleClearEol();
      break;
    case 'm':
      // With colour off the sequence is still swallowed, not printed.
      if (DoorState.HostConfig.Get(HostConfig::LocalColourOff) == 0) SetAttributes();
      break;
    case 's':
      DoorState.SavedX = ConsoleWhereX();
      DoorState.SavedY = ConsoleWhereY();
      break;
    case 'u':
      ConsoleGoto(DoorState.SavedX, DoorState.SavedY);
      break;
    default:
      // Anything else abandons the sequence; the character is dropped.
      break;
  }
  Reset();
}

}  // namespace

// Takes the leading number off the list: "1;31" returns 1 and leaves "31". An empty list or a
// missing number gives 0.
uint16_t NextAnsiParam() {
  auto& params = DoorState.AnsiParams;
  std::size_t k = 0;
  while (k < params.size() && params[k] >= '0' && params[k] <= '9') ++k;
  uint16_t value = 0;
  for (std::size_t i = 0; i < k; ++i) {
    value = static_cast<uint16_t>(value * 10 + (params[i] - '0'));
  }
  if (k >= params.size()) {
    params.clear();
  } else {
    // Drop the digits and the character that stopped them.
    params.assign(params.view().substr(k + 1));
  }
  return value;
}

void FeedAnsi(char c) {
  switch (DoorState.AnsiState) {
    case AnsiParserState::kGround:
      if (c == kEsc) {
        DoorState.AnsiState = AnsiParserState::kEscapeSeen;
      } else if (c == kFormFeed) {
        ClearScreen();
      } else {
        ConsoleWrite(pc::Text255(std::string_view(&c, 1)));
      }
      break;
    case AnsiParserState::kEscapeSeen:
      if (c == '[') {
        DoorState.AnsiState = AnsiParserState::kInSequence;
        DoorState.AnsiParams.clear();
      } else {
        // The character after ESC is dropped too, even if it is a second ESC.
        DoorState.AnsiState = AnsiParserState::kGround;
      }
      break;
    default:
      SequenceCharacter(c);
      break;
  }
}

void FeedAnsiText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (DoorState.AnsiState == AnsiParserState::kGround) {
      // Characters the ground state hands to the console one by one: the
      // console draws them alike as one text, without a cursor round trip
      // through the video BIOS for each.
      std::size_t end = i;
      while (end < text.size() && text[end] != kEsc && text[end] != kFormFeed) ++end;
      // An empty run means a control character is next, which FeedAnsi must handle.
      if (end > i) {
        ConsoleWrite(pc::Text255(text.substr(i, end - i)));
        i = end;
        continue;
      }
    }
    FeedAnsi(text[i]);
    ++i;
  }
}

/*
 * Turns console calls into BIOS interrupts for the cursor, bell and keys, and into direct changes
 * to text-mode cells. Callers give window coordinates; cursor positions are held in screen
 * coordinates, and conversion happens at the edges, in ConsoleGoto and the two Where functions.
 * Output reads the hardware cursor, works on a local copy, and goes through LineFeed to
 * ScrollWindowUp when it passes the window's bottom row. Everything shares LocalConsole, so
 * InitConsole, which resets it from the BIOS data area, belongs before any window or colour
 * setting that is meant to last.
 */
#include "display/local_console.h"

#include <cstdint>
#include <cstring>

#include "pc/bios/bios_video.h"
#include "pc/core/memory.h"
#include "pc/core/pstring.h"
#include "pc/core/software_interrupts.h"

LocalConsoleState LocalConsole;

namespace {

constexpr uint8_t kMonoMode = 7;
constexpr uint8_t kDefaultRows = 25;
constexpr uint8_t kMaxColumns = 80;

// A screen position, 1-based. Wider than a byte so that stepping past an
// edge never wraps.
struct Position {
  int x = 1;
  int y = 1;
};

Position ReadCursor() {
  pc::Registers regs;
  regs.ax = 0x0300;
  pc::Intr(0x10, regs);
  return Position{regs.dl() + 1, regs.dh() + 1};
}

void PlaceHardwareCursor(Position p) {
  pc::Registers regs;
  regs.ax = 0x0200;
  // Row goes in DH and column in DL, both from 0: column 5, row 3 becomes 0204h.
  regs.dx = static_cast<uint16_t>(((p.y - 1) & 0xFF) << 8 | ((p.x - 1) & 0xFF));
  pc::Intr(0x10, regs);
}

void RingBell() {
  pc::Registers regs;
  regs.ax = 0x0E07;
  pc::Intr(0x10, regs);
}

pc::FarPtr CellAddress(int x, int y) {
  // With 80 columns, column 3 of row 2 is (80 + 2) * 2 = byte 164.
  auto offset = static_cast<uint16_t>(((y - 1) * LocalConsole.ScreenColumns + (x - 1)) * 2);
  return pc::FarPtr{LocalConsole.ScreenSegment, offset};
}

// The cells of one screen row from column `left` to `right`, or nullptr.
uint8_t* RowSpan(int y, int left, int right) {
  if (right < left) return nullptr;
  return pc::HostPointer(CellAddress(left, y), static_cast<uint32_t>(right - left + 1) * 2);
}

// Blanks take the current attribute, so cleared and scrolled-in cells show the background colour
// in force at that moment.
void BlankSpan(int y, int left, int right) {
  uint8_t* cells = RowSpan(y, left, right);
  if (cells == nullptr) return;
  for (int i = 0; i <= right - left; ++i) {
    cells[i * 2] = ' ';
    cells[i * 2 + 1] = LocalConsole.ConsoleAttr;
  }
}

void ScrollWindowUp() {
  const LocalConsoleState& c = LocalConsole;
  // The window's rows lie a screen row apart in one block of memory: one
  // look-up for all of them, and a single move when they span the screen.
  const int width = c.WindowRight - c.WindowLeft + 1;
  const std::size_t stride = static_cast<std::size_t>(c.ScreenColumns) * 2;
  const int moved_rows = c.WindowBottom - c.WindowTop;
  uint8_t* block = nullptr;
  if (width > 0 && moved_rows > 0) {
    // The length runs from the top-left cell to the bottom-right one, so the last row counts only
    // the window's width. A full 80 by 25 window gives 24 * 160 + 160 = 4000 bytes.
    block = pc::HostPointer(
        CellAddress(c.WindowLeft, c.WindowTop),
        static_cast<uint32_t>(static_cast<std::size_t>(moved_rows) * stride + width * 2));
  }
  if (block != nullptr) {
    const auto row_bytes = static_cast<std::size_t>(width) * 2;
    if (row_bytes == stride) {
      std::memmove(block, block + stride, static_cast<std::size_t>(moved_rows) * stride);
    } else {
      // Top row first: each row has to be copied upwards before the next step overwrites it.
      for (int k = 0; k < moved_rows; ++k) {
        std::memmove(block + k * stride, block + (k + 1) * stride, row_bytes);
      }
    }
    BlankSpan(c.WindowBottom, c.WindowLeft, c.WindowRight);
    return;
  }
  // Reached when no single block was obtained, and also for a one-row window, where the loop does
  // nothing and only the blanking remains.
  for (int y = c.WindowTop; y < c.WindowBottom; ++y) {
    uint8_t* to = RowSpan(y, c.WindowLeft, c.WindowRight);
    uint8_t* from = RowSpan(y + 1, c.WindowLeft, c.WindowRight);
    if (to != nullptr && from != nullptr) {
      std::memmove(to, from, static_cast<std::size_t>(c.WindowRight - c.WindowLeft + 1) * 2);
    }
  }
  BlankSpan(c.WindowBottom, c.WindowLeft, c.WindowRight);
}

void LineFeed(Position& p) {
  if (++p.y > LocalConsole.WindowBottom) {
    ScrollWindowUp();
    p.y = LocalConsole.WindowBottom;
  }
}

}  // namespace

void InitConsole() {
  LocalConsole = LocalConsoleState{};
  LocalConsole.ScreenSegment =
      pc::ReadByte(pc::bios::kVideoModeAddress) == kMonoMode ? 0xB000 : 0xB800;
  uint16_t columns = pc::ReadWord(pc::bios::kScreenColumnsAddress);
  // A width of 40 is kept; 0 or anything above 80 is taken as 80.
  LocalConsole.ScreenColumns =
      columns == 0 || columns > kMaxColumns ? kMaxColumns : static_cast<uint8_t>(columns);
  // Adapters before the EGA do not keep the row count; theirs is 25.
  uint8_t last_row = pc::ReadByte(pc::bios::kLastRowAddress);
  LocalConsole.ScreenRows = last_row == 0 ? kDefaultRows : static_cast<uint8_t>(last_row + 1);
  LocalConsole.WindowRight = LocalConsole.ScreenColumns;
  LocalConsole.WindowBottom = LocalConsole.ScreenRows;
  PlaceHardwareCursor(Position{1, 1});
}

// Bounds that are reversed or off the screen leave the old window and cursor as they were.
// Accepted ones move the cursor to the new top-left corner but clear nothing.
void SetTextWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
  LocalConsoleState& c = LocalConsole;
  if (left < 1 || left > right || right > c.ScreenColumns) return;
  if (top < 1 || top > bottom || bottom > c.ScreenRows) return;
  c.WindowLeft = left;
  c.WindowTop = top;
  c.WindowRight = right;
  c.WindowBottom = bottom;
  PlaceHardwareCursor(Position{left, top});
}

void ConsoleGoto(uint8_t x, uint8_t y) {
  const LocalConsoleState& c = LocalConsole;
  if (x < 1 || y < 1) return;
  if (x > c.WindowRight - c.WindowLeft + 1 || y > c.WindowBottom - c.WindowTop + 1) return;
  // In a window whose top is row 3, y = 1 lands on screen row 3.
  PlaceHardwareCursor(Position{c.WindowLeft + x - 1, c.WindowTop + y - 1});
}

uint8_t ConsoleWhereX() {
  return static_cast<uint8_t>(ReadCursor().x - LocalConsole.WindowLeft + 1);
}

uint8_t ConsoleWhereY() {
  return static_cast<uint8_t>(ReadCursor().y - LocalConsole.WindowTop + 1);
}

void ConsoleClear() {
  const LocalConsoleState& c = LocalConsole;
  for (int y = c.WindowTop; y <= c.WindowBottom; ++y) BlankSpan(y, c.WindowLeft, c.WindowRight);
  PlaceHardwareCursor(Position{c.WindowLeft, c.WindowTop});
}

void ConsoleClearEol() {
  Position p = ReadCursor();
  // A cursor left of the window must not blank cells outside it; one past the right edge gives an
  // empty span, which BlankSpan ignores.
  int from = p.x < LocalConsole.WindowLeft ? LocalConsole.WindowLeft : p.x;
  BlankSpan(p.y, from, LocalConsole.WindowRight);
}

void ConsoleWrite(const pc::Text255& text) {
  const LocalConsoleState& c = LocalConsole;
  Position p = ReadCursor();
  // The cells of the cursor's row, fetched again when the row changes: one
  // address computation per row rather than per character.
  uint8_t* row = nullptr;
  int row_y = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto ch = static_cast<uint8_t>(text[i]);
    switch (ch) {
      case 0x07:
        RingBell();
        // Forgets the cached row after the BIOS call; 0 matches no row, so the next drawn
        // character looks its cells up again.
        row_y = 0;
        break;
      case 0x08:
        // Only moves, stopping at the window's left edge; rubbing a character out takes "\b \b".
        if (p.x > c.WindowLeft) --p.x;
        break;
      case 0x0A:
        LineFeed(p);
        break;
      case 0x0D:
        p.x = c.WindowLeft;
        break;
      default:
        if (p.y != row_y) {
          row = RowSpan(p.y, 1, c.ScreenColumns);
          row_y = p.y;
        }
        if (row != nullptr && p.x <= c.ScreenColumns) {
          row[(p.x - 1) * 2] = ch;
          row[(p.x - 1) * 2 + 1] = c.ConsoleAttr;
        } else {
          pc::WriteWord(CellAddress(p.x, p.y), static_cast<uint16_t>(c.ConsoleAttr << 8 | ch));
        }
        // The wrap comes as soon as the last column is filled, so a character in the bottom-right
        // cell scrolls the window at once.
        if (++p.x > c.WindowRight) {
          p.x = c.WindowLeft;
          LineFeed(p);
        }
        break;
    }
  }
  PlaceHardwareCursor(p);
}

void ConsoleNewLine() {
  ConsoleWrite(pc::Text255("\r\n"));
}

uint8_t ConsoleAttr() {
  return LocalConsole.ConsoleAttr;
}

void SetConsoleAttr(uint8_t attr) {
  LocalConsole.ConsoleAttr = attr;
}

void SetForeground(uint8_t c) {
  if (c >= 16) c = static_cast<uint8_t>((c & 0x0F) | 0x80);
  // Mask 70h keeps only the background, so a colour below 16 also ends blinking. With 17h in
  // force, 20 becomes 84h and the result is 94h.
  LocalConsole.ConsoleAttr = static_cast<uint8_t>((LocalConsole.ConsoleAttr & 0x70) | c);
}

void SetBackground(uint8_t c) {
  // Mask 8Fh keeps blink and foreground; only the low three bits of c count, so 1 turns 07h into
  // 17h.
  LocalConsole.ConsoleAttr =
      static_cast<uint8_t>((LocalConsole.ConsoleAttr & 0x8F) | ((c & 7) << 4));
}

void SetIntensity(bool on) {
  if (on) {
    LocalConsole.ConsoleAttr |= 0x08;
  } else {
    LocalConsole.ConsoleAttr &= static_cast<uint8_t>(~0x08);
  }
}

bool ConsoleKeyPressed() {
  if (LocalConsole.PendingScanCode != 0) return true;
  pc::Registers regs;
  regs.ax = 0x0100;
  pc::Intr(0x16, regs);
  // The BIOS query leaves the key in its buffer and sets the zero flag when there is none.
  return !regs.zero;
}

bool ConsoleExtendedKeyWaiting() {
  if (LocalConsole.PendingScanCode != 0) return true;
  pc::Registers regs;
  regs.ax = 0x0100;
  pc::Intr(0x16, regs);
  return !regs.zero && regs.al() == 0;
}

// F1, for example, arrives as AL 0 and AH 3Bh: this call returns 0 and the next 3Bh, without
// asking the BIOS again.
uint8_t ConsoleReadKey() {
  if (LocalConsole.PendingScanCode != 0) {
    uint8_t scan = LocalConsole.PendingScanCode;
    LocalConsole.PendingScanCode = 0;
    return scan;
  }
  pc::Registers regs;
  regs.ax = 0x0000;
  pc::Intr(0x16, regs);
  if (regs.al() == 0) LocalConsole.PendingScanCode = regs.ah();
  return regs.al();
}

// Draws a known screen straight into video memory and then waits for a key,
// to check a console terminal by eye or from a test.
//
//   quicksift-screentest          draw, wait for a key, show it, end
//   quicksift-screentest exit     draw and end
//   quicksift-screentest abort    draw, then end by SIGABRT
//   quicksift-screentest segv     draw, then end by SIGSEGV
//
// The screen: a title on row 0 (yellow on blue); on row 2 the sixteen
// foreground colours on black, one digit each ("0123456789ABCDEF" with
// attribute 00h..0Fh, so digit 0 is black on black); on row 3 the eight
// backgrounds with white text; a double-line box at rows 5-7, columns 2-11;
// CP437 glyphs on row 9; a blinking "BLINK" on row 11 (light red on black,
// blink bit set); a 'Z' in the last cell of the last row; the cursor at
// row 12, column 34, as an underline.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/bios/bios_video.h"
#include "pc/core/memory.h"
#include "pc/core/software_interrupts.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"

namespace {

constexpr int kColumns = 80;

std::string g_mode;  // the first argument
uint8_t* g_video = nullptr;
int g_rows = 25;

void Put(int row, int column, uint8_t character, uint8_t attribute) {
  if (row >= g_rows || column >= kColumns) return;
  uint8_t* cell = g_video + (row * kColumns + column) * 2;
  cell[0] = character;
  cell[1] = attribute;
}

void PutText(int row, int column, const char* text, uint8_t attribute) {
  for (; *text != '\0'; ++text, ++column) {
    Put(row, column, static_cast<uint8_t>(*text), attribute);
  }
}

void SetCursor(int row, int column) {
  pc::Registers regs;
  regs.set_ah(0x02);  // set cursor position
  regs.set_bh(0);
  regs.set_dh(static_cast<uint8_t>(row));
  regs.set_dl(static_cast<uint8_t>(column));
  pc::Intr(0x10, regs);
}

void SetCursorShape(uint8_t start_line, uint8_t end_line) {
  pc::Registers regs;
  regs.set_ah(0x01);
  regs.set_ch(start_line);
  regs.set_cl(end_line);
  pc::Intr(0x10, regs);
}

uint16_t ReadKey() {
  pc::Registers regs;
  regs.set_ah(0x00);
  pc::Intr(0x16, regs);
  return regs.ax;
}

void DrawScreen() {
  g_rows = pc::bios::ScreenRows();
  g_video =
      pc::HostPointer({pc::bios::VideoSegment(), 0}, static_cast<uint32_t>(g_rows * kColumns * 2));
  if (g_video == nullptr) pc::Halt(3);
  for (int row = 0; row < g_rows; ++row) {
    for (int column = 0; column < kColumns; ++column) Put(row, column, ' ', 0x07);
  }
  PutText(0, 0, "QuickSift screen test", 0x1E);
  const char* digits = "0123456789ABCDEF";
  for (int colour = 0; colour < 16; ++colour) {
    Put(2, colour, static_cast<uint8_t>(digits[colour]), static_cast<uint8_t>(colour));
  }
  for (int background = 0; background < 8; ++background) {
    Put(3, background, static_cast<uint8_t>('0' + background),
        static_cast<uint8_t>(background << 4 | 0x0F));
  }
  // A double-line box, 10 wide and 3 high.
  Put(5, 2, 0xC9, 0x0B);
  Put(5, 11, 0xBB, 0x0B);
  Put(7, 2, 0xC8, 0x0B);
  Put(7, 11, 0xBC, 0x0B);
  for (int column = 3; column < 11; ++column) {
    Put(5, column, 0xCD, 0x0B);
    Put(7, column, 0xCD, 0x0B);
  }
  Put(6, 2, 0xBA, 0x0B);
  Put(6, 11, 0xBA, 0x0B);
  PutText(6, 4, "box", 0x0F);
  // Glyphs: smiley, heart, small square, light shade, full block, single
  // line corner, the house.
  const uint8_t glyphs[] = {0x01, 0x03, 0xFE, 0xB0, 0xDB, 0xDA, 0x7F};
  for (std::size_t i = 0; i < sizeof glyphs; ++i) {
    Put(9, static_cast<int>(i), glyphs[i], 0x07);
  }
  PutText(11, 0, "BLINK", 0x8C);
  Put(g_rows - 1, kColumns - 1, 'Z', 0x70);
  SetCursorShape(6, 7);
  SetCursor(12, 34);
}

void ProgramMain() {
  DrawScreen();
  if (g_mode == "exit") return;
  if (g_mode == "abort") raise(SIGABRT);
  if (g_mode == "segv") raise(SIGSEGV);
  PutText(13, 0, "Press a key", 0x07);
  const uint16_t key = ReadKey();
  char text[32];
  std::snprintf(text, sizeof text, "Key %04X", key);
  PutText(14, 0, text, 0x0A);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_mode = argv[1];
  return pc::RunProgram(argc, argv, ProgramMain);
}

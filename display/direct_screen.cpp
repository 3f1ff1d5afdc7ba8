#include "display/direct_screen.h"

#include <cstdint>

#include "pc/core/memory.h"
#include "pc/core/ports.h"
#include "pc/core/pstring.h"
#include "pc/core/software_interrupts.h"

DirectScreenState DirectScreen;

namespace {

constexpr uint8_t kMonoMode = 7;
constexpr uint16_t kStatusPort = 0x3DA;
constexpr uint8_t kHorizontalRetrace = 0x01;
constexpr uint8_t kVerticalRetrace = 0x08;

// During a vertical retrace the adapter leaves memory alone long enough for
// the access at once. Otherwise a horizontal retrace already under way may
// be nearly over, so it is let pass and the access goes at the start of the
// next one. Interrupts stay enabled throughout.
void WaitRetrace() {
  uint8_t status = pc::InPort(kStatusPort);
  if ((status & kVerticalRetrace) != 0) return;
  while ((status & kHorizontalRetrace) != 0) status = pc::InPort(kStatusPort);
  while ((status & kHorizontalRetrace) == 0) status = pc::InPort(kStatusPort);
}

pc::FarPtr CellAddress(uint8_t row, uint8_t col) {
  // 16-bit offset arithmetic, as the segment wraps on the machine.
  auto offset = static_cast<uint16_t>((row - 1) * 160 + (col - 1) * 2);
  return pc::FarPtr{DirectScreen.VideoSegment, offset};
}

pc::FarPtr NextCell(pc::FarPtr p) {
  return pc::FarPtr{p.segment, static_cast<uint16_t>(p.offset + 2)};
}

}  // namespace

uint8_t GetVideoMode() {
  pc::Registers regs;
  regs.ax = 0x0F00;
  pc::Intr(0x10, regs);
  DirectScreen.VideoMode = regs.al();
  return DirectScreen.VideoMode;
}

uint8_t DetectAdapter() {
  uint8_t mode = GetVideoMode();

  // Size of the video state buffer: only a VGA knows the call.
  pc::Registers regs;
  regs.ax = 0x1C00;
  regs.cx = 0xFFFF;
  pc::Intr(0x10, regs);
  if (regs.al() == 0x1C) return kAdapterVga;

  // Video addressing control: MCGA and VGA.
  regs = pc::Registers{};
  regs.ax = 0x1200;
  regs.bx = 0x0032;
  pc::Intr(0x10, regs);
  if (regs.al() == 0x12) return kAdapterMcga;

  // EGA information: an EGA changes CX and reports a colour (BH=0) or
  // monochrome (BH=1) display, which has to agree with the mode in use.
  regs = pc::Registers{};
  regs.ax = 0x1200;
  regs.bx = 0xFF10;
  regs.cx = 0xFFFF;
  pc::Intr(0x10, regs);
  if (regs.cx != 0xFFFF) {
    if (regs.bh() == 1 && mode == kMonoMode) return kAdapterEga;
    if (regs.bh() == 0 && mode != kMonoMode) return kAdapterEga;
  }

  return mode == kMonoMode ? kAdapterMono : kAdapterCga;
}

void InitVideo() {
  uint8_t mode = GetVideoMode();
  DirectScreen.VideoSegment = mode == kMonoMode ? 0xB000 : 0xB800;
  DirectScreen.CheckSnow = DetectAdapter() == kAdapterCga;
}

void WriteAttrText(const pc::Text255& text, uint8_t row, uint8_t col, uint8_t attr) {
  pc::FarPtr cell = CellAddress(row, col);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (DirectScreen.CheckSnow) WaitRetrace();
    pc::WriteWord(cell, static_cast<uint16_t>(attr << 8 | static_cast<uint8_t>(text[i])));
    cell = NextCell(cell);
  }
}

void WriteTextOnly(const pc::Text255& text, uint8_t row, uint8_t col) {
  pc::FarPtr cell = CellAddress(row, col);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (DirectScreen.CheckSnow) WaitRetrace();
    pc::WriteByte(cell, static_cast<uint8_t>(text[i]));
    cell = NextCell(cell);
  }
}

void SetCellAttrs(uint16_t count, uint8_t row, uint8_t col, uint8_t attr) {
  pc::FarPtr cell = CellAddress(row, col);
  for (uint16_t i = 0; i < count; ++i) {
    if (DirectScreen.CheckSnow) WaitRetrace();
    pc::WriteByte(pc::FarPtr{cell.segment, static_cast<uint16_t>(cell.offset + 1)}, attr);
    cell = NextCell(cell);
  }
}

void CopyFromScreen(pc::FarPtr source, pc::FarPtr dest, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    if (DirectScreen.CheckSnow) WaitRetrace();
    pc::WriteWord(dest, pc::ReadWord(source));
    source = NextCell(source);
    dest = NextCell(dest);
  }
}

void CopyToScreen(pc::FarPtr source, pc::FarPtr dest, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t cell = pc::ReadWord(source);
    if (DirectScreen.CheckSnow) WaitRetrace();
    pc::WriteWord(dest, cell);
    source = NextCell(source);
    dest = NextCell(dest);
  }
}

// Video BIOS (INT 10h) of the text-mode adapters the machine can have: VGA,
// MCGA, EGA, CGA and the monochrome adapter. Only what a text-mode program
// asks of it is served: mode query, cursor shape and position, teletype
// output, and the adapter queries by which programs tell the adapters apart.
//
// The adapter queries answer as the adapters' own ROMs do, including the
// calls an adapter does not know, which come back with the registers as they
// went in: that silence is what a detection routine looks for.
//
//   call                     VGA          MCGA         EGA          CGA, mono
//   AX=1A00h display code    AL=1Ah       AL=1Ah       unchanged    unchanged
//   AX=1C00h state size      AL=1Ch       unchanged    unchanged    unchanged
//   AH=12h BL=32h            AL=12h       AL=12h       unchanged    unchanged
//   AH=12h BL=10h EGA info   BH=0 BL=3    unchanged    BH=0 BL=3    unchanged
//                            CX=0009h                  CX=0009h
#include "pc/bios/bios_video.h"

#include <cstdint>

#include "pc/bios/bios.h"
#include "pc/core/memory.h"
#include "pc/core/software_interrupts.h"

namespace pc::bios {
namespace {

constexpr uint8_t kColourTextMode = 3;
constexpr uint8_t kMonoTextMode = 7;
constexpr uint8_t kColumns = 80;
constexpr uint16_t kBytesPerRow = kColumns * 2;
// The colour adapters' text memory is 32 KiB at B800h; more rows than fit
// there cannot be shown.
constexpr uint8_t kMaxRows = 0x8000 / kBytesPerRow;
constexpr uint16_t kBlankCell = 0x0720;  // a space in light grey on black

constexpr FarPtr kEquipmentWordAddress{0x0040, 0x0010};
constexpr FarPtr kPageSizeAddress{0x0040, 0x004C};
constexpr FarPtr kPageStartAddress{0x0040, 0x004E};
constexpr FarPtr kCharHeightAddress{0x0040, 0x0085};

struct VideoState {
  VideoAdapter adapter = VideoAdapter::kVga;
  uint8_t rows = 25;
  // Counted here rather than sounded: the renderer on the host rings the
  // terminal's bell when it sees the count move.
  uint32_t bells = 0;
};

VideoState g_video;

bool IsMono() {
  return g_video.adapter == VideoAdapter::kMono;
}

FarPtr CellAddress(uint8_t row, uint8_t column) {
  return FarPtr{VideoSegment(), static_cast<uint16_t>(row * kBytesPerRow + column * 2)};
}

FarPtr PagePositionAddress(uint8_t page) {
  return FarPtr{kCursorPositionAddress.segment,
                static_cast<uint16_t>(kCursorPositionAddress.offset + (page & 7) * 2)};
}

FarPtr Next(FarPtr p, uint16_t bytes) {
  return FarPtr{p.segment, static_cast<uint16_t>(p.offset + bytes)};
}

void ScrollScreenUp(uint8_t blank_attr) {
  uint8_t* screen = HostPointer(CellAddress(0, 0), g_video.rows * kBytesPerRow);
  if (screen == nullptr) return;
  for (uint32_t i = 0; i + kBytesPerRow < g_video.rows * kBytesPerRow; ++i) {
    screen[i] = screen[i + kBytesPerRow];
  }
  uint8_t* last = screen + (g_video.rows - 1) * kBytesPerRow;
  for (uint16_t c = 0; c < kColumns; ++c) {
    last[c * 2] = ' ';
    last[c * 2 + 1] = blank_attr;
  }
}

// AH=0Eh on page 0: the character goes into the cell at the cursor with the
// cell's attribute kept, as in text modes; BEL, BS, LF and CR move the cursor
// instead, and a line feed on the last row scrolls the whole screen.
void Teletype(uint8_t c) {
  FarPtr position = PagePositionAddress(0);
  uint8_t column = ReadByte(position);
  uint8_t row = ReadByte(Next(position, 1));
  switch (c) {
    case 0x07:
      ++g_video.bells;
      return;
    case 0x08:
      if (column > 0) --column;
      break;
    case 0x0A:
      ++row;
      break;
    case 0x0D:
      column = 0;
      break;
    default:
      WriteByte(CellAddress(row, column), c);
      if (++column >= kColumns) {
        column = 0;
        ++row;
      }
      break;
  }
  if (row >= g_video.rows) {
    // The new bottom row takes the attribute of the cell the cursor was on.
    uint8_t blank_attr = ReadByte(Next(CellAddress(g_video.rows - 1, column), 1));
    ScrollScreenUp(blank_attr);
    row = static_cast<uint8_t>(g_video.rows - 1);
  }
  WriteByte(position, column);
  WriteByte(Next(position, 1), row);
}

// AH=12h, the EGA's alternate functions; VGA and MCGA add subfunctions 30h
// and up, which answer AL=12h when supported.
void AlternateSelect(Registers& regs) {
  bool ega_class = g_video.adapter == VideoAdapter::kEga || g_video.adapter == VideoAdapter::kVga;
  uint8_t sub = regs.bl();
  if (sub == 0x10) {
    if (!ega_class) return;
    regs.set_bh(0);     // colour display
    regs.set_bl(3);     // 256 KiB of adapter memory
    regs.set_ch(0);     // feature bits
    regs.set_cl(0x09);  // switch settings of an enhanced colour display
    return;
  }
  bool supported = (g_video.adapter == VideoAdapter::kVga && sub >= 0x30 && sub <= 0x36) ||
                   (g_video.adapter == VideoAdapter::kMcga && sub >= 0x31 && sub <= 0x33);
  if (supported) regs.set_al(0x12);
}

// AH=1Ah, the display combination code of the PS/2 adapters: AL=00h reads
// it into BL (active) and BH (alternate), AL=01h sets it.
void DisplayCombination(Registers& regs) {
  uint8_t sub = regs.al();
  if (sub > 1) return;
  uint16_t code = 0;
  if (g_video.adapter == VideoAdapter::kVga) {
    code = 0x0008;  // VGA with an analog colour display, no alternate
  } else if (g_video.adapter == VideoAdapter::kMcga) {
    code = 0x000C;  // MCGA with an analog colour display
  } else {
    return;
  }
  if (sub == 0) regs.bx = code;
  regs.set_al(0x1A);
}

// AH=1Ch, g_video state save and restore (VGA only). Size in 64-byte blocks
// for the hardware state, the BIOS data and the DAC, per requested bit of CX.
void SaveRestoreState(Registers& regs) {
  if (g_video.adapter != VideoAdapter::kVga || regs.al() > 2) return;
  if (regs.al() == 0) {
    uint16_t blocks = 0;
    if (regs.cx & 1) blocks += 2;
    if (regs.cx & 2) blocks += 1;
    if (regs.cx & 4) blocks += 13;
    regs.bx = blocks;
  }
  regs.set_al(0x1C);
}

void VideoService(Registers& regs) {
  switch (regs.ah()) {
    case 0x01:  // set cursor shape: CH start line (bit 5 hides), CL end line
      WriteByte(kCursorShapeAddress, regs.cl());
      WriteByte(Next(kCursorShapeAddress, 1), regs.ch());
      break;
    case 0x02: {  // set cursor position of page BH: DH row, DL column
      FarPtr position = PagePositionAddress(regs.bh());
      WriteByte(position, regs.dl());
      WriteByte(Next(position, 1), regs.dh());
      break;
    }
    case 0x03: {  // get cursor position of page BH and the shape
      FarPtr position = PagePositionAddress(regs.bh());
      regs.set_dl(ReadByte(position));
      regs.set_dh(ReadByte(Next(position, 1)));
      regs.set_cl(ReadByte(kCursorShapeAddress));
      regs.set_ch(ReadByte(Next(kCursorShapeAddress, 1)));
      break;
    }
    case 0x0E:
      Teletype(regs.al());
      break;
    case 0x0F:  // get g_video mode: AL mode, AH columns, BH active page
      regs.set_al(ReadByte(kVideoModeAddress));
      regs.set_ah(static_cast<uint8_t>(ReadWord(kScreenColumnsAddress)));
      regs.set_bh(ReadByte(kActivePageAddress));
      break;
    case 0x12:
      AlternateSelect(regs);
      break;
    case 0x1A:
      DisplayCombination(regs);
      break;
    case 0x1C:
      SaveRestoreState(regs);
      break;
    default:  // not served: the registers come back unchanged
      break;
  }
}

}  // namespace

uint16_t VideoSegment() {
  return ReadByte(kVideoModeAddress) == kMonoTextMode ? 0xB000 : 0xB800;
}

uint8_t ScreenRows() {
  return g_video.rows;
}

CursorState Cursor() {
  FarPtr position = PagePositionAddress(0);
  CursorState state;
  state.column = ReadByte(position);
  state.row = ReadByte(Next(position, 1));
  state.end_line = ReadByte(kCursorShapeAddress);
  state.start_line = ReadByte(Next(kCursorShapeAddress, 1));
  return state;
}

uint32_t BellCount() {
  return g_video.bells;
}

void InstallVideoServices(const BiosOptions& options) {
  g_video = VideoState{};
  g_video.adapter = options.video;
  g_video.rows = options.screen_rows < 1 ? 1 : options.screen_rows;
  if (g_video.rows > kMaxRows) g_video.rows = kMaxRows;

  // Equipment word bits 4-5: the initial g_video mode (10b 80x25 colour, 11b mono).
  uint16_t equipment = ReadWord(kEquipmentWordAddress);
  equipment = static_cast<uint16_t>((equipment & ~0x0030) | (IsMono() ? 0x0030 : 0x0020));
  WriteWord(kEquipmentWordAddress, equipment);

  WriteByte(kVideoModeAddress, IsMono() ? kMonoTextMode : kColourTextMode);
  WriteWord(kScreenColumnsAddress, kColumns);
  WriteWord(kPageSizeAddress, static_cast<uint16_t>(g_video.rows * kBytesPerRow));
  WriteWord(kPageStartAddress, 0);
  for (uint8_t page = 0; page < 8; ++page) WriteWord(PagePositionAddress(page), 0);
  // The ROMs' start-up shapes: lines 6-7 of an 8-line colour cell, 11-12 of a
  // 14-line monochrome cell.
  WriteByte(kCursorShapeAddress, IsMono() ? 12 : 7);
  WriteByte(Next(kCursorShapeAddress, 1), IsMono() ? 11 : 6);
  WriteByte(kActivePageAddress, 0);
  WriteWord(kCrtcPortAddress, IsMono() ? 0x03B4 : 0x03D4);
  WriteByte(kLastRowAddress, static_cast<uint8_t>(g_video.rows - 1));
  uint8_t char_height = 8;
  if (g_video.adapter == VideoAdapter::kVga || g_video.adapter == VideoAdapter::kMcga) {
    char_height = 16;
  } else if (g_video.adapter == VideoAdapter::kEga || IsMono()) {
    char_height = 14;
  }
  WriteWord(kCharHeightAddress, char_height);

  // The screen is blanked in place: a word write per cell would cost more
  // than the rest of the start-up's video work together.
  uint8_t* screen = HostPointer(CellAddress(0, 0), g_video.rows * kBytesPerRow);
  if (screen != nullptr) {
    for (uint32_t i = 0; i < g_video.rows * uint32_t{kColumns}; ++i) {
      screen[i * 2] = static_cast<uint8_t>(kBlankCell);
      screen[i * 2 + 1] = static_cast<uint8_t>(kBlankCell >> 8);
    }
  }

  InstallService(0x10, VideoService);
}

}  // namespace pc::bios

// Characters and attributes straight into text-mode screen memory, bypassing
// the video BIOS. On a CGA, touching screen memory while the adapter draws
// shows as snow, so there every cell access waits for a retrace; on every
// other adapter the stores go out without touching the status port.
//
// A cell of row r, column c (both from 1) lies at (r - 1) * 160 + (c - 1) * 2
// in VideoSegment: character byte, then attribute byte. Rows and columns are
// not checked; a text past column 80 runs on into the next row.
#pragma once

#include <cstdint>

#include "pc/core/memory.h"
#include "pc/core/pstring.h"

struct DirectScreenState {
  // B000h when the mode found at start-up is 7 (monochrome text), else B800h.
  uint16_t VideoSegment = 0xB800;
  // Wait for a retrace before each cell access: only on a CGA.
  bool CheckSnow = false;
  // The mode the last mode query returned.
  uint8_t VideoMode = 3;
};

extern DirectScreenState DirectScreen;

// Adapter kinds of DetectAdapter.
inline constexpr uint8_t kAdapterMono = 0;
inline constexpr uint8_t kAdapterCga = 1;
inline constexpr uint8_t kAdapterEga = 2;
inline constexpr uint8_t kAdapterMcga = 3;
inline constexpr uint8_t kAdapterVga = 4;

// Once at program start, before any output.
void InitVideo();
uint8_t GetVideoMode();
uint8_t DetectAdapter();

// The direct writes. The door's own screens use WriteAttrText; the rest of
// the set (the text alone, the attributes alone, the two copies) is there
// for a screen that needs it, and the unit tests prove each.
void WriteAttrText(const pc::Text255& text, uint8_t row, uint8_t col, uint8_t attr);
void WriteTextOnly(const pc::Text255& text, uint8_t row, uint8_t col);
void SetCellAttrs(uint16_t count, uint8_t row, uint8_t col, uint8_t attr);
// count 16-bit cells; the wait comes before each read from the source.
void CopyFromScreen(pc::FarPtr source, pc::FarPtr dest, uint16_t count);
// count 16-bit cells; each is read from the source, then the wait, then the store.
void CopyToScreen(pc::FarPtr source, pc::FarPtr dest, uint16_t count);

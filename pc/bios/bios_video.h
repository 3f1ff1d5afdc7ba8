// The video BIOS (INT 10h): modes, the cursor, the teletype, the adapter
// queries, and the video fields of the data area.
#pragma once

#include <cstdint>

#include "pc/bios/bios.h"
#include "pc/core/memory.h"

namespace pc::bios {

// Segment of text video memory for the adapter's current mode.
uint16_t VideoSegment();
uint8_t ScreenRows();
// Hardware cursor as the BIOS keeps it (0-based), and its shape.
struct CursorState {
  uint8_t column = 0;
  uint8_t row = 0;
  uint8_t start_line = 6;
  uint8_t end_line = 7;
  bool hidden() const { return (start_line & 0x20) != 0; }
};
CursorState Cursor();
// Bells rung through the teletype service (INT 10h AH=0Eh, AL=7) since boot;
// the renderer sounds one for each new count.
uint32_t BellCount();
void InstallVideoServices(const BiosOptions& options);

// Video fields of the data area.
inline constexpr FarPtr kVideoModeAddress{0x0040, 0x0049};       // byte
inline constexpr FarPtr kScreenColumnsAddress{0x0040, 0x004A};   // word
inline constexpr FarPtr kCursorPositionAddress{0x0040, 0x0050};  // 8 pages of (column, row)
inline constexpr FarPtr kCursorShapeAddress{0x0040, 0x0060};     // end line, then start line
inline constexpr FarPtr kActivePageAddress{0x0040, 0x0062};      // byte
inline constexpr FarPtr kCrtcPortAddress{0x0040, 0x0063};        // word: 3D4h or 3B4h
inline constexpr FarPtr kLastRowAddress{0x0040, 0x0084};         // byte: rows - 1

}  // namespace pc::bios

// The text screen as the machine's video hardware holds it, the way the host
// draws it: 80 x rows cells of a character byte then an attribute byte, the
// hardware cursor, and the bells rung so far.
#pragma once

#include <cstdint>
#include <span>

namespace pc::host {

inline constexpr int kScreenColumns = 80;

// The hardware cursor: position (0-based) and the CRTC's start and end scan
// lines; bit 5 of the start line hides it.
struct ScreenCursor {
  uint8_t column = 0;
  uint8_t row = 0;
  uint8_t start_line = 6;
  uint8_t end_line = 7;
  bool hidden() const { return (start_line & 0x20) != 0; }
};

struct ScreenView {
  std::span<const uint8_t> cells;
  int rows = 0;
  ScreenCursor cursor;
  uint32_t bells = 0;  // rung since the machine booted
};

}  // namespace pc::host

// The PC BIOS as the program uses it: the data area at segment 0040h, the
// tick count, the model byte and system configuration (INT 15h C0h), video
// services (INT 10h), the keyboard (INT 16h).
#pragma once

#include <cstdint>

#include "pc/core/memory.h"

namespace pc::bios {

inline constexpr FarPtr kTickCountAddress{0x0040, 0x006C};
inline constexpr FarPtr kMidnightFlagAddress{0x0040, 0x0070};
inline constexpr FarPtr kModelByteAddress{0xF000, 0xFFFE};

enum class MachineModel { kAt, kPs2 };
enum class VideoAdapter { kVga, kMcga, kEga, kCga, kMono };

struct BiosOptions {
  MachineModel model = MachineModel::kAt;
  VideoAdapter video = VideoAdapter::kVga;
  uint8_t screen_rows = 25;
};

// Lays out the data area, the ROM bytes and the services. Called by Boot.
void InstallBios(const BiosOptions& options);

// Brings the tick count at 0040:006C up to the machine clock (the timer
// interrupt's work). Sets the midnight flag at 0040:0070 when it restarts.
void UpdateTickCount();
// One machine step, then one consistent 32-bit read of 0040:006C.
uint32_t ReadTickCount();

// --- Video (implemented with the video services) ---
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

// --- Keyboard (INT 16h), fed by the console's key decoder ---
// A key as the BIOS stores it: scan code in the high byte, character in the
// low byte (0 for an extended key).
void PushKey(uint16_t scan_and_char);
// Whether a key is in the buffer, without a machine step (for tests).
bool KeyWaiting();
void InstallKeyboardServices();

}  // namespace pc::bios

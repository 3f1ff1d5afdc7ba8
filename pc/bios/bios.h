// The PC BIOS as the program uses it: the data area at segment 0040h, the
// tick count, the model byte and system configuration (INT 15h C0h); the
// video services (INT 10h) are bios_video.h's, the keyboard (INT 16h)
// bios_keyboard.h's.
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

}  // namespace pc::bios

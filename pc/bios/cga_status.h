// The display status register of the colour adapters (port 3DAh; 3BAh on the
// monochrome adapter). Programs read it to time their screen-memory accesses
// to the retrace intervals, when the adapter is not reading memory itself.
//
//   bit 0  display enable off: horizontal retrace, or vertical retrace
//   bit 3  vertical retrace
//
// The bits follow a 60 Hz frame of 63.5 us lines in emulated time. Each read
// also moves the beam on by the time a bus read takes (about 1 us), so a wait
// for the next retrace ends after a bounded number of reads even when the
// clock stands still, as a manual clock in a test does.
#pragma once

#include <cstdint>

#include "pc/core/clock.h"

namespace pc {

inline constexpr uint16_t kCgaStatusPort = 0x03DA;
inline constexpr uint16_t kMonoStatusPort = 0x03BA;

inline constexpr uint8_t kStatusDisplayOff = 0x01;
inline constexpr uint8_t kStatusVerticalRetrace = 0x08;

inline constexpr uint64_t kFrameNanos = kNanosPerSecond / 60;
inline constexpr uint64_t kVerticalRetraceNanos = kFrameNanos / 20;
inline constexpr uint64_t kLineNanos = 63'500;
// 80 of the 114 character times of a line are displayed; the rest is blanking.
inline constexpr uint64_t kLineDisplayNanos = kLineNanos * 80 / 114;
inline constexpr uint64_t kStatusReadNanos = 1'000;

// The status value at a moment of beam time.
uint8_t CgaStatusAt(uint64_t beam_nanos);

// Attaches the status register: at 3BAh when the video BIOS is in mode 7,
// at 3DAh otherwise. Call after the video services are installed.
void InstallCgaStatus();

}  // namespace pc

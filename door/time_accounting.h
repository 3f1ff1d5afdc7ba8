// The door's three clocks, in whole seconds from marks on the BIOS tick
// count: the caller's time left, the time since the last key (five minutes
// of inactivity end the door), and the time since the status line was last
// refreshed. Every call reads the clock afresh; the duties of one poll read
// it once for all of them.
#pragma once

#include <cstdint>

inline constexpr int32_t kWarningSeconds = 120;
inline constexpr int32_t kInactivitySeconds = 300;
inline constexpr int32_t kSysopTimeStepSeconds = 300;

// Whole seconds since a mark (the duties of a poll count from one reading
// of the clock; tests ask this).
int32_t ElapsedSeconds(uint32_t mark);
// The caller's seconds left; like AdjustTime's sum, it stops at the limits
// of a signed 32-bit number rather than wrapping round.
int32_t TimeLeft();
void AdjustTime(int16_t delta);
// The time duties of one input poll: the end of the time, the two-minute
// warning and its re-arming, the inactivity limit, the status refresh.
void RunTimeDuties();

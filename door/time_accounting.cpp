#include "door/time_accounting.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "display/output.h"
#include "display/status_line.h"
#include "door/door_state.h"
#include "door/input.h"
#include "door/session_log.h"
#include "serial/tick_timer.h"

namespace {

// Seconds are signed 32-bit: a sum or difference beyond stops at the limit
// instead of wrapping to a time of the other sign.
int32_t Saturated(int64_t seconds) {
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(seconds < kMin ? kMin : seconds > kMax ? kMax : seconds);
}

}  // namespace

int32_t ElapsedSeconds(uint32_t mark) {
  uint32_t now = static_cast<uint32_t>(BiosTicks());
  // A count below the mark has passed midnight since the mark was taken.
  if (now < mark) now += static_cast<uint32_t>(kDayTicks);
  uint32_t ticks = now - mark;
  return static_cast<int32_t>(std::trunc(ticks / kTicksPerSecond));
}

int32_t TimeLeft() {
  return Saturated(int64_t{DoorState.Drop.Get(Drop::TimeLeftSecs)} -
                   ElapsedSeconds(DoorState.StartTicks));
}

int32_t IdleSecondsLeft() {
  return kInactivitySeconds - ElapsedSeconds(DoorState.LastKeyTicks);
}

int32_t RefreshSecondsLeft() {
  return 1 - ElapsedSeconds(DoorState.StatusTicks);
}

void AdjustTime(int16_t delta) {
  DoorState.Drop.Set(Drop::TimeLeftSecs,
                     Saturated(int64_t{DoorState.Drop.Get(Drop::TimeLeftSecs)} + delta));
  if (DoorState.StatusLineOn()) DrawStatusLine(3);
}

void RunTimeDuties() {
  if (TimeLeft() <= 0) {
    SessionLog.End = SessionEnd::kTimeUsedUp;
    EndDoor();
  }
  if (TimeLeft() <= kWarningSeconds && !DoorState.TimeWarned) {
    DoorState.TimeWarned = true;
    WriteCoded("\r\nWarning only 2 minutes left!!!\r\n\n");
  }
  if (TimeLeft() > kWarningSeconds && DoorState.TimeWarned) DoorState.TimeWarned = false;
  if (IdleSecondsLeft() <= 0) {
    SessionLog.End = SessionEnd::kInactivity;
    EndDoor();
  }
  if (RefreshSecondsLeft() <= 0) {
    if (DoorState.StatusLineOn()) DrawStatusLine(3);
    DoorState.StatusTicks = static_cast<uint32_t>(BiosTicks());
  }
}

#include "door/time_accounting.h"

#include <cstdint>
#include <limits>

#include "display/output.h"
#include "display/status_line.h"
#include "door/door_state.h"
#include "door/input.h"
#include "door/node_status.h"
#include "door/session_log.h"
#include "pc/core/clock.h"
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

namespace {

// Whole seconds from the mark to the count `now`. The integer form of
// trunc(ticks / 18.2): the quotient is exact, and 18.2 as a double lies just
// below 18.2, so no whole second is ever reached early or late.
int32_t ElapsedSecondsAt(uint32_t mark, uint32_t now) {
  // A count below the mark has passed midnight since the mark was taken.
  if (now < mark) now += pc::kTicksPerDay;
  const uint64_t ticks = now - mark;
  return static_cast<int32_t>(ticks * 5 / 91);
}

int32_t TimeLeftAt(uint32_t now) {
  return Saturated(int64_t{DoorState.Drop.Get(Drop::TimeLeftSecs)} -
                   ElapsedSecondsAt(DoorState.StartTicks, now));
}

uint32_t Now() {
  return static_cast<uint32_t>(BiosTicks());
}

}  // namespace

int32_t ElapsedSeconds(uint32_t mark) {
  return ElapsedSecondsAt(mark, Now());
}

int32_t TimeLeft() {
  return TimeLeftAt(Now());
}

void AdjustTime(int16_t delta) {
  DoorState.Drop.Set(Drop::TimeLeftSecs,
                     Saturated(int64_t{DoorState.Drop.Get(Drop::TimeLeftSecs)} + delta));
  if (DoorState.StatusLineOn()) DrawStatusLine(StatusLinePart::kTimeAndMemory);
  ReportTimeLeft(TimeLeft());
}

void RunTimeDuties() {
  // One reading of the count for all the duties: they run in every poll.
  const uint32_t now = Now();
  const int32_t left = TimeLeftAt(now);
  if (left <= 0) {
    SessionLog.End = SessionEnd::kTimeUsedUp;
    EndDoor();
  }
  if (left <= kWarningSeconds && !DoorState.TimeWarned) {
    DoorState.TimeWarned = true;
    WriteCoded("\r\nWarning only 2 minutes left!!!\r\n\n");
  }
  if (left > kWarningSeconds && DoorState.TimeWarned) DoorState.TimeWarned = false;
  if (kInactivitySeconds - ElapsedSecondsAt(DoorState.LastKeyTicks, now) <= 0) {
    SessionLog.End = SessionEnd::kInactivity;
    EndDoor();
  }
  if (1 - ElapsedSecondsAt(DoorState.StatusTicks, now) <= 0) {
    if (DoorState.StatusLineOn()) DrawStatusLine(StatusLinePart::kTimeAndMemory);
    ReportTimeLeft(left);
    DoorState.StatusTicks = static_cast<uint32_t>(BiosTicks());
  }
}

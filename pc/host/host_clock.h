// The machine clock on a real host: local time of day, advanced by the
// monotonic clock so that a change of the system time does not make the
// tick count jump.
#pragma once

#include "pc/clock.h"

namespace pc::host {

// Today's date in local time.
void LocalDate(int& year, int& month, int& day);

class HostClock final : public Clock {
 public:
  HostClock();
  uint64_t NanosSinceMidnight() override;
  uint64_t MonotonicNanos() override;

 private:
  uint64_t offset_ = 0;  // time of day minus the monotonic clock, modulo one day
};

}  // namespace pc::host

// The host's clocks: local time of day, advanced by the monotonic clock so
// that a change of the system time does not make the tick count jump, and
// the monotonic clock itself.
#pragma once

#include <cstdint>

namespace pc::host {

inline constexpr uint64_t kNanosPerSecond = 1'000'000'000ull;
inline constexpr uint64_t kNanosPerDay = 86'400ull * kNanosPerSecond;

// Today's date in local time.
void LocalDate(int& year, int& month, int& day);

// The host's monotonic clock (no system call: vDSO).
uint64_t HostMonotonicNanos();

class HostClock {
 public:
  HostClock();
  // Nanoseconds since local midnight, 0 <= value < kNanosPerDay.
  uint64_t NanosSinceMidnight();
  uint64_t MonotonicNanos();

 private:
  uint64_t offset_ = 0;  // time of day minus the monotonic clock, modulo one day
};

}  // namespace pc::host

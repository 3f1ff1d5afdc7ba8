/*
 * Reads local time once, in the constructor, and keeps its offset from the monotonic clock modulo
 * a day; later times of day come from that offset alone.
 */
#include "pc/host/host_clock.h"

#include <ctime>

namespace pc::host {

uint64_t HostMonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

void LocalDate(int& year, int& month, int& day) {
  timespec real{};
  clock_gettime(CLOCK_REALTIME, &real);
  tm local{};
  localtime_r(&real.tv_sec, &local);
  year = local.tm_year + 1900;
  month = local.tm_mon + 1;
  day = local.tm_mday;
}

HostClock::HostClock() {
  timespec real{};
  clock_gettime(CLOCK_REALTIME, &real);
  tm local{};
  localtime_r(&real.tv_sec, &local);
  uint64_t since_midnight =
      static_cast<uint64_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) *
          kNanosPerSecond +
      static_cast<uint64_t>(real.tv_nsec);
  uint64_t mono = HostMonotonicNanos() % kNanosPerDay;
  // The added day keeps the unsigned subtraction from wrapping. In hours, 1 o'clock with the
  // monotonic clock at 5 gives 1 + 24 - 5 = 20; later 5 + 20, modulo 24, is 1 again.
  offset_ = (since_midnight + kNanosPerDay - mono) % kNanosPerDay;
}

uint64_t HostClock::NanosSinceMidnight() {
  return (HostMonotonicNanos() + offset_) % kNanosPerDay;
}

uint64_t HostClock::MonotonicNanos() {
  return HostMonotonicNanos();
}

}  // namespace pc::host

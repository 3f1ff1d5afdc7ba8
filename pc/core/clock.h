// Emulated time. The machine's clock gives nanoseconds since local midnight;
// the BIOS derives its tick count from it. A host clock follows the real
// local time; a manual clock is moved only by tests.
#pragma once

#include <cstdint>

#include "pc/host/host_clock.h"

namespace pc {

using host::kNanosPerDay;
using host::kNanosPerSecond;
// The PC timer runs at 1193180 Hz and the BIOS counts one tick per 65536 of
// its cycles; after 1573040 ticks (one day) the count starts again at 0.
inline constexpr uint64_t kTimerHz = 1193180;
inline constexpr uint64_t kTimerDivisor = 65536;
inline constexpr uint32_t kTicksPerDay = 1573040;
// One tick in whole microseconds (65536 / 1193180 s, rounded down).
inline constexpr uint64_t kMicrosPerTick = kTimerDivisor * 1'000'000 / kTimerHz;
static_assert(kMicrosPerTick == 54'925);

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds since local midnight, 0 <= value < kNanosPerDay.
  virtual uint64_t NanosSinceMidnight() = 0;
  // A monotonic count of nanoseconds for timeouts and pacing; never wraps.
  virtual uint64_t MonotonicNanos() = 0;
};

class ManualClock final : public Clock {
 public:
  uint64_t NanosSinceMidnight() override { return now_ % kNanosPerDay; }
  uint64_t MonotonicNanos() override { return now_; }
  // How tests move it.
  void SetNanos(uint64_t since_midnight) { now_ = since_midnight; }
  void Advance(uint64_t nanos) { now_ += nanos; }
  // Puts the clock at the start of the given BIOS tick of today.
  void SetTicks(uint32_t ticks);
  void AdvanceTicks(uint32_t ticks);

 private:
  uint64_t now_ = 0;
};

// The host's clock (local time of day, monotonic) as a clock the machine can
// follow.
class HostTimeClock final : public Clock {
 public:
  uint64_t NanosSinceMidnight() override { return host_.NanosSinceMidnight(); }
  uint64_t MonotonicNanos() override { return host_.MonotonicNanos(); }

 private:
  host::HostClock host_;
};

// The machine's time on a real host. It follows a host clock that is read
// only when the machine looks at it (Advance), so a question between looks
// costs no clock read. And it never passes a device's next timed event
// until the device has been serviced at it: when the host has slept past
// several events (a paced line's characters), the machine takes them one
// after another, each at its own time, as it would have awake, and runs
// behind the host meanwhile, by at most kMaxLagNanos. It never runs ahead of
// the host and never goes back.
class MachineTime final : public Clock {
 public:
  static constexpr uint64_t kMaxLagNanos = 100'000'000;

  explicit MachineTime(Clock& host) : host_(host) {}
  // Starts again at the host's present time.
  void Reset();
  // Reads the host clock and moves on to its time, but not past `hold_nanos`
  // (0: no event) unless that would leave the machine more than
  // kMaxLagNanos behind.
  void Advance(uint64_t hold_nanos);
  // The host's time at the last Advance.
  uint64_t HostNanos() const { return host_now_; }

  uint64_t NanosSinceMidnight() override { return (now_ + midnight_offset_) % kNanosPerDay; }
  uint64_t MonotonicNanos() override { return now_; }

 private:
  Clock& host_;
  uint64_t now_ = 0;
  uint64_t host_now_ = 0;
  // The host's time of day minus its monotonic time, modulo one day.
  uint64_t midnight_offset_ = 0;
};

// Ticks since midnight for a time of day, kept below kTicksPerDay.
uint32_t TicksAt(uint64_t nanos_since_midnight);
// The first time of day at which the count reads `ticks`.
uint64_t NanosAtTick(uint32_t ticks);

// The clock the machine runs on (set by Boot). Setting it also gives the
// host's modules the machine's time (host/machine_link.h).
Clock& MachineClock();
void SetMachineClock(Clock* clock);
// Whether a machine clock is set: tools that use the DOS services without
// booting a machine have none.
bool HasMachineClock();

}  // namespace pc

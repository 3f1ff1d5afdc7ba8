/*
 * Converts time of day to BIOS ticks and back, and moves the manual and host-following clocks.
 * MachineTime's Reset comes before Advance, as it fixes the time-of-day offset, which Advance
 * leaves alone. SetMachineClock also links the host modules to the clock.
 */
#include "pc/core/clock.h"

#include <algorithm>

#include "pc/host/machine_link.h"

namespace pc {
namespace {
Clock* g_clock = nullptr;

uint64_t MachineMonotonicNanos() {
  return g_clock->MonotonicNanos();
}
}  // namespace

// Ticks are computed from microseconds so the products stay inside 64 bits.
uint32_t TicksAt(uint64_t nanos_since_midnight) {
  uint64_t micros = (nanos_since_midnight % kNanosPerDay) / 1000;
  uint64_t ticks = micros * kTimerHz / (kTimerDivisor * 1'000'000ull);
  // A day is slightly longer than kTicksPerDay ticks, so its last 2 ms would otherwise count
  // 1573040.
  return ticks >= kTicksPerDay ? kTicksPerDay - 1 : static_cast<uint32_t>(ticks);
}

uint64_t NanosAtTick(uint32_t ticks) {
  const uint64_t scale = kTimerDivisor * 1'000'000ull;
  // Rounds up: tick 1 starts at 54926 us, since 54925 still reads as 0.
  uint64_t micros = (static_cast<uint64_t>(ticks) * scale + kTimerHz - 1) / kTimerHz;
  return micros * 1000;
}

void ManualClock::SetTicks(uint32_t ticks) {
  now_ = NanosAtTick(ticks);
}

void ManualClock::AdvanceTicks(uint32_t ticks) {
  uint64_t day = now_ / kNanosPerDay * kNanosPerDay;
  uint64_t target = TicksAt(now_) + static_cast<uint64_t>(ticks);
  uint64_t days = target / kTicksPerDay;
  now_ = day + days * kNanosPerDay + NanosAtTick(static_cast<uint32_t>(target % kTicksPerDay));
}

void MachineTime::Reset() {
  const uint64_t since_midnight = host_.NanosSinceMidnight();
  host_now_ = host_.MonotonicNanos();
  now_ = host_now_;
  // Adding a day first keeps the unsigned subtraction from wrapping.
  midnight_offset_ = (since_midnight + kNanosPerDay - host_now_ % kNanosPerDay) % kNanosPerDay;
}

void MachineTime::Advance(uint64_t hold_nanos) {
  host_now_ = host_.MonotonicNanos();
  uint64_t target = host_now_;
  if (hold_nanos != 0 && hold_nanos < target) {
    const uint64_t lag_floor = target > kMaxLagNanos ? target - kMaxLagNanos : 0;
    // With the host at 500 ms, an event at 350 gives 400, one at 450 gives 450.
    target = std::max(hold_nanos, lag_floor);
  }
  now_ = std::max(now_, target);
}

Clock& MachineClock() {
  return *g_clock;
}
void SetMachineClock(Clock* clock) {
  g_clock = clock;
  // A null clock withdraws the function, which would dereference g_clock.
  host::SetMachineTime(clock != nullptr ? &MachineMonotonicNanos : nullptr);
}
bool HasMachineClock() {
  return g_clock != nullptr;
}

}  // namespace pc

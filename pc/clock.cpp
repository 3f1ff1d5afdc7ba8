/*
 * Converts between time of day and BIOS ticks, and steps a manual clock by whole ticks. The two
 * conversions round in opposite directions, so a tick count survives the round trip.
 * SetMachineClock must run before MachineClock, which dereferences the shared pointer.
 */
#include "pc/clock.h"

namespace pc {
namespace {
Clock* g_clock = nullptr;
}

// Ticks are computed from microseconds so the products stay inside 64 bits.
uint32_t TicksAt(uint64_t nanos_since_midnight) {
  uint64_t micros = (nanos_since_midnight % kNanosPerDay) / 1000;
  uint64_t ticks = micros * kTimerHz / (kTimerDivisor * 1'000'000ull);
  return ticks >= kTicksPerDay ? kTicksPerDay - 1 : static_cast<uint32_t>(ticks);
}

uint64_t NanosAtTick(uint32_t ticks) {
  const uint64_t scale = kTimerDivisor * 1'000'000ull;
  uint64_t micros = (static_cast<uint64_t>(ticks) * scale + kTimerHz - 1) / kTimerHz;
  return micros * 1000;
}

void ManualClock::SetTicks(uint32_t ticks) {
  now_ = NanosAtTick(ticks);
}

void ManualClock::AdvanceTicks(uint32_t ticks) {
  uint64_t day = now_ / kNanosPerDay * kNanosPerDay;
  // Counts from the start of the current tick, so any part of it already elapsed is dropped.
  uint64_t target = TicksAt(now_) + static_cast<uint64_t>(ticks);
  uint64_t days = target / kTicksPerDay;
  now_ = day + days * kNanosPerDay + NanosAtTick(static_cast<uint32_t>(target % kTicksPerDay));
}

Clock& MachineClock() {
  return *g_clock;
}
void SetMachineClock(Clock* clock) {
  g_clock = clock;
}

}  // namespace pc

// The machine's time on a real host: it follows the host's clock, is held at
// a device's event that the host has passed, and never runs ahead or back.
#include <gtest/gtest.h>

#include <cstdint>

#include "pc/core/clock.h"

namespace {

using pc::MachineTime;
constexpr uint64_t kStart = 5 * pc::kNanosPerSecond;

TEST(MachineTime, FollowsTheHostButNotPastAnEventBeforeItsService) {
  struct Case {
    const char* what;
    uint64_t host_advance;
    uint64_t hold;  // relative to kStart; 0: no event
    uint64_t expected;
  };
  const Case cases[] = {
      {"no event: the host's time", 1'000'000, 0, kStart + 1'000'000},
      {"an event still ahead: the host's time", 1'000'000, 2'000'000, kStart + 1'000'000},
      {"an event the host has passed: held there", 3'000'000, 2'000'000, kStart + 2'000'000},
      {"held, but never more than the lag bound behind", MachineTime::kMaxLagNanos + 30'000'000,
       2'000'000, kStart + 30'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::ManualClock host;
    host.SetNanos(kStart);
    MachineTime time(host);
    time.Reset();
    host.Advance(c.host_advance);
    time.Advance(c.hold == 0 ? 0 : kStart + c.hold);
    EXPECT_EQ(time.MonotonicNanos(), c.expected);
    EXPECT_EQ(time.HostNanos(), kStart + c.host_advance);
  }
}

TEST(MachineTime, TakesHeldEventsInTurnAndNeverGoesBack) {
  pc::ManualClock host;
  host.SetNanos(kStart);
  MachineTime time(host);
  time.Reset();
  host.Advance(1'000'000);  // the host slept past three events 250 us apart
  for (uint64_t event : {250'000u, 500'000u, 750'000u}) {
    time.Advance(kStart + event);
    EXPECT_EQ(time.MonotonicNanos(), kStart + event);
  }
  time.Advance(0);  // caught up
  EXPECT_EQ(time.MonotonicNanos(), kStart + 1'000'000);
  time.Advance(kStart + 100'000);  // an event already behind: no step back
  EXPECT_EQ(time.MonotonicNanos(), kStart + 1'000'000);
}

TEST(MachineTime, TimeOfDayMovesWithTheMachinesTime) {
  pc::ManualClock host;
  host.SetNanos(pc::kNanosPerDay - 1'000'000);  // a millisecond before midnight
  MachineTime time(host);
  time.Reset();
  EXPECT_EQ(time.NanosSinceMidnight(), pc::kNanosPerDay - 1'000'000);
  host.Advance(3'000'000);
  time.Advance(host.MonotonicNanos() - 1'000'000);  // held at an event past midnight
  EXPECT_EQ(time.NanosSinceMidnight(), 1'000'000u);
  // Between looks the time stands: a question costs no clock read.
  host.Advance(7'000'000);
  EXPECT_EQ(time.NanosSinceMidnight(), 1'000'000u);
}

}  // namespace

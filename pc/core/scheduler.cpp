#include "pc/core/scheduler.h"

#include <algorithm>
#include <vector>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/host/console/console.h"
#include "pc/host/poller.h"
#include "pc/host/signals.h"

namespace pc {
namespace {

// How many steps pass between looks at the clock: a step must stay cheap,
// since the output path makes several per byte.
constexpr uint32_t kStepsPerClockLook = 64;
// How often host descriptors, the console and the devices are serviced
// while the program is busy.
constexpr uint64_t kHostServiceNanos = 1'000'000;
// Polls in a row that found nothing before the machine goes idle.
constexpr uint32_t kIdlePollThreshold = 200;
// Polls in a row that found nothing before a machine that runs behind the
// host takes its next device event: waiting for it costs no host time.
constexpr uint32_t kCatchUpPollThreshold = 8;
// The longest idle wait; the tick period is about 55 ms.
constexpr uint64_t kMaxIdleNanos = 55'000'000;
// Idle waits that end for a device's event come at least this far apart on
// the host's clock: the events of a paced line (one a character) are then
// taken several at a time, each at its own time (see MachineTime), instead
// of one wake-up each, since a wake-up costs the host far more than the
// events themselves. A lone event (the receive FIFO's time-out after a key)
// is met on time.
constexpr uint64_t kDeviceWakeSpacingNanos = 8'000'000;

struct SchedulerState {
  bool real_time = false;
  MachineTime* time = nullptr;  // real time: the machine's clock
  uint32_t steps_to_clock_look = 0;
  uint64_t next_host_service = 0;
  uint32_t idle_polls = 0;
  uint64_t wake_at = 0;  // 0: nobody asked
  // The devices' next timed event, as their services last said (0: none).
  uint64_t next_device_event = 0;
  // That event is already past on the host's clock: the machine runs
  // behind and takes it as soon as the program waits.
  bool catching_up = false;
  // The host's time at which the last idle wait for a device's event ended.
  uint64_t last_device_wake = 0;
  std::vector<uint64_t (*)()> device_services;
  std::vector<void (*)()> services;
  void (*tick_service)() = nullptr;
  void (*ending_signal_handler)(int signo) = nullptr;
};

constinit SchedulerState g_state;

SchedulerState& State() {
  return g_state;
}

void RunTickService() {
  if (g_state.tick_service != nullptr) g_state.tick_service();
}

void RunDeviceServices() {
  SchedulerState& s = State();
  uint64_t next = 0;
  for (auto service : s.device_services) {
    const uint64_t at = service();
    if (at != 0 && (next == 0 || at < next)) next = at;
  }
  s.next_device_event = next;
  s.catching_up = s.real_time && next != 0 && next <= s.time->HostNanos();
}

// The host's regular service without the look at its descriptors, for
// right after a wait on them.
void ServiceHostAfterPoll() {
  SchedulerState& s = State();
  RunDeviceServices();
  for (auto service : s.services) service();
  host::RefreshConsole(false);
}

void ServiceHost() {
  host::PollDescriptors(0);
  ServiceHostAfterPoll();
}

// On a real host: moves the machine's time on to the host's, but not past
// the devices' next event before they have been serviced at it.
void AdvanceTime() {
  SchedulerState& s = State();
  if (s.real_time) s.time->Advance(s.next_device_event);
}

// The look at the clock that every so many steps make: the tick count, a
// device whose event has come, and the host's regular service.
void LookAtClock() {
  SchedulerState& s = State();
  // Whatever made this look (the step count, or idle polls of a machine that
  // runs behind), the next one by count is a whole count of steps away. A
  // look may take a device's event (a paced character arriving); the program
  // must have steps to answer it (its interrupt handler to read the
  // character) before the time moves on to the next one, or a machine
  // catching up with the host delivers two characters with no step between.
  s.steps_to_clock_look = kStepsPerClockLook;
  // A machine that runs behind asks the devices first: the program's
  // answer to the last event (a THR write) may have started an event they
  // have not yet named, and the time must not pass it unseen.
  if (s.real_time && s.time->MonotonicNanos() < s.time->HostNanos()) {
    RunDeviceServices();
  }
  AdvanceTime();
  if (InterruptsEnabled()) RunTickService();
  const uint64_t now = MachineClock().MonotonicNanos();
  // Only the devices, at their event: the host's descriptors and the lines'
  // writes wait for the regular service, so a paced line costs no system
  // call a character.
  if (s.next_device_event != 0 && now >= s.next_device_event) RunDeviceServices();
  if (now >= s.next_host_service || (s.wake_at != 0 && now >= s.wake_at)) {
    s.next_host_service = now + kHostServiceNanos;
    s.wake_at = 0;
    ServiceHost();
  }
}

// The program is idle on a real host. When the host's time has passed the
// devices' next event, the machine takes that event at once: it was running
// behind. Otherwise it sleeps on the host's descriptors until input arrives
// or the next event (a tick, a device's, a host wake-up) is due.
void IdleWait() {
  SchedulerState& s = State();
  MachineTime& time = *s.time;
  // The event this wait ends with is the program's to answer first (see
  // LookAtClock).
  s.steps_to_clock_look = kStepsPerClockLook;
  // The devices are asked first: a THR write since their last service may
  // have started a paced character whose end they have not yet named.
  RunDeviceServices();
  time.Advance(s.next_device_event);
  uint64_t now = time.MonotonicNanos();
  if (s.next_device_event != 0 && now >= s.next_device_event) {
    RunDeviceServices();
    if (InterruptsEnabled()) RunTickService();
    return;
  }
  // The services may have raised an interrupt (a character has gone): the
  // program has work before it waits again.
  if (InterruptsEnabled() && InterruptWaiting()) return;
  const uint64_t since_midnight = time.NanosSinceMidnight();
  const uint64_t next_tick = NanosAtTick(TicksAt(since_midnight) + 1);
  uint64_t deadline =
      now + std::min(next_tick > since_midnight ? next_tick - since_midnight : 0, kMaxIdleNanos);
  if (s.wake_at != 0) deadline = std::min(deadline, s.wake_at);
  s.wake_at = 0;
  // The machine's time may run behind the host's; the wait is the host's.
  const uint64_t host_now = time.HostNanos();
  const uint64_t behind = host_now - now;
  uint64_t host_deadline = deadline + behind;
  const bool for_device = s.next_device_event != 0 && s.next_device_event < deadline;
  if (for_device) {
    host_deadline =
        std::max(s.next_device_event + behind, s.last_device_wake + kDeviceWakeSpacingNanos);
    host_deadline = std::min(host_deadline, deadline + behind);
  }
  // What the lines hold goes out before the wait, not after a poll that
  // would only report them writable.
  for (auto service : s.services) service();
  host::RefreshConsole(true);
  host::PollDescriptorsNanos(host_deadline > host_now ? host_deadline - host_now : 0);
  time.Advance(s.next_device_event);
  if (for_device) s.last_device_wake = time.HostNanos();
  ServiceHostAfterPoll();
  s.next_host_service = time.MonotonicNanos() + kHostServiceNanos;
  if (InterruptsEnabled()) RunTickService();
}

}  // namespace

void StartScheduler(MachineTime* real_time) {
  SchedulerState& s = State();
  s = SchedulerState{};
  s.real_time = real_time != nullptr;
  s.time = real_time;
}

void Step() {
  SchedulerState& s = State();
  if (s.steps_to_clock_look == 0) LookAtClock();
  --s.steps_to_clock_look;
  if (host::SignalPending()) TakeEndingSignal();
  if (InterruptsEnabled()) DeliverInterrupts();
}

void ServiceHostNow() {
  SchedulerState& s = State();
  s.next_host_service = MachineClock().MonotonicNanos() + kHostServiceNanos;
  ServiceHost();
}

void NotePoll(bool found_something) {
  SchedulerState& s = State();
  if (found_something) {
    s.idle_polls = 0;
    return;
  }
  ++s.idle_polls;
  if (s.catching_up && s.idle_polls >= kCatchUpPollThreshold) {
    s.idle_polls = 0;
    LookAtClock();
    return;
  }
  if (s.idle_polls < kIdlePollThreshold) return;
  s.idle_polls = 0;
  if (!s.real_time) {
    // Emulated time only moves when a test moves it; just service the host.
    ServiceHost();
    return;
  }
  IdleWait();
}

void WakeAt(uint64_t monotonic_nanos) {
  SchedulerState& s = State();
  if (s.wake_at == 0 || monotonic_nanos < s.wake_at) s.wake_at = monotonic_nanos;
}

void AddPeriodicService(void (*service)()) {
  State().services.push_back(service);
}

void AddDeviceService(uint64_t (*service)()) {
  State().device_services.push_back(service);
}

void SetTickService(void (*service)()) {
  State().tick_service = service;
}

void SetEndingSignalHandler(void (*handler)(int signo)) {
  State().ending_signal_handler = handler;
}

void TakeEndingSignal() {
  const int signo = host::TakePendingSignal();
  if (signo == 0) return;
  if (State().ending_signal_handler != nullptr) State().ending_signal_handler(signo);
}

}  // namespace pc

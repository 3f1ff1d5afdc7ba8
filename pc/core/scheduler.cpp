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
// while the program is busy, on the host's clock (a machine that catches up
// with the host after a wait takes its events without a host service each).
constexpr uint64_t kHostServiceNanos = 1'000'000;
// Polls in a row that found nothing before the machine goes idle.
constexpr uint32_t kIdlePollThreshold = 200;
// Polls in a row that found nothing before a machine that runs behind the
// host takes its next device event: waiting for it costs no host time.
constexpr uint32_t kCatchUpPollThreshold = 8;
// The longest idle wait; the tick period is about 55 ms.
constexpr uint64_t kMaxIdleNanos = 55'000'000;
// Idle waits that end for a device's event come at least this far apart on
// the host's clock, or as far as the event may gather (DeviceEvent): the
// events of a paced line (one a character) are then taken several at a
// time, each at its own time (see MachineTime), instead of one wake-up
// each, since a wake-up costs the host far more than the events themselves.
// A lone event (the receive FIFO's time-out after a key) is met on time.
constexpr uint64_t kDeviceWakeSpacingNanos = 8'000'000;
// The longest events gather, well inside the machine's bound on running
// behind the host, which it must not reach while it catches up.
constexpr uint64_t kMaxDeviceGatherNanos = 70'000'000;
static_assert(kMaxDeviceGatherNanos + 20'000'000 <= MachineTime::kMaxLagNanos);

struct SchedulerState {
  bool real_time = false;
  MachineTime* time = nullptr;  // real time: the machine's clock
  uint32_t steps_to_clock_look = 0;
  uint64_t next_host_service = 0;
  uint32_t idle_polls = 0;
  uint64_t wake_at = 0;  // 0: nobody asked
  // The devices' next timed event, as their services last said (0: none).
  uint64_t next_device_event = 0;
  // How long that event may gather (DeviceEvent::gather_nanos).
  uint64_t next_device_gather = 0;
  // That event is already past on the host's clock: the machine runs
  // behind and takes it as soon as the program waits.
  bool catching_up = false;
  // The host's time at which the last idle wait for a device's event ended.
  uint64_t last_device_wake = 0;
  std::vector<DeviceEvent (*)()> device_services;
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
  DeviceEvent next;
  for (auto service : s.device_services) {
    const DeviceEvent event = service();
    if (event.at_nanos == 0) continue;
    if (next.at_nanos == 0 || event.at_nanos < next.at_nanos ||
        (event.at_nanos == next.at_nanos && event.gather_nanos < next.gather_nanos)) {
      next = event;
    }
  }
  s.next_device_event = next.at_nanos;
  s.next_device_gather = next.gather_nanos;
  s.catching_up = s.real_time && next.at_nanos != 0 && next.at_nanos <= s.time->HostNanos();
}

// The clock the host's regular service keeps to: the host's on a real host
// (as of the last look), the machine's on a manual clock.
uint64_t ServiceClockNanos() {
  SchedulerState& s = State();
  return s.real_time ? s.time->HostNanos() : MachineClock().MonotonicNanos();
}

// The host's regular service without the look at its descriptors, for
// right after a wait on them. A machine that woke behind the host (a paced
// line's characters gathered) writes nothing yet: what it hands the lines
// while it catches up goes out in one write, before its next wait.
void ServiceHostAfterPoll(bool write_when_behind) {
  SchedulerState& s = State();
  RunDeviceServices();
  if (write_when_behind || !s.catching_up) {
    for (auto service : s.services) service();
  }
  host::RefreshConsole(false);
}

void ServiceHost() {
  host::PollDescriptors(0);
  ServiceHostAfterPoll(true);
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
  const uint64_t service_clock = ServiceClockNanos();
  if (service_clock >= s.next_host_service || (s.wake_at != 0 && now >= s.wake_at)) {
    s.next_host_service = service_clock + kHostServiceNanos;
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
  // A wake-up the screen asks for (the end of its refresh interval) is one
  // this wait keeps.
  host::RefreshConsoleBeforeWait();
  const uint64_t since_midnight = time.NanosSinceMidnight();
  const uint64_t next_tick = NanosAtTick(TicksAt(since_midnight) + 1);
  uint64_t deadline =
      now + std::min(next_tick > since_midnight ? next_tick - since_midnight : 0, kMaxIdleNanos);
  const uint64_t wake_at = s.wake_at;
  if (wake_at != 0) deadline = std::min(deadline, wake_at);
  s.wake_at = 0;
  // The machine's time may run behind the host's; the wait is the host's.
  const uint64_t host_now = time.HostNanos();
  const uint64_t behind = host_now - now;
  uint64_t host_deadline = deadline + behind;
  const bool for_device = s.next_device_event != 0 && s.next_device_event < deadline;
  if (for_device) {
    const uint64_t spacing =
        std::max(kDeviceWakeSpacingNanos, std::min(s.next_device_gather, kMaxDeviceGatherNanos));
    host_deadline = std::max(s.next_device_event + behind, s.last_device_wake + spacing);
    // A tick that falls among the gathered events is taken with them, at
    // its own time as the machine catches up, as they are; a wake-up the
    // host asked for is not put off.
    if (wake_at != 0) host_deadline = std::min(host_deadline, wake_at + behind);
  }
  // What the lines hold goes out before the wait, not after a poll that
  // would only report them writable.
  for (auto service : s.services) service();
  host::PollDescriptorsNanos(host_deadline > host_now ? host_deadline - host_now : 0);
  time.Advance(s.next_device_event);
  // A wait that ends with device events due (the one it was for, or ones
  // the tick's wake-up finds) takes them all: the next wait for a device is
  // spaced from here.
  if (for_device || (s.next_device_event != 0 && s.next_device_event <= time.HostNanos())) {
    s.last_device_wake = time.HostNanos();
  }
  ServiceHostAfterPoll(false);
  s.next_host_service = time.HostNanos() + kHostServiceNanos;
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
  s.next_host_service = ServiceClockNanos() + kHostServiceNanos;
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

void AddDeviceService(DeviceEvent (*service)()) {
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

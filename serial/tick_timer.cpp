#include "serial/tick_timer.h"

#include "pc/bios/bios.h"
#include "pc/core/clock.h"

int32_t BiosTicks() {
  // The count never exceeds one day, so it fits the signed arithmetic below.
  return static_cast<int32_t>(pc::bios::ReadTickCount());
}

namespace {

// One day of ticks in the timers' signed arithmetic: the longest timer
// accepted, and what a count that has restarted at midnight is lifted by
// before it is compared.
constexpr auto kDay = static_cast<int32_t>(pc::kTicksPerDay);

}  // namespace

void SetTimer(TickTimer& timer, int32_t ticks) {
  if (ticks > kDay) ticks = kDay;
  timer.Start = BiosTicks();
  timer.Expire = timer.Start + ticks;
}

bool TimerExpired(TickTimer timer) {
  int32_t now = BiosTicks();
  if (now > timer.Expire) return true;
  if (now >= timer.Start) return false;
  // The count restarted at midnight since the timer was set.
  return now + kDay > timer.Expire;
}

bool WaitEnded(ComPort* port, TickTimer timer) {
  if (TimerExpired(timer)) {
    PortStatus = serial_codes::kTimedOut;
    return true;
  }
  if (port->AbortTest()) {
    PortStatus = serial_codes::kAborted;
    return true;
  }
  return false;
}

void DrainOutput(ComPort* port, uint16_t ticks) {
  PortStatus = 0;
  TickTimer timer;
  SetTimer(timer, ticks);
  // OutCount is read afresh on every pass: the interrupt handler lowers it as
  // bytes leave, during the machine steps of the tick reads.
  while (PortStatus == 0 && port->OutCount != 0 && !WaitEnded(port, timer)) {
  }
  uint16_t code = PortStatus % serial_codes::kReported;
  if (code == serial_codes::kTimedOut || code == serial_codes::kAborted) {
    PortProcs.ReportError(port, static_cast<uint16_t>(serial_codes::kReported + code));
  }
}

uint16_t OutputRoom(ComPort* port) {
  uint16_t in_free = 0;
  uint16_t out_free = 0;
  uint16_t in_used = 0;
  uint16_t out_used = 0;
  PortProcs.BufferStatus(port, in_free, out_free, in_used, out_used);
  return out_free;
}

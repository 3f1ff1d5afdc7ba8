// Time measured in BIOS timer ticks (about 18.2 a second), and the waits the
// door makes for its transmitter with a bound on how long they last. Every
// wait is a busy poll; each read of the tick count is a machine step, so the
// machine (and the serial interrupt) runs while we wait.
#pragma once

#include <cstdint>

#include "serial/port_procs.h"

struct TickTimer {
  int32_t Start = 0;
  int32_t Expire = 0;  // may lie beyond a day's ticks when the timer runs past midnight
};

// The BIOS tick count at 0040:006C.
int32_t BiosTicks();

void SetTimer(TickTimer& timer, int32_t ticks);
bool TimerExpired(TickTimer timer);
// True when the timer ran out (PortStatus 2923) or the port's abort test
// fired (2926); PortStatus is left alone otherwise.
bool WaitEnded(ComPort* port, TickTimer timer);
// Waits until the transmit ring is empty; a wait that ends first leaves
// 12923 (timed out) or 12926 (aborted). The queued bytes stay queued.
void DrainOutput(ComPort* port, uint16_t ticks);
// Free bytes in the transmit ring.
uint16_t OutputRoom(ComPort* port);

// The machine's scheduler: the machine step, idling, and the timed work of
// the devices and the host. It sits below every device, as an emulator's
// timers and main loop do: the devices call in (each port access, tick read,
// keyboard poll, BIOS or DOS call is a step) and register what they need
// done, and the machine (pc/machine.h) wires them up at boot.
//
// A machine step is what the program's every port access, tick read,
// keyboard poll, BIOS or DOS call passes through: emulated time moves on,
// host input and output are serviced, and pending hardware interrupts are
// taken while the interrupt flag is on. A wait loop of the program therefore
// always lets the machine run.
#pragma once

#include <cstdint>

namespace pc {

class MachineTime;

// Fresh scheduler state for a new machine, with no services. real_time is
// the machine's clock on a real host; nullptr for a manual clock, whose time
// only a test moves.
void StartScheduler(MachineTime* real_time);

void Step();
// Services the host and the devices at once, as a step does now and then:
// after a child program had the host's descriptors, what happened on them
// meanwhile (the caller hung up, say) is seen by the program's next look.
void ServiceHostNow();

// Called by every poll the program makes (keyboard, LSR, MSR, 3DAh, tick
// count) with whether it found something new. Many empty polls in a row make
// the machine idle: it then blocks on the host's descriptors until input
// arrives or the next emulated event is due.
void NotePoll(bool found_something);
// A device asks to be woken by this monotonic time at the latest.
void WakeAt(uint64_t monotonic_nanos);
// Host work that runs about once a millisecond while the program is busy,
// and after every idle wait (moving bytes between the host and a line).
void AddPeriodicService(void (*service)());
// A device's next timed event, as its service names it.
struct DeviceEvent {
  uint64_t at_nanos = 0;  // the machine's monotonic time of the event; 0: none
  // How long an idle host may sleep past it, the machine then taking the
  // events since one after another, each at its own time: what only the
  // program sees of them is unchanged, and what leaves the machine (a paced
  // line's characters) leaves in batches. 0: the event is met on time.
  uint64_t gather_nanos = 0;
};
// A device's work, run with the host's and also when the device's next
// timed event has come; it returns that event. On a real host the machine's
// time does not pass the event before the service has run at it, and an
// idle wait ends by then (or by the event's gathering time after the last
// wake-up for a device).
void AddDeviceService(DeviceEvent (*service)());
// The timer interrupt's work (the BIOS's tick count), done at each look at
// the clock while the interrupt flag is on.
void SetTickService(void (*service)());

// Ending signals (SIGHUP, SIGTERM, SIGINT) are seen at the next step and
// handed to the handler the machine registers (what a signal does depends
// on the lines and the program: machine.h).
void SetEndingSignalHandler(void (*handler)(int signo));
// Handles a pending ending signal at once (a host wait that the signal cut
// short, inside a device).
void TakeEndingSignal();

}  // namespace pc

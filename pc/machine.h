// The machine as a whole: booting it with its settings (machine_settings.h),
// the machine step, idle handling, and running the program on it.
//
// A machine step is what the program's every port access, tick read,
// keyboard poll, BIOS or DOS call passes through: emulated time moves on,
// host input and output are serviced, and pending hardware interrupts are
// taken while the interrupt flag is on. A wait loop of the program therefore
// always lets the machine run.
#pragma once

#include <cstdint>
#include <string>

#include "pc/machine_settings.h"

namespace pc {

// The exit status of a run stopped by a machine setting that cannot be
// honoured, before the program touched anything.
inline constexpr int kBadSettingStatus = 2;

// Builds a fresh machine: memory, processor, heap, run-time, BIOS, DOS,
// devices and the host bridges. False when a setting cannot be honoured (a
// console socket that is in use, a line that cannot be opened): error says
// why, and the machine should be powered off.
bool Boot(const MachineOptions& options, std::string* error = nullptr);
// The settings the machine was last booted with.
const MachineOptions& BootedOptions();
// Gives the host back what the machine took (terminal modes, sockets),
// writes the screen dump. Safe to call more than once.
void PowerOff();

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
// A device's work, run with the host's and also when the device's next
// timed event has come; it returns the machine's monotonic time of that
// event (0: none). On a real host the machine's time does not pass the
// event before the service has run at it, and an idle wait ends by then.
void AddDeviceService(uint64_t (*service)());
// Ending signals (SIGHUP, SIGTERM, SIGINT) are seen at the next step. While
// a line is open and the program watches its carrier, the first signal is
// the caller's hang-up: the line's carrier drops for good (if the caller
// had not gone already), and the program ends itself as for a lost caller.
// Otherwise (no line open, a program that does not watch, or a second
// signal after the hang-up) the program ends through the exit chain with
// status 128 + the signal number.
// The program says whether it watches the carrier; without a word it is
// taken to.
using CarrierWatch = bool (*)();
void SetCarrierWatch(CarrierWatch watches_carrier);
// Handles a pending ending signal at once (a host wait that the signal cut
// short, inside a device): the handler's, or the end of the program.
void TakeEndingSignal();
// The signal that is ending the program (for its exit procedures), or 0.
int EndingSignal();

// Runs program_main on a machine booted from the environment and returns the
// exit status: what Halt or RunError gave, or 0 when it returned. Bad machine
// settings end the run before anything else with status 2.
int RunProgram(int argc, const char* const* argv, void (*program_main)());

// A program that ended (Halt, RunError) inside body: runs body on the
// current machine, catches the end, runs the exit chain and returns the
// status; a body that returns gives -1. For tests.
int RunUntilHalt(void (*body)());

}  // namespace pc

// The machine as a whole, the board at the top of pc/: booting it with its
// settings (machine_settings.h), which installs the processor, memory, BIOS,
// DOS and the devices on the scheduler (pc/core/scheduler.h) and wires them to each
// other and to the host; what an ending signal does; and running the
// program on it.
#pragma once

#include <cstdint>
#include <string>

#include "pc/machine_settings.h"

namespace pc {

// Builds a fresh machine: memory, processor, heap, run-time, BIOS, DOS,
// devices and the host bridges. False when a setting cannot be honoured (a
// console socket that is in use, a line that cannot be opened): error says
// why, and the machine should be powered off.
bool Boot(const MachineOptions& options, std::string* error = nullptr);
// Gives the host back what the machine took (terminal modes, sockets),
// writes the screen dump. Safe to call more than once.
void PowerOff();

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

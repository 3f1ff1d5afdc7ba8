// What the host asks of the machine it runs: the machine's clock, a wake-up
// when host work falls due, its keyboard, its screen and the status record
// its program keeps for watchers. The machine
// registers each when it boots (the clock when it is set), as an emulator's
// core hands them to its front end; the host includes nothing of the
// machine and reaches it only through these.
#pragma once

#include <cstdint>
#include <string>

#include "pc/host/screen_view.h"

namespace pc::host {

// --- Registered by the machine ---
void SetMachineTime(uint64_t (*monotonic_nanos)());
void SetMachineWake(void (*wake_at)(uint64_t monotonic_nanos));
void SetMachineKeyboard(void (*type_key)(uint16_t scan_and_char));
void SetMachineScreen(bool (*read_screen)(ScreenView& view));
// The program's status: a count of its changes, and the record as one line
// of fields (pc/core/program_status.h).
void SetMachineStatus(uint64_t (*status_version)(), std::string (*status_line)());

// --- Asked by the host's modules ---
// The machine's monotonic time (it may run behind the host's); the host's
// own until a machine clock is registered.
uint64_t MachineNanos();
// Host work falls due at this machine time: the machine services the host
// by then even if the program waits meanwhile. Nothing without a machine.
void WakeMachineAt(uint64_t monotonic_nanos);
// A key word (scan code high, character low) for the keyboard buffer;
// dropped without a machine.
void TypeKey(uint16_t scan_and_char);
// The screen now; false when there is none to show.
bool ReadMachineScreen(ScreenView& view);
// How often the program's status has changed (0 without a machine), and the
// status line itself (empty without one).
uint64_t MachineStatusVersion();
std::string MachineStatusLine();

}  // namespace pc::host

// Door start-up and shutdown: checks the command line and SYSTEM, reads the
// node's configuration and the caller's drop file into DoorState, opens the
// capture file and the caller's port, sets up the local window and status
// line; on the early exits writes the drop file back and closes the port.
#pragma once

#include "pc/core/pstring.h"

// StartTicks, then DoorStartUp. Runs once before the packer.
void DoorInitialisation();
void DoorStartUp();
void OpenDoorPort();
[[noreturn]] void FatalError(const pc::Text255& message);
void SaveDropFile();
// Waits (at most 100 ticks) until what was queued for the caller has left
// the transmit buffer. Before a batch file takes the line and before the
// program ends, so that nothing of the door's is still on its way.
void DrainCallerOutput();
// Opens the capture file for the current node: continued when it exists,
// created otherwise.
void OpenCaptureFile();

inline constexpr char kSquare = '\xFE';

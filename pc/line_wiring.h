// The caller's lines as the machine wires them to its UARTs. A line is
// opened when the program first raises DTR on its UART (a tcp line, whose
// address is bound at boot, waits for its caller then), so a door that
// never opens its port, a local session, leaves standard input and output
// to the sysop's console and answers no tcp caller. While a child program
// runs, the open line is handed to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/host/line.h"
#include "pc/machine_settings.h"
#include "pc/uart.h"

namespace pc {

// The line for a COM port's setting, kept until CloseMachineLines;
// nullptr for "none" (error empty) or on failure (error says why): an
// inherited descriptor that is not open, a tty device that does not open,
// a tcp address that cannot be bound.
SerialLine* MakeMachineLine(const LineSetting& setting, std::string& error);

// The speed and frame a UART's divisor latch and LCR give, as a host line
// takes them.
host::LineFormat LineFormatFor(uint32_t divisor, uint8_t line_control);

// Services every open line (the machine's periodic service).
void ServiceMachineLines();
// An ending signal: every open line loses its caller (one whose caller is
// gone already stays so). False when no line was open.
bool HangUpMachineLines();
// Output still pending goes out (briefly waited for), then terminals and
// descriptor flags are given back and the lines are gone.
void CloseMachineLines();
void InstallLineHooks();

}  // namespace pc

// The caller's lines as the machine wires them to its UARTs. A line is
// opened when the program first raises DTR on its UART (a tcp line, which
// waits for its caller, when the machine boots), so a door that never opens
// its port, a local session, leaves standard input and output to the sysop's
// console. While a child program runs, the open line is handed to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/host/line.h"
#include "pc/machine_settings.h"
#include "pc/uart.h"

namespace pc {

// The line for a COM port's setting, kept until CloseMachineLines;
// nullptr for "none" (error empty) or on failure (error says why). A tcp
// line is opened here and waits for its caller.
SerialLine* MakeMachineLine(const LineSetting& setting, std::string& error);

// The speed and frame a UART's divisor latch and LCR give, as a host line
// takes them.
host::LineFormat LineFormatFor(uint32_t divisor, uint8_t line_control);

// Services every open line (the machine's periodic service).
void ServiceMachineLines();
// SIGHUP or SIGTERM: every open line loses its caller. False when no line
// was open.
bool HangUpMachineLines();
// Output still pending goes out (briefly waited for), then terminals and
// descriptor flags are given back and the lines are gone.
void CloseMachineLines();
void InstallLineHooks();

}  // namespace pc

// The caller's lines as the machine wires them to its UARTs. A line is
// opened when the program first raises DTR on its UART (a tcp line, whose
// address is bound at boot, waits for its caller then), so a door that
// never opens its port, a local session, leaves standard input and output
// to the sysop's console and answers no tcp caller. While a child program
// runs, the open line is handed to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "pc/host/line/line.h"
#include "pc/serial/line_setting.h"
#include "pc/serial/uart.h"

namespace pc {

// A UART at each COM address whose line is not "none", of the kind the
// line's options name, wired to that line (lines[i] is COMi+1's; ps2: the
// PS/2 addresses of COM3 and COM4). False when a line cannot be prepared:
// error names the setting and says why. The settings are kept for the
// sysop's notes (line_notes.h) until the next installation.
bool InstallSerialPorts(std::span<const LineSetting> lines, bool ps2, std::string& error);
// What the chips still hold goes out, as it would from a PC whose program
// has ended; then each line's pending output (briefly waited for), and
// the devices and the lines are gone, terminals and descriptor flags given
// back.
void RemoveSerialPorts();
// The settings InstallSerialPorts was last given: COMn's (0-based; "none"
// past the last), and whether COM3 and COM4 are at their PS/2 addresses.
const LineSetting& InstalledLineSetting(std::size_t com_index);
bool InstalledOnPs2();
// COMn's (0-based) line once it has opened (it stays, its caller gone or
// not, until the ports are removed); nullptr before and for "none".
const host::HostLine* OpenedComLine(std::size_t com_index);

// The speed and frame a UART's divisor latch and LCR give, as a host line
// takes them.
host::LineFormat LineFormatFor(uint32_t divisor, uint8_t line_control);

// An ending signal: every open line loses its caller (one whose caller is
// gone already stays so). False when no line was open.
bool HangUpMachineLines();

}  // namespace pc

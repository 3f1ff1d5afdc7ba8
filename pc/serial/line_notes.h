// Notes for the sysop's log about the serial ports: what an emulated COM
// port is wired to, as its QUICKSIFT_COMn setting says. The program asks for
// them where its own report (a port that did not open, a caller it did not
// expect) cannot say what is wrong on the host; LogNote (pc/dos/sysop_notes.h)
// sends them.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// What is wired at a UART base address: which COM port of the machine it
// is and its QUICKSIFT_COMn setting, or that no COM port is there.
std::string DescribeSerialAddress(uint16_t base);

// When COMn (0-based) has a line that serves a caller (a tcp line with its
// caller, fd:N, a tty device, or stdio that is not the console's own
// terminal), true with the line's setting in description.
bool ComLineServesACaller(uint8_t com_index, std::string& description);

// When COMn (0-based) has the default line (stdio) because its QUICKSIFT_COMn
// is not set while another port's is, the note that says so, e.g.
//   COM2's line is stdio, the default: QUICKSIFT_COM2 is not set (QUICKSIFT_COM1 is)
// and otherwise nothing.
std::string DefaultLineNote(uint8_t com_index);

// What the caller on the line of the COM port at a UART base address is
// served, when its setting has the utf8 option and the line has opened:
// "utf8" or "cp437" (utf8=auto: as the probe found). Empty otherwise.
std::string CallerCharsetAt(uint16_t base);

}  // namespace pc

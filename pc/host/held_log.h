// The sysop's log: plain lines on standard error, which boards keep. While
// the console draws on the terminal standard error goes to (raw mode, no
// carriage return), a line written then would land in the middle of the
// drawn screen; such lines are held and come out once the terminal is given
// back, below the final screen.
#pragma once

#include <string>

namespace pc::host {

// Writes one line (a newline is added), or holds it while the console
// draws on standard error's terminal.
void LogLine(const std::string& line);

// How the log learns whether to hold lines: the console registers whether
// it draws on standard error's terminal now, and what must happen when a
// line has to be written through all the same (no room is left to hold it):
// the screen is drawn anew over it.
void SetLogHolder(bool (*holding)(), void (*written_through)());

// Writes the held lines now (the terminal is back in its own modes).
void WriteHeldLog();
// The same, async-signal-safe, for after a fatal signal.
void WriteHeldLogFromSignal();

}  // namespace pc::host

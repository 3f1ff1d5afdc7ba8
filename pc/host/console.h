// The sysop's screen and keyboard on the host: a terminal (or, later, a
// socket a sysop attaches to) on which the renderer draws video memory and
// from which the key decoder reads keys.
#pragma once

#include <cstdint>
#include <string>

#include "pc/machine.h"

namespace pc::host {

// Opens the console the setting names (auto: the terminal on stdin and
// stdout when both are one). Puts a terminal in raw mode; PowerOff and every
// other way out put it back.
void StartConsole(const ConsoleSetting& setting, const std::string& screen_dump_path);
// Draws what changed in video memory since the last refresh. Cheap when
// nothing changed; `force` draws even inside the minimum interval.
void RefreshConsole(bool force);
// Restores the terminal and writes the screen dump.
void StopConsole();
// Writes one plain line for the sysop's log (standard error), keeping a
// raw-mode terminal's screen intact.
void LogLine(const std::string& line);
// True when a console terminal is attached.
bool ConsoleAttached();

}  // namespace pc::host

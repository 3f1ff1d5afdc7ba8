// The local screen as text: what the sysop's console shows, for the screen
// dump a run leaves (QUICKSIFT_SCREEN_DUMP) and for tests.
#pragma once

#include <string>

namespace pc::host {

// One line per row, code page 437 shown as UTF-8, trailing blanks cut, each
// line ended by '\n'. Empty when the machine has no screen to show.
std::string ScreenText();

// Writes ScreenText() to the file at path; a failure is one line in the
// sysop's log.
void WriteScreenDump(const std::string& path);

}  // namespace pc::host

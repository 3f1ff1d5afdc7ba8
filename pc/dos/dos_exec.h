// Running the command interpreter (INT 21h 4Bh) and the vector swap around
// it. The program's argument line is split at spaces into the child's
// arguments; no shell ever sees it as a whole. Before the child starts,
// output still pending to the caller is flushed and the caller's line is
// handed to the child as its standard input and output; the sysop's
// terminal is given back in its normal mode and redrawn afterwards.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc::dos {

// Runs `program` (a DOS path) with the argument line and waits for it.
// Returns the DOS error of the start (2 when the program is missing or not
// executable), 0 when it ran; then GetReturnCode tells how it ended.
uint16_t Exec(std::string_view program, std::string_view argument_line);

// INT 21h 4Dh: the last child's return code, its exit status in the low
// byte and in the high byte how it ended: 00h on its own, 01h when it was
// killed (by a signal on the host; Ctrl-C's code on DOS), the signal's
// number then in the low byte. Read once: a second call gives 0.
uint16_t GetReturnCode();

// Exchanges the interrupt vectors the program took over with the ones saved
// at start-up (SwapVectors of the run-time): called before and after Exec.
void SwapVectors();
// Notes the vectors as the program found them; called when the machine boots.
void SaveStartupVectors();

}  // namespace pc::dos

// DOS's standard error device, where the program writes the lines that end
// a run for the sysop's log. On the host it is standard error, one plain
// line each (the PC character set turned into UTF-8). And a log file of the
// sysop's, to which a line is appended whole.
#pragma once

#include <string_view>

namespace pc::dos {

void WriteErrorLine(std::string_view cp437_text);

// Appends one line for the sysop to the log file at dos_path (usually a host
// path: a path without a drive), creating it with mode 0640 when missing.
// The text, in the PC character set, becomes UTF-8 with a newline at its
// end and goes out in one write in the host's append mode, under a lock, so
// that doors on many nodes appending to one file never mix their lines. Only
// a regular file with no other hard link is written, never through a
// symbolic link, and the open never waits. A lock another program holds for
// longer than a moment is not waited for: the line goes out without it, and
// `locked` is false. Returns the DOS error, 0 on success.
uint16_t AppendLogLine(std::string_view dos_path, std::string_view cp437_text, bool& locked);

}  // namespace pc::dos

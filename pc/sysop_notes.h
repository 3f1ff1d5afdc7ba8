// Notes for the sysop's log that only the machine can give: what a DOS path
// maps to on the host, and what an emulated serial port is wired to. The
// program asks for them where its own report (a screen text, a status
// code) cannot say what is wrong on the host; each goes to standard error as
// one line "quicksift: ...", never to the caller's line or the screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// One line for the sysop's log: "quicksift: " + text (host text, UTF-8).
void LogNote(std::string_view text);

enum class PathUse : uint8_t { kOpen, kRun };

// What a DOS path names on the host and why it cannot be used, e.g.
//   C:\BBS\CONFIG.1 -> /srv/bbs/BBS/CONFIG.1: no such file (drive C is /srv/bbs)
//   C:\BBS\CONFIG.1: drive C has no mapping (QUICKSIFT_DRIVE_C is not set)
// The path is walked afresh, each component matched without regard to case
// as DOS does; the reason is the first thing found wrong on the way (a
// missing directory, a file where a directory should be), then what is
// wrong with the last component for the use (missing, a directory, not a
// regular file, no permission, not executable). dos_error is the DOS error
// the program got, or 0.
std::string DescribePath(std::string_view dos_path, uint16_t dos_error,
                         PathUse use = PathUse::kOpen);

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

}  // namespace pc

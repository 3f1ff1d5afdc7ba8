// Notes for the sysop's log that only the machine can give: what a DOS path
// maps to on the host (what an emulated serial port is wired to is in
// line_notes.h). The program asks for them where its own report (a screen
// text, a status code) cannot say what is wrong on the host; each goes to
// standard error as one line "quicksift: ...", never to the caller's line or
// the screen.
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

}  // namespace pc

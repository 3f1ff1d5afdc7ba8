// The sysop's screen and keyboard on the host: a terminal, or a socket a
// sysop attaches to with tools/quicksift-monitor (console_monitor.h), on
// which the renderer draws the machine's screen and from which the key
// decoder reads keys. Log lines are held meanwhile (held_log.h); the screen
// dump is screen_dump.h's.
#pragma once

#include <cstdint>
#include <string>

namespace pc::host {

enum class ConsoleKind { kAuto, kTty, kDevice, kUnix, kNone };

// The console a machine setting names (QUICKSIFT_CONSOLE).
struct ConsoleSetting {
  ConsoleKind kind = ConsoleKind::kAuto;
  std::string path;  // kDevice: the terminal device; kUnix: the socket path
};

// Opens the console the setting names and remembers where the screen dump
// goes (empty: none):
//   kAuto    the terminal on stdin and stdout when both are terminals, taken
//            only when the program first reads the keyboard or ends (until
//            then the caller's line may claim it: ReleaseConsoleTerminal);
//            otherwise /dev/tty when there is one, else none
//   kTty     stdin and stdout, which must be a terminal
//   kDevice  the terminal device at setting.path, opened for reading and writing
//   kUnix    a Unix-domain socket at setting.path (console_socket.h) that a
//            sysop monitor attaches to, one at a time: while none is
//            attached the machine runs as with kNone; an attached one is
//            drawn the whole screen and kept up to date, and its keys go
//            through the key decoder for its own TERM. A monitor that
//            cannot keep up misses intermediate frames, never the latest
//            screen, and is never waited for. Watchers (the sysop's web
//            view) are sent the screen and the program's status beside it,
//            and a keyboard connection may type instead of a monitor. The
//            socket file goes on every
//            way out, a fatal signal included. A socket that cannot be made
//            (another running program listens there, the path is no socket)
//            is a bad setting: with error == nullptr (the machine's own
//            start) one line goes to standard error and the process ends
//            with status 2 before the program runs.
//   kNone    no console
// Puts a terminal in raw mode; PowerOff and every other way out put it back.
// Starts the key decoder for $TERM and watches the terminal's input through
// the poller; keys go to the machine's keyboard. While a child program runs
// (pc/host/line/child.h) the terminal is back in its own modes; afterwards it is raw
// again and the screen is drawn anew. Bells rung through the video BIOS
// sound on the terminal.
// A console that cannot be opened (kTty without a terminal, a device that
// does not open or is no terminal) leaves the machine without one: the
// result is false and error holds one line; with error == nullptr the line
// goes to LogLine. Starting again stops the console started before.
bool StartConsole(const ConsoleSetting& setting, const std::string& screen_dump_path,
                  std::string* error = nullptr);
// Draws what changed in video memory since the last refresh. Cheap when
// nothing changed; `force` draws even inside the minimum interval. Also
// delivers the key decoder's pending lone ESC once it is due.
// The machine calls it at steps.
void RefreshConsole(bool force);
// The refresh before the machine blocks idle: a screen that was quiet is
// drawn at once if it changed, so it is current while the program waits;
// one that keeps changing (a chat's echo) is drawn at most once a refresh
// interval, the interval's end asked for as a wake-up. The watchers alike.
void RefreshConsoleBeforeWait();
// Final draw, restores the terminal and writes the screen dump (also without
// a console). Safe to call more than once: later calls do nothing.
void StopConsole();
// True when a console terminal is attached (tests ask).
bool ConsoleAttached();

// The caller's line takes the terminal that fd is on (a local session on
// stdio): when that is the console's terminal, the console stops drawing
// there and gives it back in its own state (what the line set stays).
// Video memory still goes to the screen dump at the end.
// A pending automatic console gives the terminal up and moves to /dev/tty
// when that is another terminal.
void ReleaseConsoleTerminal(int fd);
// Takes the terminal a pending automatic console was waiting for (the
// program reads the sysop's keyboard: it is a local session).
void ActivatePendingConsole();

}  // namespace pc::host

// The console on a Unix socket (QUICKSIFT_CONSOLE=unix:PATH): the listening
// socket and its connections (protocol in console_socket.h): the one sysop
// monitor or keyboard that has the keyboard, and the watchers, each sent
// the screen and the program's status. The console (console.cpp) drives
// it, and the monitor hands the console what an attached sysop does.
// Inside the host's console only; the machine sees console.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc::host {

// Shortest time between two unforced redraws of the console, and between two
// sendings to a watcher.
inline constexpr uint64_t kRefreshIntervalNanos = 10'000'000;  // 10 ms

// --- The monitor's side (console_monitor.cpp) ---

// Listens on the socket; a socket that cannot be made is a bad setting (see
// StartConsole in console.h).
bool ListenForMonitor(const std::string& path, std::string* error);
// Drops the monitor served and closes and removes the socket.
void StopListening();
// A connection that keeps silent past its time is not served.
void CheckMonitorGreetingTime();
// Sends the watchers what changed on the screen and in the status since
// each was last sent, at most once a refresh interval unless forced;
// returns whether anything was sent.
bool RefreshWatchers(bool force);
// Whether the last refresh that looked sent a watcher a change.
bool WatchersSentAChangeLast();
// Screen output for the attached monitor, sent as far as it takes it now.
void SendToMonitor(const std::string& data);
// Output waits for a monitor that reads slowly: frames are skipped meanwhile.
bool MonitorBehind();
// Ends the attached monitor's connection; the door runs headless again.
void DropMonitor();

// --- The console's side, for the monitor (console.cpp) ---

// The monitor's greeting was good: the console draws for it from now on.
void AttachConsoleToMonitor(const std::string& term, bool utf8_keys, int rows, int columns);
// The monitor has gone: the console is headless.
void DetachConsoleFromMonitor();
// Key bytes the attached monitor sent.
void ConsoleKeyBytes(const uint8_t* bytes, std::size_t count);
// The monitor's terminal has a new size.
void ConsoleResized(int rows, int columns);
// Draws what changed for the attached monitor (it has caught up, or was
// just attached).
void DrawForMonitor();

}  // namespace pc::host

// Host terminals in raw mode, put back on every way out.
//
// Any terminal the machine uses (the console, a caller's line that is a pty)
// goes through MakeRaw, which saves its modes in a fixed table that the
// fatal-signal path can read without allocating. The normal ways out call
// RestoreTerminal; a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// restores every terminal in the table from the handler MakeRaw installs and
// then lets the signal take its course.
//
// The table is kept per terminal device: making a device raw that is already
// raw (through another descriptor, or by another user) only counts a user,
// and the saved modes go back when the last user restores it.
#pragma once

#include <cstddef>
#include <string>

struct termios;

namespace pc::host {

// Saves fd's terminal modes and sets raw mode: no echo, no line editing, no
// signal keys, no XON/XOFF flow control, no output processing, 8-bit
// characters, reads return as soon as a byte is there. restore_bytes (at most
// kMaxRestoreBytes) are written to fd before the modes go back when a fatal
// signal ends the run (e.g. "show the cursor, reset colours"). On failure,
// error holds one line and the result is false; fd is left as it was.
inline constexpr std::size_t kMaxRestoreBytes = 64;
bool MakeRaw(int fd, std::string& error, const std::string& restore_bytes = {});

// The raw modes MakeRaw sets, applied to a copy of a terminal's modes (for
// code that keeps the saved modes itself, as the caller's line does).
void SetRawModes(struct termios& modes);

// Puts back the modes MakeRaw saved for fd and forgets them. Nothing when fd
// was not made raw.
void RestoreTerminal(int fd);

// Whether MakeRaw saved modes for fd that are not restored yet (tests ask).
bool IsRawTerminal(int fd);

// Async-signal-safe: writes each raw terminal's restore bytes and puts its
// saved modes back, for a signal handler that is about to end the process.
// A machine that installs its own handlers for fatal signals calls this
// first thing in them.
void RestoreTerminalsFromSignal();

// Installs the fatal-signal handler (done by every MakeRaw; installing again
// is harmless). The handler restores the terminals, puts back the handler
// that was there before ours, and lets the signal go on to it.
void InstallFatalSignalHandlers();

// Async-signal-safe hook run after RestoreTerminalsFromSignal has put the
// terminals back (the console writes the log lines it held back). nullptr
// removes it.
void SetAfterSignalRestoreHook(void (*hook)());

// Whether two descriptors are the same terminal device.
bool SameTerminal(int fd_a, int fd_b);

// Writes all of data to fd, retrying on EINTR and waiting out EAGAIN. False
// when the descriptor fails (hang-up, closed).
bool WriteAll(int fd, const char* data, std::size_t length);

}  // namespace pc::host

// The console on a Unix-domain socket (QUICKSIFT_CONSOLE=unix:PATH): the
// listening socket, and the small protocol spoken on it by the sysop's
// monitor, by watchers (the sysop's web view) and by a keyboard.
//
// The door listens on PATH, a socket file of mode 0600 that only its own
// user (or root) may use; connections from anyone else are closed at once.
// Every connection starts with one greeting line of ASCII that says what it
// is. A monitor (tools/quicksift-monitor) sends
//
//     QSMON 1 TERM=<term> ROWS=<rows> COLS=<columns> KEYS=<keys>\n
//
// <term> is the sysop terminal's TERM (1 to 64 of A-Z a-z 0-9 . _ + -, not
// starting with '.' or '-'); <rows> and <columns> are its size in decimal,
// 0 to 9999, where 0 means unknown; <keys> is UTF-8 when the terminal sends
// UTF-8 and CP437 when its bytes are code page 437 characters (a greeting
// without the field is taken as UTF-8). A watcher sends
//
//     QSMON 1 WATCH\n
//
// and a keyboard without a screen
//
//     QSMON 1 KEYBOARD\n
//
// The door answers with one line:
//
//     QSMON OK\n              served from now on
//     QSMON REFUSED <why>\n   and the door closes the connection ("console
//                             in use" when another connection has the
//                             keyboard, "too many watchers", or what was
//                             wrong with the greeting)
//
// One connection at a time has the sysop's keyboard: the monitor or a
// keyboard. Watchers are read-only and up to kMaxConsoleWatchers watch at
// once beside it; a watcher never keeps a monitor out.
//
// The monitor. After OK the door sends only terminal output (the local
// screen, drawn by the renderer and kept up to date), so the monitor copies
// it to its terminal as it is; the door ends the session by closing the
// connection. After its greeting the monitor sends the sysop's key bytes as
// the terminal produced them, except that byte FFh starts a control frame:
//
//     FF FF                 one key byte FFh
//     FF 57 RH RL CH CL     the terminal is now (RH << 8 | RL) rows by
//                           (CH << 8 | CL) columns (57h is 'W')
//
// Any other byte after FFh is a protocol error and ends the connection.
// Control frames never reach the key decoder. The monitor ends the session
// by closing the connection; the door then runs headless again.
//
// A watcher. After OK the door sends messages, each one ASCII header line
// and, for a screen, the rows it names:
//
//     SCREEN <rows> <first> <count> <crow> <ccol> <cstart> <cend>\n
//         then <count> rows of 160 bytes from row <first> (0-based) on: a
//         character (code page 437) and an attribute byte (the PC's: bits
//         0-3 the foreground, 4-6 the background, 7 blink) for each of the
//         80 columns. <rows> is the screen's height; the cursor is at row
//         <crow>, column <ccol> (0-based), its shape the scan lines <cstart>
//         to <cend>, hidden when <cstart> has bit 5 (20h) set.
//     STATUS <fields>\n
//         the program's status record (pc/core/program_status.h): name=value
//         fields, text values quoted.
//
// The first SCREEN after OK is the whole screen (<first> 0, <count> the
// rows), preceded by the status if the program has set one. After that a
// SCREEN carries the rows from the first that changed to the last that
// changed (<count> 0 when only the cursor moved), at most one every
// kRefreshIntervalNanos (console_monitor.h), so a busy screen costs a watcher one
// message per interval; a STATUS comes whenever the status has changed. A
// watcher that reads slowly misses intermediate screens, never the latest.
// What a watcher sends after its greeting is read and ignored.
//
// A keyboard. After OK it sends the sysop's keys as PC key words, two bytes
// each: the scan code, then the character (the word of the BIOS keyboard
// buffer, high byte first); a word 0000h is ignored. The door sends nothing
// more; the keyboard ends by closing the connection, and then the keyboard
// is free for a monitor again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/host/screen_view.h"

namespace pc::host {

inline constexpr std::size_t kMaxMonitorGreetingBytes = 256;  // with its '\n'
inline constexpr int kMaxMonitorTermLength = 64;
inline constexpr int kMaxMonitorDimension = 9999;
inline constexpr uint8_t kMonitorEscape = 0xFF;
inline constexpr uint8_t kMonitorResize = 0x57;
inline constexpr char kMonitorAccepted[] = "QSMON OK\n";
inline constexpr char kMonitorRefusedPrefix[] = "QSMON REFUSED ";
inline constexpr char kMonitorInUse[] = "console in use";
inline constexpr char kWatchGreeting[] = "QSMON 1 WATCH\n";
inline constexpr char kKeyboardGreeting[] = "QSMON 1 KEYBOARD\n";
inline constexpr char kTooManyWatchers[] = "too many watchers";
inline constexpr int kMaxConsoleWatchers = 16;
inline constexpr int kMaxWatchedRows = 50;
inline constexpr std::size_t kMaxWatchHeaderBytes = 1024;  // with its '\n'
inline constexpr std::size_t kWatchRowBytes = kScreenColumns * 2;

struct MonitorGreeting {
  std::string term;
  int rows = 0;     // 0: unknown
  int columns = 0;  // 0: unknown
  bool utf8_keys = true;
};

// Reads a monitor's greeting line (without its '\n'). On a bad one, why
// holds a short reason and the result is false.
bool ParseMonitorGreeting(std::string_view line, MonitorGreeting& greeting, std::string& why);

enum class ConsoleRole : uint8_t { kMonitor, kWatcher, kKeyboard };
// Reads any greeting line (without its '\n'): a watcher's, a keyboard's or
// a monitor's (then monitor holds it).
bool ParseConsoleGreeting(std::string_view line, ConsoleRole& role, MonitorGreeting& monitor,
                          std::string& why);
// The greeting line a monitor sends, '\n' included. term must be valid (see
// above); an invalid one is sent as "unknown".
std::string MonitorGreetingLine(std::string_view term, int rows, int columns,
                                bool utf8_keys = true);
bool ValidMonitorTerm(std::string_view term);

// What a monitor sends after its greeting, as frames: key bytes with FFh
// doubled, and size changes.
void AppendMonitorKeys(const uint8_t* bytes, std::size_t count, std::string& out);
void AppendMonitorResize(int rows, int columns, std::string& out);

// Splits what a monitor sends after its greeting into key bytes and size
// changes. Frames may be cut anywhere between two reads.
class MonitorStreamDecoder {
 public:
  struct Output {
    std::string keys;  // key bytes, in order
    bool resized = false;
    int rows = 0;  // the last size frame's, when resized
    int columns = 0;
  };
  // Decodes bytes, appending to out. False on a protocol error (the bytes
  // after it are not decoded).
  bool Feed(const uint8_t* bytes, std::size_t count, Output& out);
  void Reset() { *this = MonitorStreamDecoder{}; }

 private:
  // 0: plain bytes; 1: after FFh; 2-5: in a size frame, that many bytes read + 2.
  int state_ = 0;
  uint8_t size_bytes_[4] = {};
};

// --- What a watcher is sent ---

// The SCREEN message for rows [first, first + count) of a screen of cells
// (80 columns of character and attribute for every row).
void AppendWatchScreen(std::span<const uint8_t> cells, int rows, int first, int count,
                       const ScreenCursor& cursor, std::string& out);
// The STATUS message for a status line (a line end in it is left out).
void AppendWatchStatus(std::string_view fields, std::string& out);

// A watcher's view of the door, kept from the messages it is sent.
struct WatchedScreen {
  int rows = 0;  // 0: no screen yet
  std::vector<uint8_t> cells;
  ScreenCursor cursor;
  std::string status;  // the last STATUS fields
};

// Reads what a watcher is sent into a WatchedScreen. Messages may be cut
// anywhere between two reads.
class WatchStreamDecoder {
 public:
  // Decodes bytes into screen. False on a protocol error (a header that is
  // no message, a screen of a size it cannot have); what came after it is
  // not decoded. changed tells what a message changed: the screen (rows or
  // cursor) and the status.
  struct Changes {
    bool screen = false;
    bool status = false;
  };
  bool Feed(const uint8_t* bytes, std::size_t count, WatchedScreen& screen, Changes& changes);

 private:
  bool ReadHeader(std::string_view line, WatchedScreen& screen, Changes& changes);
  std::string header_;
  // Of the SCREEN message being read: where its rows go and how many bytes
  // are still to come.
  std::size_t payload_at_ = 0;
  std::size_t payload_left_ = 0;
};

// The fields of a status line, in order: each name and its value (a text
// value unquoted and unescaped). A field that does not read as one is left
// out.
std::vector<std::pair<std::string, std::string>> SplitStatusFields(std::string_view line);

// The listening socket. Creates PATH with mode 0600 and listens on it,
// non-blocking and close-on-exec. A socket file left by a program that is
// gone (nobody accepts on it) is replaced; one that a running program
// listens on, or a PATH that is not a socket, is refused. Returns the
// descriptor, or -1 with error holding one line.
int ListenConsoleSocket(const std::string& path, std::string& error);
// Removes the socket file ListenConsoleSocket created, if it is still the
// same file. The signal form is async-signal-safe.
void RemoveConsoleSocket();
void RemoveConsoleSocketFromSignal();

// Whether the peer on a connected Unix socket runs as our user or as root.
bool PeerIsTrusted(int fd);

}  // namespace pc::host

// The console on a Unix-domain socket (QUICKSIFT_CONSOLE=unix:PATH): the
// listening socket, and the small protocol a sysop monitor speaks on it.
//
// The door listens on PATH, a socket file of mode 0600 that only its own
// user (or root) may use; connections from anyone else are closed at once.
// One monitor is served at a time. A monitor connects and sends one
// greeting line of ASCII:
//
//     QSMON 1 TERM=<term> ROWS=<rows> COLS=<columns> KEYS=<keys>\n
//
// <term> is the sysop terminal's TERM (1 to 64 of A-Z a-z 0-9 . _ + -, not
// starting with '.' or '-'); <rows> and <columns> are its size in decimal,
// 0 to 9999, where 0 means unknown; <keys> is UTF-8 when the terminal sends
// UTF-8 and CP437 when its bytes are code page 437 characters (a greeting
// without the field is taken as UTF-8). The door answers with one line:
//
//     QSMON OK\n              the screen follows
//     QSMON REFUSED <why>\n   and the door closes the connection ("console
//                             in use" when another sysop is attached, or
//                             what was wrong with the greeting)
//
// After OK the door sends only terminal output (the local screen, drawn by
// the renderer and kept up to date), so the monitor copies it to its
// terminal as it is; the door ends the session by closing the connection.
// After its greeting the monitor sends the sysop's key bytes as the
// terminal produced them, except that byte FFh starts a control frame:
//
//     FF FF                 one key byte FFh
//     FF 57 RH RL CH CL     the terminal is now (RH << 8 | RL) rows by
//                           (CH << 8 | CL) columns (57h is 'W')
//
// Any other byte after FFh is a protocol error and ends the connection.
// Control frames never reach the key decoder. The monitor ends the session
// by closing the connection; the door then runs headless again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc::host {

inline constexpr std::size_t kMaxMonitorGreetingBytes = 256;  // with its '\n'
inline constexpr int kMaxMonitorTermLength = 64;
inline constexpr int kMaxMonitorDimension = 9999;
inline constexpr uint8_t kMonitorEscape = 0xFF;
inline constexpr uint8_t kMonitorResize = 0x57;
inline constexpr char kMonitorAccepted[] = "QSMON OK\n";
inline constexpr char kMonitorRefusedPrefix[] = "QSMON REFUSED ";
inline constexpr char kMonitorInUse[] = "console in use";

struct MonitorGreeting {
  std::string term;
  int rows = 0;     // 0: unknown
  int columns = 0;  // 0: unknown
  bool utf8_keys = true;
};

// Reads a greeting line (without its '\n'). On a bad one, why holds a short
// reason and the result is false.
bool ParseMonitorGreeting(std::string_view line, MonitorGreeting& greeting, std::string& why);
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

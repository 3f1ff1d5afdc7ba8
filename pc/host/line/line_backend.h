// Line kinds as backends. Each kind of line (stdio, fd, tcp, tty, none) is
// one file that defines its row of the one table (line_backends.cpp):
// its name, how it reads the rest of a setting, what it checks when the
// machine boots, how it opens, whether it serves a caller, and how a child
// program gets it. The machine never asks which kind a line is; adding a
// kind is one file and one row.
//
// A setting names a line as NAME (stdio, none) or NAME:ADDRESS (fd:N,
// tcp:HOST:PORT, tty:/dev/ttyXX); the options after it (pace, telnet, ...)
// are the machine's to parse (pc/serial/line_setting.h), into LineOptions.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pc/host/line/line.h"

namespace pc::host {

struct LineBackend;

// Where a line leads: its backend, and what the backend read from the
// setting's address (each kind uses its own fields).
struct LineEndpoint {
  const LineBackend* backend = nullptr;  // nullptr: the default, stdio
  int fd = -1;                           // fd:N
  std::string host;                      // tcp:HOST:PORT
  uint16_t port = 0;                     // tcp: 0 lets the system choose
  std::string path;                      // tty:PATH

  const LineBackend& Backend() const;
  // The kind's name as a setting writes it ("stdio", "fd", ...; tests ask).
  std::string_view Kind() const;
  // False for "none": no line, and no UART at that address.
  bool HasLine() const;
};

// What a line's check at boot took and holds until the line is opened (a
// tty device kept open, a tcp address bound); destroying it lets go.
class PreparedLine {
 public:
  virtual ~PreparedLine() = default;
};

// Why an open failed: the reason, and whether an ending signal stopped the
// wait for a caller (the run then ends as any ending signal ends it).
struct LineOpenFailure {
  std::string error;
  bool stopped_by_signal = false;
};

struct LineBackend {
  // The kind's name; a setting is "name" (takes_address false) or
  // "name:ADDRESS".
  std::string_view name;
  bool takes_address = false;
  // How the sysop writes it, for the list of forms in a bad setting's note.
  std::string_view form;
  // Reads the address (empty for a kind without one) into the endpoint.
  // False with the reason in error.
  bool (*parse)(std::string_view address, LineEndpoint& endpoint, std::string& error);
  // What can be known before the line is opened, when the machine boots, so
  // that a setting that cannot work stops the run before the program starts:
  // an inherited descriptor is open, a tty device opens, a tcp address can
  // be bound. What the check took goes into prepared (may stay empty).
  bool (*check_at_boot)(const LineEndpoint& endpoint, std::unique_ptr<PreparedLine>& prepared,
                        std::string& error);
  // Opens the line (a tcp line waits here for its caller), taking over what
  // the check prepared. nullptr on failure, with the reason in failure.
  std::unique_ptr<HostLine> (*open)(const LineEndpoint& endpoint, PreparedLine* prepared,
                                    const LineOptions& options, LineOpenFailure& failure);
  // Whether the line serves a caller, for the sysop's notes: stdio on the
  // terminal the door was started on is the console's local session.
  bool (*serves_a_caller)(const LineEndpoint& endpoint);
  // How a child program gets the line: runs until the child `pid` has
  // ended, `near` and `far` being the two ends of the child's socket pair
  // (pc/host/line/line_relay.h); returns the child's wait status.
  int (*hand_to_child)(pid_t pid, int near, int far, HostLine& line);
};

// Takes a line's part of a setting apart ("fd:3", "tcp:[::1]:2323").
bool ParseLineEndpoint(std::string_view text, LineEndpoint& endpoint, std::string& error);
// The forms a line takes, as a bad setting's note lists them:
// "stdio, fd:N, tcp:HOST:PORT, tty:/dev/DEVICE or none".
std::string LineForms();

// The check at boot, then the open, at once; nullptr with an empty error
// for "none". For tests and tools that need no gap between the two.
std::unique_ptr<HostLine> OpenLine(const LineEndpoint& endpoint, const LineOptions& options,
                                   std::string& error);

// The backends, also for tests (stdio on descriptors other than 0 and 1).
std::unique_ptr<HostLine> OpenStdioLine(int in_fd, int out_fd, const LineOptions& options,
                                        std::string& error);
std::unique_ptr<HostLine> OpenFdLine(int fd, const LineOptions& options, std::string& error);
std::unique_ptr<HostLine> OpenTtyLine(const std::string& path, const LineOptions& options,
                                      std::string& error);

// Shared by the backends: an inherited descriptor must be open (a check at
// boot); a kind without an address reads nothing (a parse); a line that
// always serves a caller (serves_a_caller).
bool CheckInheritedDescriptor(int fd, std::string& error);
bool ParseNoAddress(std::string_view address, LineEndpoint& endpoint, std::string& error);
bool AlwaysServesACaller(const LineEndpoint& endpoint);

}  // namespace pc::host

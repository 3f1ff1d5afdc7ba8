// Running a child program on the host for the machine's DOS exec: the
// argument words are passed as they are (no shell). On a caller's line the
// child gets one end of a socket pair as its standard input and output,
// relayed to the line while it runs (pc/host/line/line_relay.h), whatever kind
// the line is; a standard error that is never the caller's line; and none
// of the machine's other descriptors. Without a line (a local session) it
// inherits the machine's standard input, output and error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/host/line/line_relay.h"

namespace pc::host {

// How a child gets the caller's line (the line's backend says,
// line_backend.h): runs until the child `pid` has ended and returns its
// wait status; `near` and `far` are the ends of the child's socket pair.
using HandToChild = int (*)(pid_t pid, int near, int far, HostLine& line);

// The caller's line a child is given, and how (through the relay, unless
// the line's backend says otherwise); set by the line in use, nullptr for
// none.
void SetChildLine(HostLine* line, HandToChild hand_to_child = &RelayChild);

enum class ChildPhase { kBefore, kAfter };
// Work around a child's run: the line flushes its output, the console gives
// the terminal back; afterwards the console takes it over again.
void AddChildHook(void (*hook)(ChildPhase phase));

enum class ChildEnd : uint8_t {
  kNotStarted,  // not found, not executable, or the start failed
  kExited,      // code: its exit status
  kSignalled,   // code: the signal that ended it
};
struct ChildResult {
  ChildEnd end = ChildEnd::kNotStarted;
  int code = 0;
};

// Runs the program and waits for it (and, on a line, for its last output).
ChildResult RunChild(const std::string& host_path, const std::vector<std::string>& arguments);

}  // namespace pc::host

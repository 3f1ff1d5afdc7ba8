// Running a child program on the host for the machine's DOS exec: the
// argument words are passed as they are (no shell), the child gets the
// caller's line as its standard input and output, a standard error that is
// never the caller's line, and none of the machine's other descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc::host {

struct ChildStdio {
  int input = 0;
  int output = 1;
  int error = 2;  // replaced by /dev/null when it is the caller's line
  // The line is a terminal (a pty, usually): the child gets a socket pair
  // instead, relayed to the line while it runs, so that what it does to a
  // terminal cannot reach the caller's data. (A Zmodem sender flushes its
  // terminal when it ends; on a pty that throws away its own last bytes
  // the caller has not read yet, and the receiver then waits for them.)
  bool relay = false;
  // With relay: what the machine passed to the child and it never read
  // goes back to the line, as if it had stayed there.
  void (*give_back)(void* context, const uint8_t* bytes, std::size_t count) = nullptr;
  void* give_back_context = nullptr;
};

// What the caller's line hands a child; set by the line that is in use.
void SetChildStdio(const ChildStdio& stdio);

enum class ChildPhase { kBefore, kAfter };
// Work around a child's run: the line flushes its output and becomes
// blocking, the console gives the terminal back; afterwards both take over
// again.
void AddChildHook(void (*hook)(ChildPhase phase));

// Runs the program and waits for it. Returns false when it could not be
// started (not found, not executable); its exit status is not reported.
bool RunChild(const std::string& host_path, const std::vector<std::string>& arguments);

}  // namespace pc::host

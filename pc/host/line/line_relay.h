// The relay between a child program and the caller's line. The child never
// gets the line's descriptors: it gets one end of a socket pair, and the
// machine carries the bytes between the other end and the line while the
// child runs, through the same line as the program's own bytes. So on every
// line kind the child speaks as the program does: through the telnet layer
// (0FFh doubled out, commands taken out and IAC IAC undone in), at the line's
// speed on a paced line, and never to a terminal whose flushes or modes
// could cost the caller bytes (a Zmodem sender flushes its terminal when it
// ends). The machine's other descriptors stay served meanwhile (a second
// caller on a tcp line is still told the node is busy, a monitor's keys
// still reach the keyboard).
//
// When the child has ended, what it wrote last still goes out; what the
// caller sent that it never read goes back to the line's input, as if it had
// stayed there; and what the caller sends from then on is the line's, for
// the program to read or discard.
#pragma once

#include <sys/types.h>

namespace pc::host {

class HostLine;

// Relays until the child `pid` has ended and its last output is on the
// line (or the caller is gone). `near` is the machine's end of the pair,
// `far` the child's, kept open here too so that what the child left unread
// can be taken back. Returns the child's wait status.
int RelayChild(pid_t pid, int near, int far, HostLine& line);

}  // namespace pc::host

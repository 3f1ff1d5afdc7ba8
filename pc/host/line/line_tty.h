// The tty line's translation of a UART's speed and frame into a device's
// terminal modes, which tests check on their own.
#pragma once

#include "pc/host/line/line.h"

struct termios;

namespace pc::host {

// A tty's modes for a format: the standard speed nearest to its own, data
// bits, stop bits and parity.
void SetTtyFormat(struct termios& modes, const LineFormat& format);

}  // namespace pc::host

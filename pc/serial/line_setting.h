// A COM port's line setting, from QUICKSIFT_COMn: where the line leads
// (pc/host/line/line_backend.h: "stdio", "fd:N", "tcp:HOST:PORT",
// "tty:/dev/ttyXX" or "none"), followed by options, each after a comma:
//   uart=8250b|16450|16550|16550a   the chip the UART model is (16550a;
//                     8250a is taken as 16450)
//   pace              the UART moves characters at the programmed speed
//   telnet            the door is the caller's telnet server
//   utf8[=auto]       the caller's terminal is served UTF-8: always, or
//                     when it answers the probe at connect as UTF-8
// e.g. "fd:3,telnet,uart=16450" or "tcp:127.0.0.1:2323,pace". The options
// are all read here, from one table (line_setting.cpp): an option of the
// line goes into host::LineOptions, one of the UART into the setting.
#pragma once

#include <string>
#include <string_view>

#include "pc/host/line/line.h"
#include "pc/host/line/line_backend.h"
#include "pc/serial/uart.h"

namespace pc {

// The exit status of a run stopped by a machine setting that cannot be
// honoured (a line that does not open among them), before the program
// touched anything.
inline constexpr int kBadSettingStatus = 2;

struct LineSetting {
  std::string text = "stdio";  // as given, for the sysop's notes
  bool given = false;          // its QUICKSIFT_COMn is set (else the default)
  host::LineEndpoint endpoint;
  host::LineOptions options;
  UartKind uart = UartKind::k16550A;
};

// Takes a line setting apart. On a bad one, error says what is wrong.
bool ParseLineSetting(std::string_view text, LineSetting& setting, std::string& error);
// What a line setting may be, for a bad setting's note: "stdio, fd:N, ...
// or none, with options uart=8250b|16450|16550|16550a, pace, telnet,
// utf8[=auto] after commas".
std::string LineSettingForms();
// The setting of a COM port without a UART ("none").
LineSetting NoLine();

}  // namespace pc

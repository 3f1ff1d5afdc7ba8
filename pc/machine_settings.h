// The machine's settings, configured the way an emulator is, by the
// QUICKSIFT_ variables: read once when the program starts, each taken apart
// here once, and handed to Boot.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/bios.h"
#include "pc/host/console.h"
#include "pc/host/line.h"
#include "pc/uart.h"

namespace pc {

class Clock;

using ConsoleKind = host::ConsoleKind;
using ConsoleSetting = host::ConsoleSetting;

// One serial port's line, from QUICKSIFT_COMn: where it leads (host/line.h:
// "stdio", "fd:N", "tcp:HOST:PORT", "tty:/dev/ttyXX" or "none"), followed by
// options, each after a comma:
//   uart=8250b|16450|16550|16550a   the chip the UART model is (16550a;
//                     8250a is taken as 16450)
//   pace              the UART moves characters at the programmed speed
//   telnet            the door is the caller's telnet server
// e.g. "fd:3,telnet,uart=16450" or "tcp:127.0.0.1:2323,pace".
struct LineSetting {
  std::string text = "stdio";  // as given, for the sysop's notes
  bool given = false;          // its QUICKSIFT_COMn is set (else the default)
  host::LineEndpoint endpoint;
  host::LineOptions options;
  UartKind uart = UartKind::k16550A;
};

// Takes a line setting apart. On a bad one, error says what is wrong.
bool ParseLineSetting(std::string_view text, LineSetting& setting, std::string& error);
// The setting of a COM port without a UART ("none").
LineSetting NoLine();

// The exit status of a run stopped by a machine setting that cannot be
// honoured, before the program touched anything.
inline constexpr int kBadSettingStatus = 2;

struct MachineOptions {
  bios::BiosOptions bios;
  ConsoleSetting console;
  std::string screen_dump_path;      // QUICKSIFT_SCREEN_DUMP
  std::array<LineSetting, 8> lines;  // QUICKSIFT_COM1..8
  Clock* clock = nullptr;            // nullptr: the host's local time
};

// Reads the QUICKSIFT_* variables. On a bad value, or a QUICKSIFT_ variable
// that is no setting, error holds one line naming the variable and what it
// accepts, and the result is false.
bool ReadMachineOptions(MachineOptions& options, std::string& error);

}  // namespace pc

// The machine's settings, configured the way an emulator is, by the
// QUICKSIFT_ variables: read once when the program starts, each taken apart
// here once, and handed to Boot.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pc/bios/bios.h"
#include "pc/host/console/console.h"
#include "pc/serial/line_setting.h"

namespace pc {

class Clock;

using ConsoleKind = host::ConsoleKind;
using ConsoleSetting = host::ConsoleSetting;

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

// The local ANSI interpreter on arbitrary text: every byte through
// FeedAnsi, as plain output reaches the sysop's screen, in a full-screen
// window or below the two status-line rows.
//
// Input: byte 0 (bit 0: status line on, bit 1: local colours off), then the
// text.
//
// Proves: no crash or undefined behaviour on any byte stream; the cursor
// never leaves the window, the kept parameters never outgrow their room,
// and the rows outside the window (the status line) are never written.
#include "display/ansi.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "display/local_console.h"
#include "fuzz_support.h"
#include "pc/core/memory.h"

namespace {

constexpr uint8_t kStatusRows = 2;

std::array<uint8_t, 160 * kStatusRows> StatusRows() {
  std::array<uint8_t, 160 * kStatusRows> cells{};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    cells[i] = pc::ReadByte({0xB800, static_cast<uint16_t>(i)});
  }
  return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  qs_fuzz::FreshMachine fresh;
  const bool status_line = (data[0] & 1) != 0;
  DoorState.Drop.Set(Drop::StatusLineOn, status_line);
  DoorState.HostConfig.Set(HostConfig::LocalColourOff, (data[0] & 2) != 0 ? 1 : 0);
  DoorState.GraphicsMode = "ANS";
  if (status_line) {
    // Something recognisable where the status line would be.
    for (uint16_t i = 0; i < 160 * kStatusRows; ++i) pc::WriteByte({0xB800, i}, 0xA5);
    SetTextWindow(1, 1 + kStatusRows, 80, 25);
  }
  const auto status_before = StatusRows();
  const uint8_t width =
      static_cast<uint8_t>(LocalConsole.WindowRight - LocalConsole.WindowLeft + 1);
  const uint8_t height =
      static_cast<uint8_t>(LocalConsole.WindowBottom - LocalConsole.WindowTop + 1);

  for (std::size_t i = 1; i < size; ++i) {
    FeedAnsi(static_cast<char>(data[i]));
    QS_FUZZ_CHECK(ConsoleWhereX() >= 1 && ConsoleWhereX() <= width);
    QS_FUZZ_CHECK(ConsoleWhereY() >= 1 && ConsoleWhereY() <= height);
    QS_FUZZ_CHECK(DoorState.AnsiParams.size() <= DoorState.AnsiParams.kCapacity);
  }
  if (status_line) QS_FUZZ_CHECK(StatusRows() == status_before);
  return 0;
}

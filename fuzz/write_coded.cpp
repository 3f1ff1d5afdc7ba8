// The colour-code writer on arbitrary text: WriteCoded with its colour codes
// ("@Xbf"), tokens ("@CLS@", "@...@"), the in-band pause (Ctrl-A) and
// backspaces, for an ANSI or a plain caller, local or on a serial line,
// with capture on or off.
//
// Input: byte 0 (bit 0: ANSI caller, bit 1: status line on, bit 2: capture
// on, bit 3: caller on COM1), then the text, given to WriteCoded 255
// characters at a time (each a text the door could hold). A space key is
// queued for every pause.
//
// Proves: no crash, hang or undefined behaviour on any text; the door's
// cursor stays on the screen and the hardware cursor with it; each pause
// returns on its key.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "display/local_console.h"
#include "display/output.h"
#include "door/door_startup.h"
#include "fuzz_support.h"
#include "pc/bios/bios_keyboard.h"
#include "pc/core/memory.h"
#include "pc/core/software_interrupts.h"
#include "pc/serial/serial_devices.h"
#include "serial/port_procs.h"
#include "serial/uart_setup.h"

namespace {

std::string_view g_text;

// Each piece as one WriteCoded, with a key queued for every Ctrl-A in it. A
// Ctrl-A inside a colour code or a token is no pause, so keys may be left
// over: they are taken away before the next piece.
void Body() {
  std::string_view text = g_text;
  while (!text.empty()) {
    pc::Text255 piece(text.substr(0, 255));
    text.remove_prefix(piece.size());
    const auto pauses = std::count(piece.view().begin(), piece.view().end(), '\x01');
    for (long i = 0; i < pauses; ++i) pc::bios::PushKey(' ');
    WriteCoded(piece);
    while (ConsoleKeyPressed()) ConsoleReadKey();
    QS_FUZZ_CHECK(DoorState.CursorX >= 1 && DoorState.CursorX <= 80);
    QS_FUZZ_CHECK(DoorState.CursorY >= 1 && DoorState.CursorY <= DoorState.ScreenRows);
    pc::Registers r;
    r.set_ah(0x03);
    r.set_bh(0);
    pc::Intr(0x10, r);
    QS_FUZZ_CHECK(r.dh() == DoorState.CursorY - 1 && r.dl() == DoorState.CursorX - 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qs_fuzz::Scratch().MakeDir("BBS");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  qs_fuzz::Scratch().Clear("BBS");
  qs_fuzz::FreshMachine fresh;
  qs_fuzz::FuzzLine line;
  std::unique_ptr<pc::SerialDevices> devices;
  DoorState.GraphicsMode = (mode & 1) != 0 ? "ANS" : "ASC";
  DoorState.Drop.Set(Drop::StatusLineOn, (mode & 2) != 0);
  DoorState.ScreenRows = 25;
  if ((mode & 2) != 0) SetTextWindow(1, 3, 80, 25);
  DoorState.CursorX = ConsoleWhereX();
  DoorState.CursorY = static_cast<uint8_t>(ConsoleWhereY() + ((mode & 2) != 0 ? 2 : 0));
  DoorState.HostConfig.Set(HostConfig::CaptureDir, pc::Text255(qs_fuzz::Scratch().Path("BBS")));
  if ((mode & 4) != 0) {
    DoorState.Drop.Set(Drop::CaptureOn, true);
    OpenCaptureFile();
  }
  if ((mode & 8) != 0) {
    pc::SerialPortSetting port = pc::StandardComPort(0, &line);
    devices = pc::InstallSerialDevices(fresh.Clock(), std::span(&port, 1));
    PortProcsStartUp();
    UartDriverStartUp();
    DoorState.Drop.Set(Drop::LocalMode, false);
    PortProcs.InitPort(DoorState.Port, 0, 1000, 1000);
    QS_FUZZ_CHECK(PortStatus == 0);
  }

  g_text = std::string_view(reinterpret_cast<const char*>(data + 1), size - 1);
  // The exit chain closes the port.
  QS_FUZZ_CHECK(pc::RunUntilHalt(Body) == -1);
  if (devices != nullptr) pc::UninstallSerialDevices(*devices);
  return 0;
}

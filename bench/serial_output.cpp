// How fast the door's remote output path moves bytes: PutChar into the
// transmit ring, the transmitter-empty interrupt feeding THR, the UART model
// handing each byte to the line. Reported as bytes per second of host time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/scheduler.h"
#include "pc/machine.h"
#include "pc/serial/serial_devices.h"
#include "scripted_line.h"
#include "serial/port_procs.h"
#include "serial/tick_timer.h"
#include "serial/uart_interrupt.h"
#include "serial/uart_line.h"
#include "serial/uart_setup.h"

namespace {

void BM_PutCharThroughTheInterrupt(benchmark::State& state) {
  pc::ManualClock clock;
  pc::MachineOptions options;
  options.clock = &clock;
  options.console.kind = pc::ConsoleKind::kNone;
  pc::Boot(options);
  qs_test::ScriptedLine line;  // counts what the UART sent
  line.keep_output = false;
  pc::SerialPortSetting com1;
  com1.kind = static_cast<pc::UartKind>(state.range(0));
  com1.line = &line;
  std::unique_ptr<pc::SerialDevices> devices = pc::InstallSerialDevices(clock, {&com1, 1});
  PortProcsStartUp();
  UartDriverStartUp();
  ComPort* port = nullptr;
  PortProcs.InitPort(port, 0, 1000, 1000);
  if (PortStatus != 0) {
    state.SkipWithError("the port did not open");
    return;
  }
  SetLine(port, 115200, 0, 8, 1);
  const int kBytes = 4096;
  for (auto _ : state) {
    for (int i = 0; i < kBytes; ++i) {
      // As the door's output does: wait for room, then queue the byte.
      while (OutputRoom(port) == 0) pc::Step();
      PutChar(port, static_cast<char>('A' + i % 26));
    }
    while (port->OutCount != 0) pc::Step();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
  benchmark::DoNotOptimize(line.sent);
  ClosePort(port);
  pc::UninstallSerialDevices(*devices);
  pc::PowerOff();
}
BENCHMARK(BM_PutCharThroughTheInterrupt)
    ->Arg(static_cast<int>(pc::UartKind::k16450))
    ->Arg(static_cast<int>(pc::UartKind::k16550A));

}  // namespace

BENCHMARK_MAIN();

// A paced line (",pace"): the UART moves characters at the speed the
// program programs. The door's output loop (PutChar, and DrainOutput's
// bounded wait when the ring is full) sends for a while on the host's clock;
// the rate the line sees is compared with the programmed one
// (speed / 10 bytes a second for 8N1). Goal: within 1%. Also the share of a
// core the process uses meanwhile: sending at the line's pace is waiting,
// and a wait should cost next to nothing (goal: at most 2% at every speed).
//
// A batch file's program on a paced line (BM_RelayedChildRate, pace:1): the
// relay hands the child's output to the line at the line's speed too; the
// rate the caller reads is compared with the programmed one (goal: within
// 4%, the first 16 characters going at once as into a FIFO), beside the
// same line without pace (pace:0, the host's speed), and the door's share
// of a core meanwhile (goal: at most 2%).
//
//   bench_pacing [--benchmark_...]
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "pc/core/clock.h"
#include "pc/host/line/child.h"
#include "pc/host/line/line.h"
#include "pc/host/line/line_backend.h"
#include "pc/host/poller.h"
#include "pc/machine.h"
#include "pc/serial/line_wiring.h"
#include "pc/serial/serial_devices.h"
#include "scripted_line.h"
#include "serial/port_procs.h"
#include "serial/tick_timer.h"
#include "serial/uart_interrupt.h"
#include "serial/uart_line.h"
#include "serial/uart_setup.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_PacedLineRate(benchmark::State& state) {
  const auto speed = static_cast<int32_t>(state.range(0));
  const auto kind = static_cast<pc::UartKind>(state.range(1));
  pc::MachineOptions options;  // the host's clock, as in a real run
  options.console.kind = pc::ConsoleKind::kNone;
  options.lines[0] = pc::NoLine();
  pc::Boot(options);
  // The line notes when its first and last bytes went, on the host's clock.
  qs_test::ScriptedLine line;
  line.keep_output = false;
  line.now = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
            .count());
  };
  pc::SerialPortSetting com1 = pc::StandardComPort(0, &line, false);
  com1.kind = kind;
  com1.pacing = pc::LinePacing::kCharacterTime;
  std::unique_ptr<pc::SerialDevices> devices =
      pc::InstallSerialDevices(pc::MachineClock(), {&com1, 1});
  PortProcsStartUp();
  UartDriverStartUp();
  ComPort* port = nullptr;
  PortProcs.InitPort(port, 0, 1000, 1000);
  if (PortStatus != 0) {
    state.SkipWithError("the port did not open");
    pc::PowerOff();
    return;
  }
  SetLine(port, speed, 0, 8, 1);
  // About one second of characters at the programmed speed.
  const int bytes = speed / 10;
  double measured = 0;
  double cpu_share = 0;
  for (auto _ : state) {
    line.sent = 0;
    const double cpu_before = ProcessCpuSeconds();
    const auto wall_before = SteadyClock::now();
    for (int i = 0; i < bytes; ++i) {
      // As SendRemote does: a full ring is drained, with a bounded wait.
      if (OutputRoom(port) == 0) DrainOutput(port, 100);
      PutChar(port, static_cast<char>('A' + i % 26));
    }
    DrainOutput(port, 100);
    cpu_share = (ProcessCpuSeconds() - cpu_before) /
                std::chrono::duration<double>(SteadyClock::now() - wall_before).count();
    // Rate from the first byte to the last: (n - 1) character times.
    double seconds =
        static_cast<double>(line.last_transmit_nanos - line.first_transmit_nanos) * 1e-9;
    measured = seconds > 0 ? static_cast<double>(line.sent - 1) / seconds : 0;
  }
  const double programmed = speed / 10.0;
  state.counters["bytes_per_s"] = measured;
  state.counters["programmed_bytes_per_s"] = programmed;
  state.counters["error_percent"] = 100.0 * (measured - programmed) / programmed;
  state.counters["cpu_percent"] = 100.0 * cpu_share;
  ClosePort(port);
  pc::UninstallSerialDevices(*devices);
  pc::PowerOff();
}
BENCHMARK(BM_PacedLineRate)
    ->ArgNames({"bps", "uart"})
    ->Args({2400, static_cast<int>(pc::UartKind::k16550A)})
    ->Args({9600, static_cast<int>(pc::UartKind::k16550A)})
    ->Args({38400, static_cast<int>(pc::UartKind::k16550A)})
    ->Args({115200, static_cast<int>(pc::UartKind::k16550A)})
    ->Args({38400, static_cast<int>(pc::UartKind::k16450)})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_RelayedChildRate(benchmark::State& state) {
  const auto speed = static_cast<int32_t>(state.range(0));
  const bool paced = state.range(1) != 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  std::string error;
  pc::host::LineOptions options;
  options.pace = paced;
  auto line = pc::host::OpenFdLine(fds[0], options, error);
  if (line == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  line->SetFormat(pc::LineFormatFor(static_cast<uint32_t>(115200 / speed), 0x03));
  line->WatchWithPoller();
  pc::host::SetChildLine(line.get());
  // About two seconds of characters at the programmed speed.
  const int bytes = speed / 5;
  const std::string count = std::to_string(bytes);
  double measured = 0;
  double cpu_share = 0;
  for (auto _ : state) {
    SteadyClock::time_point first{};
    SteadyClock::time_point last{};
    int got = 0;
    std::thread caller([&] {
      char buffer[4096];
      pollfd p{fds[1], POLLIN, 0};
      while (got < bytes && poll(&p, 1, 60'000) > 0) {
        const ssize_t n = read(fds[1], buffer, sizeof buffer);
        if (n <= 0) break;
        if (got == 0) first = SteadyClock::now();
        got += static_cast<int>(n);
        last = SteadyClock::now();
      }
    });
    const double cpu_before = ProcessCpuSeconds();
    const auto wall_before = SteadyClock::now();
    pc::host::RunChild("/bin/sh", {"-c", "head -c " + count + " /dev/zero"});
    cpu_share = (ProcessCpuSeconds() - cpu_before) /
                std::chrono::duration<double>(SteadyClock::now() - wall_before).count();
    caller.join();
    const double seconds = std::chrono::duration<double>(last - first).count();
    measured = seconds > 0 ? (got - 1) / seconds : 0;
  }
  const double programmed = speed / 10.0;
  state.counters["bytes_per_s"] = measured;
  state.counters["programmed_bytes_per_s"] = programmed;
  state.counters["error_percent"] = 100.0 * (measured - programmed) / programmed;
  state.counters["cpu_percent"] = 100.0 * cpu_share;
  pc::host::SetChildLine(nullptr);
  line.reset();
  pc::host::UnwatchAll();
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_RelayedChildRate)
    ->ArgNames({"bps", "pace"})
    ->Args({2400, 1})
    ->Args({9600, 1})
    ->Args({38400, 1})
    ->Args({2400, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

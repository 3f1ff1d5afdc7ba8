// How fast the door's remote output reaches a real descriptor: WriteLine
// (SendRemote into the transmit ring, the local screen as well), the
// transmitter-empty interrupt feeding the UART, the UART handing bytes to
// the stdio line, the line writing them to a pipe that a thread drains.
// Bytes per second of host time, with the machine on the host's clock as in
// a real run. The goal is 1000 times a 115200-bps line: 11.52 MB/s.
//
//   bench_remote_output [--benchmark_...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "display/direct_screen.h"
#include "display/local_console.h"
#include "display/output.h"
#include "door/door_state.h"
#include "pc/core/scheduler.h"
#include "pc/machine.h"
#include "serial/port_procs.h"
#include "serial/tick_timer.h"
#include "serial/uart_interrupt.h"
#include "serial/uart_line.h"
#include "serial/uart_setup.h"

namespace {

// The line is the stdio backend; fd 0 and 1 become pipes for the run, and
// the benchmark's own output goes back on fd 1 before it is reported.
class PipedStdio {
 public:
  PipedStdio() {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    ok_ = pipe(in) == 0 && pipe(out) == 0;
    if (!ok_) return;
    saved_in_ = dup(0);
    saved_out_ = dup(1);
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(out[1]);
    caller_writes_ = in[1];
    caller_reads_ = out[0];
    reader_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        ssize_t n = read(caller_reads_, buf, sizeof buf);
        if (n <= 0) break;
        received.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      }
    });
  }
  ~PipedStdio() {
    if (!ok_) return;
    dup2(saved_out_, 1);  // the reader sees end of file once fd 1 is given back
    dup2(saved_in_, 0);
    close(saved_out_);
    close(saved_in_);
    close(caller_writes_);
    reader_.join();
    close(caller_reads_);
  }
  bool ok() const { return ok_; }
  std::atomic<uint64_t> received{0};

 private:
  bool ok_ = false;
  int saved_in_ = -1;
  int saved_out_ = -1;
  int caller_writes_ = -1;
  int caller_reads_ = -1;
  std::thread reader_;
};

void BM_WriteLineToPipe(benchmark::State& state) {
  PipedStdio stdio;
  if (!stdio.ok()) {
    state.SkipWithError("no pipes");
    return;
  }
  pc::MachineOptions options;
  options.console.kind = pc::ConsoleKind::kNone;
  std::string error;
  if (!pc::ParseLineSetting(state.range(0) != 0 ? "stdio,uart=16450" : "stdio", options.lines[0],
                            error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  pc::Boot(options);
  InitConsole();
  InitVideo();
  PortProcsStartUp();
  UartDriverStartUp();
  ResetDoorState();
  DoorState.Drop.Set(Drop::LocalMode, false);
  DoorState.GraphicsMode = "ANS";
  DoorState.ScreenRows = 25;
  PortProcs.InitPort(DoorState.Port, 0, 1000, 1000);
  if (PortStatus != 0) {
    state.SkipWithError("the port did not open");
    pc::PowerOff();
    return;
  }
  SetLine(DoorState.Port, 115200, 0, 8, 1);
  SetDtr(DoorState.Port, true);  // the line opens on DTR
  SetRts(DoorState.Port, true);

  const Text255 text("Sifting Conference: [Programming] ... Found Some Mail! 0123456789 abcdefgh");
  const int kLines = 2000;
  const uint64_t bytes_per_iteration = static_cast<uint64_t>(kLines) * (text.size() + 2);
  uint64_t expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) WriteLine(text);
    expected += bytes_per_iteration;
    // Until the last byte is through the pipe.
    while (stdio.received.load(std::memory_order_relaxed) < expected) pc::Step();
  }
  state.SetBytesProcessed(static_cast<int64_t>(expected));
  // Multiples of a 115200-bps line's 11520 bytes a second (goal: 1000).
  state.counters["lines_of_115200_bps"] =
      benchmark::Counter(static_cast<double>(expected) / 11520.0, benchmark::Counter::kIsRate);
  ClosePort(DoorState.Port);
  DoorState.Port = nullptr;
  pc::PowerOff();
}
BENCHMARK(BM_WriteLineToPipe)->Arg(0)->Arg(1)->ArgName("uart16450")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

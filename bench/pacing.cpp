// A paced line (",pace"): the UART moves characters at the speed the
// program programs. The door's output loop (PutChar, and DrainOutput's
// bounded wait when the ring is full) sends for a while on the host's clock;
// the rate the line sees is compared with the programmed one
// (speed / 10 bytes a second for 8N1). Goal: within 1%. An idle host takes
// a paced line's characters a FIFO's load at a time (the machine then runs
// each at its own time), so the rate is the slope of the bytes over the
// times they arrived, and how much later than on a real line the last one
// arrived is shown beside it (end_late_ms). Also the share of a core the
// process uses meanwhile: sending at the line's pace is waiting, and a wait
// should cost next to nothing (goal: at most 2% at every speed).
//
// A batch file's program on a paced line (BM_RelayedChildRate, pace:1): the
// relay hands the child's output to the line at the line's speed too; the
// rate the caller reads is compared with the programmed one (goal: within
// 4%, the first 16 characters going at once as into a FIFO), beside the
// same line without pace (pace:0, the host's speed), and the door's share
// of a core meanwhile (goal: at most 2%).
//
// The door's paced output on a real descriptor (BM_PacedLineCpu): the same
// output loop on an fd line with the pace option (a socket a thread reads),
// beside bench_paced_writer, a C program that writes a 16-byte FIFO load
// and sleeps until the next is due. Rounds alternate, door then reference,
// and the ratio of their CPU time for the same bytes is the median of the
// rounds' ratios (goal: at most 2 at 2400 and 9600 bps); the door's bytes
// must be the ones sent, in order, and its rate within 1% of the
// programmed one.
//
//   bench_pacing [--benchmark_...]   (run from the build's bin folder)
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pc/core/clock.h"
#include "pc/host/line/child.h"
#include "pc/host/line/line.h"
#include "pc/host/line/line_backend.h"
#include "pc/host/poller.h"
#include "pc/machine.h"
#include "pc/serial/line_setting.h"
#include "pc/serial/line_wiring.h"
#include "pc/serial/serial_devices.h"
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

uint64_t HostNanos() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
          .count());
}

// When bytes arrived at the caller's end: the bytes so far at each arrival.
class Arrivals {
 public:
  void Clear() {
    points_.clear();
    total_ = 0;
  }
  void Add(uint64_t host_nanos, std::size_t bytes) {
    total_ += bytes;
    points_.emplace_back(static_cast<double>(host_nanos) * 1e-9, static_cast<double>(total_));
  }
  // Bytes a second: the slope of the bytes over the times they arrived (a
  // least-squares line through the arrivals, each counted from the first
  // byte's), which batches of any size leave as it is.
  double Rate() const {
    if (points_.size() < 2) return 0;
    double mean_t = 0;
    double mean_b = 0;
    for (const auto& [t, b] : points_) {
      mean_t += t;
      mean_b += b;
    }
    mean_t /= static_cast<double>(points_.size());
    mean_b /= static_cast<double>(points_.size());
    double covariance = 0;
    double variance = 0;
    for (const auto& [t, b] : points_) {
      covariance += (t - mean_t) * (b - mean_b);
      variance += (t - mean_t) * (t - mean_t);
    }
    return variance > 0 ? covariance / variance : 0;
  }
  // How much later than on a line at `bytes_per_second` the last byte came,
  // counted from the first (negative: earlier), in milliseconds.
  double EndLateMillis(double bytes_per_second) const {
    if (points_.size() < 2) return 0;
    const double span = points_.back().first - points_.front().first;
    return (span - static_cast<double>(total_ - 1) / bytes_per_second) * 1e3;
  }

 private:
  std::vector<std::pair<double, double>> points_;
  std::size_t total_ = 0;
};

// The caller's end of an emulated line, noting when each byte arrived on the
// host's clock.
class TimedLine final : public pc::SerialLine {
 public:
  std::size_t Receive(uint8_t* bytes, std::size_t max) override {
    (void)bytes;
    (void)max;
    return 0;
  }
  std::size_t Transmit(const uint8_t* bytes, std::size_t count) override {
    (void)bytes;
    arrivals.Add(HostNanos(), count);
    sent += count;
    return count;
  }
  uint8_t ModemInputs() override { return pc::kLineDcd | pc::kLineDsr | pc::kLineCts; }

  Arrivals arrivals;
  std::size_t sent = 0;
};

// COM1 opened through the serial driver at `speed`, 8N1; nullptr (the
// benchmark skipped, the machine off) when it does not open.
ComPort* OpenCom1(benchmark::State& state, int32_t speed) {
  PortProcsStartUp();
  UartDriverStartUp();
  ComPort* port = nullptr;
  PortProcs.InitPort(port, 0, 1000, 1000);
  if (PortStatus != 0) {
    state.SkipWithError("the port did not open");
    pc::PowerOff();
    return nullptr;
  }
  SetLine(port, speed, 0, 8, 1);
  return port;
}

void BM_PacedLineRate(benchmark::State& state) {
  const auto speed = static_cast<int32_t>(state.range(0));
  const auto kind = static_cast<pc::UartKind>(state.range(1));
  pc::MachineOptions options;  // the host's clock, as in a real run
  options.console.kind = pc::ConsoleKind::kNone;
  options.lines[0] = pc::NoLine();
  pc::Boot(options);
  TimedLine line;
  pc::SerialPortSetting com1 = pc::StandardComPort(0, &line, false);
  com1.kind = kind;
  com1.pacing = pc::LinePacing::kCharacterTime;
  std::unique_ptr<pc::SerialDevices> devices =
      pc::InstallSerialDevices(pc::MachineClock(), {&com1, 1});
  ComPort* port = OpenCom1(state, speed);
  if (port == nullptr) return;
  // About one second of characters at the programmed speed.
  const std::size_t bytes = static_cast<std::size_t>(speed) / 10;
  double cpu_share = 0;
  for (auto _ : state) {
    line.sent = 0;
    line.arrivals.Clear();
    const double cpu_before = ProcessCpuSeconds();
    const auto wall_before = SteadyClock::now();
    for (std::size_t i = 0; i < bytes; ++i) {
      // As SendRemote does: a full ring is drained, with a bounded wait.
      if (OutputRoom(port) == 0) DrainOutput(port, 100);
      PutChar(port, static_cast<char>('A' + i % 26));
    }
    DrainOutput(port, 100);
    cpu_share = (ProcessCpuSeconds() - cpu_before) /
                std::chrono::duration<double>(SteadyClock::now() - wall_before).count();
    // The UART's last characters leave while the program waits.
    TickTimer timer;
    SetTimer(timer, 18);
    while (line.sent < bytes && !TimerExpired(timer)) {
    }
  }
  const double programmed = speed / 10.0;
  const double measured = line.arrivals.Rate();
  state.counters["bytes_per_s"] = measured;
  state.counters["programmed_bytes_per_s"] = programmed;
  state.counters["error_percent"] = 100.0 * (measured - programmed) / programmed;
  state.counters["end_late_ms"] = line.arrivals.EndLateMillis(programmed);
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

double ThreadCpuNanos() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The caller's end of a socket: a thread keeps what arrives, up to the
// count expected, and when it arrived.
class Receiver {
 public:
  Receiver(int fd, std::size_t count) : fd_(fd), count_(count), thread_([this] { Run(); }) {}
  ~Receiver() { thread_.join(); }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  std::size_t Received() const { return received_.load(); }
  // Waits (up to ten seconds) for `count` bytes in all.
  bool WaitFor(std::size_t count) {
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    while (received_.load() < count) {
      if (SteadyClock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Once WaitFor has seen them all.
  const Arrivals& Times() const { return arrivals_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  void Run() {
    uint8_t buffer[4096];
    while (bytes_.size() < count_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10'000) != 1) return;
      const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, count_ - bytes_.size()));
      if (n <= 0) return;
      arrivals_.Add(HostNanos(), static_cast<std::size_t>(n));
      bytes_.insert(bytes_.end(), buffer, buffer + n);
      received_.store(bytes_.size());
    }
  }

  int fd_;
  std::size_t count_;
  std::vector<uint8_t> bytes_;
  Arrivals arrivals_;
  std::atomic<std::size_t> received_{0};
  std::thread thread_;
};

// What the benchmark's output loop sends: 'A' to 'Z' over and over.
std::vector<uint8_t> Letters(std::size_t count) {
  std::vector<uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>('A' + i % 26);
  return bytes;
}

// One run of bench_paced_writer: its CPU nanoseconds (negative on failure)
// and the rate the caller saw.
double RunPacedWriter(int speed, std::size_t count, Arrivals& times) {
  int line[2];
  int report[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, line) != 0) return -1;
  if (pipe(report) != 0) {
    close(line[0]);
    close(line[1]);
    return -1;
  }
  double cpu_nanos = -1;
  {
    Receiver caller(line[1], count);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, line[0], 1);
    posix_spawn_file_actions_adddup2(&actions, report[1], 2);
    const std::string program = "./bench_paced_writer";
    std::string bps = std::to_string(speed);
    std::string bytes = std::to_string(count);
    char* argv[] = {const_cast<char*>(program.c_str()), bps.data(), bytes.data(), nullptr};
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, nullptr) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    if (started) {
      char text[64] = {};
      std::size_t used = 0;
      ssize_t n;
      while (used < sizeof text - 1 &&
             (n = read(report[0], text + used, sizeof text - 1 - used)) > 0) {
        used += static_cast<std::size_t>(n);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && caller.WaitFor(count) &&
          caller.Bytes() == Letters(count)) {
        cpu_nanos = std::atof(text);
        times = caller.Times();
      }
    }
  }
  close(report[0]);
  close(line[0]);
  close(line[1]);
  return cpu_nanos;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_PacedLineCpu(benchmark::State& state) {
  const auto speed = static_cast<int32_t>(state.range(0));
  constexpr int kRounds = 5;
  // About two seconds of characters at the programmed speed.
  const std::size_t count = static_cast<std::size_t>(speed) / 5;
  const std::vector<uint8_t> letters = Letters(count);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  pc::MachineOptions options;  // the host's clock, as in a real run
  options.console.kind = pc::ConsoleKind::kNone;
  for (auto& line : options.lines) line = pc::NoLine();
  std::string error;
  if (!pc::ParseLineSetting("fd:" + std::to_string(fds[0]) + ",pace", options.lines[0], error) ||
      !pc::Boot(options, &error)) {
    state.SkipWithError(error.c_str());
    pc::PowerOff();
    return;
  }
  ComPort* port = OpenCom1(state, speed);
  if (port == nullptr) return;
  SetDtr(port, true);  // the line opens on DTR
  SetRts(port, true);
  std::vector<double> ratios;
  std::vector<double> door_cpu;
  std::vector<double> writer_cpu;
  Arrivals door_times;
  Arrivals writer_times;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      double door_nanos = 0;
      {
        Receiver caller(fds[1], count);
        const double cpu_before = ThreadCpuNanos();
        for (std::size_t i = 0; i < count; ++i) {
          if (OutputRoom(port) == 0) DrainOutput(port, 100);
          PutChar(port, static_cast<char>(letters[i]));
        }
        DrainOutput(port, 100);
        door_nanos = ThreadCpuNanos() - cpu_before;
        // The last FIFO load leaves while the program waits.
        TickTimer timer;
        SetTimer(timer, 18);
        while (caller.Received() < count && !TimerExpired(timer)) {
        }
        if (!caller.WaitFor(count) || caller.Bytes() != letters) {
          state.SkipWithError("the line did not carry the bytes sent, in order");
          break;
        }
        door_times = caller.Times();
      }
      const double writer_nanos = RunPacedWriter(speed, count, writer_times);
      if (writer_nanos <= 0) {
        state.SkipWithError("bench_paced_writer failed (run from the build's bin folder)");
        break;
      }
      door_cpu.push_back(door_nanos);
      writer_cpu.push_back(writer_nanos);
      ratios.push_back(door_nanos / writer_nanos);
    }
  }
  const double programmed = speed / 10.0;
  state.counters["door_cpu_us"] = Median(door_cpu) * 1e-3;
  state.counters["writer_cpu_us"] = Median(writer_cpu) * 1e-3;
  state.counters["cpu_ratio"] = Median(ratios);
  state.counters["cpu_ratio_lowest"] =
      ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
  state.counters["cpu_ratio_highest"] =
      ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
  state.counters["cpu_ratio_goal"] = 2.0;
  state.counters["door_error_percent"] = 100.0 * (door_times.Rate() - programmed) / programmed;
  state.counters["door_end_late_ms"] = door_times.EndLateMillis(programmed);
  state.counters["writer_error_percent"] = 100.0 * (writer_times.Rate() - programmed) / programmed;
  state.counters["writer_end_late_ms"] = writer_times.EndLateMillis(programmed);
  ClosePort(port);
  pc::PowerOff();
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_PacedLineCpu)
    ->ArgNames({"bps"})
    ->Arg(2400)
    ->Arg(9600)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

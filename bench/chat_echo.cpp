// Sysop chat: what echoing a caller's typing costs the door. The real door
// runs with its line on a loopback TCP socket at 115200 bps and its console
// on a Unix socket; a sysop monitor attaches there (its screen output is
// read and thrown away) and presses F1 at the compression prompt. The
// caller then types letters without spaces as fast as the line takes them
// (input reaches the program no faster than the programmed speed, so the
// echo keeps to the line's 11,520 bytes a second), keeping at most
// kWindowBytes unechoed, and counts the echo. Reports the echo's rate and
// the door's CPU time for it: the bytes a second one core could echo,
// beside the line's rate. Goal: at least 1000 times the line rate.
//
//   bench_chat_echo [--benchmark_...]   (run from the build's bin folder)
#include <benchmark/benchmark.h>
#include <sys/un.h>

#include <atomic>
#include <string>
#include <thread>

#include "door_process.h"
#include "process_cpu.h"

namespace {

using qs_bench::SteadyClock;

constexpr std::size_t kTypedBytes = 64 << 10;
constexpr std::size_t kWindowBytes = 768;
constexpr std::size_t kChunkBytes = 256;
constexpr double kLineBytesPerSecond = 11520.0;  // 115200 bps, 10 bits a character

int ConnectMonitor(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void ChatEcho(benchmark::State& state) {
  qs_bench::BoardDir board("chat_echo");
  if (!board.BuildOneMessage(R"("local_mode": 0, "graphics": "ASC", "baud_rate": 115200)")) {
    state.SkipWithError("boardgen.py failed (set QS_SOURCE_DIR)");
    return;
  }
  const std::string console = (board.path() / "console.sock").string();
  qs_bench::RemoteDoor door =
      qs_bench::StartRemoteDoor(board, {"QUICKSIFT_CONSOLE=unix:" + console});
  if (door.pid < 0) {
    state.SkipWithError("the door did not come to its prompt (run from the build's bin folder)");
    return;
  }
  auto& [pid, caller, got] = door;
  int monitor = ConnectMonitor(console);
  std::string reply;
  const std::string greeting = "QSMON 1 TERM=xterm ROWS=25 COLS=80\n";
  if (monitor < 0 || !WriteAll(monitor, greeting.data(), greeting.size()) ||
      !qs_bench::ReadUntil(monitor, reply, "QSMON OK\n", 0, 5000)) {
    state.SkipWithError("the monitor was not let in");
    qs_bench::KillAndReap(pid);
    return;
  }
  std::thread screen([monitor] {
    char buf[65536];
    while (read(monitor, buf, sizeof buf) > 0) {
    }
  });
  std::size_t from = got.size();
  if (!WriteAll(monitor, "\x1bOP", 3) ||
      !qs_bench::ReadUntil(caller, got, "How can I help you?\r\n", from, 5000)) {
    state.SkipWithError("F1 started no chat");
  } else {
    const std::size_t echo_start = got.size() - got.find("How can I help you?\r\n", from) -
                                   std::string("How can I help you?\r\n").size();
    std::string chunk;
    for (std::size_t i = 0; i < kChunkBytes; ++i) chunk.push_back(static_cast<char>('a' + i % 26));
    double seconds = 0;
    double cpu_nanos = 0;
    for (auto _ : state) {
      const double cpu_before = ProcessCpuSeconds(pid) * 1e9;
      std::size_t typed = 0;
      std::size_t echoed = echo_start;
      char buf[65536];
      auto start = SteadyClock::now();
      while (echoed < kTypedBytes) {
        if (typed < kTypedBytes && typed - echoed + kChunkBytes <= kWindowBytes) {
          if (!WriteAll(caller, chunk.data(), kChunkBytes)) break;
          typed += kChunkBytes;
          continue;
        }
        pollfd p{caller, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) break;
        ssize_t n = read(caller, buf, sizeof buf);
        if (n <= 0) break;
        echoed += static_cast<std::size_t>(n);
      }
      seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
      cpu_nanos = ProcessCpuSeconds(pid) * 1e9 - cpu_before;
      if (echoed < kTypedBytes) state.SkipWithError("the echo stopped short");
    }
    const double rate = static_cast<double>(kTypedBytes) / seconds;
    const double per_cpu_second = static_cast<double>(kTypedBytes) * 1e9 / cpu_nanos;
    state.counters["echo_bytes_per_s"] = rate;
    state.counters["line_bytes_per_s"] = kLineBytesPerSecond;
    state.counters["door_cpu_ns_per_byte"] = cpu_nanos / static_cast<double>(kTypedBytes);
    state.counters["bytes_per_cpu_s"] = per_cpu_second;
    state.counters["cpu_times_the_line"] = per_cpu_second / kLineBytesPerSecond;  // goal >= 1000
    WriteAll(caller, "\rexit\r", 6);
  }
  close(caller);  // the caller hangs up; the door ends
  int status = 0;
  waitpid(pid, &status, 0);
  shutdown(monitor, SHUT_RDWR);
  screen.join();
  close(monitor);
}

BENCHMARK(ChatEcho)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

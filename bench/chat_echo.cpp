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
// Beside it runs bench_minimal_echo, a C program that takes the caller's
// bytes at the same line speed a 16-byte FIFO load at a time, writes them
// back and a copy to the monitor's socket: the same typing, on a loopback
// TCP socket too. Rounds alternate, door then reference, and the ratio of
// their CPU time per echoed byte is the median of the rounds' ratios
// (goal: at most 1.3).
//
//   bench_chat_echo [--benchmark_...]   (run from the build's bin folder)
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Reads what is still on its way to the caller until it has been quiet for
// a while.
void DrainEcho(int caller) {
  char buf[65536];
  pollfd p{caller, POLLIN, 0};
  while (poll(&p, 1, 200) == 1 && read(caller, buf, sizeof buf) > 0) {
  }
}

// Types kTypedBytes of letters on the caller's socket, keeping at most
// kWindowBytes unechoed, and counts the echo, whose first echo_start bytes
// are there already. The CPU time of `pid` meanwhile and the seconds it
// took; false when the echo stopped short.
bool TypeAndCount(int caller, std::size_t echo_start, pid_t pid, double& seconds,
                  double& cpu_nanos) {
  std::string chunk;
  for (std::size_t i = 0; i < kChunkBytes; ++i) chunk.push_back(static_cast<char>('a' + i % 26));
  const double cpu_before = ProcessCpuSeconds(pid) * 1e9;
  std::size_t typed = 0;
  std::size_t echoed = echo_start;
  char buf[65536];
  auto start = SteadyClock::now();
  while (echoed < kTypedBytes) {
    // The door's echo wraps its lines (CR LF), so the echo may run ahead.
    const std::size_t unechoed = typed > echoed ? typed - echoed : 0;
    if (typed < kTypedBytes && unechoed + kChunkBytes <= kWindowBytes) {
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
  return echoed >= kTypedBytes;
}

// bench_minimal_echo on a loopback TCP connection of its own, its monitor's
// copy read and thrown away. Every descriptor here is close-on-exec: the
// echo must hold only its own ends, or it never sees the caller hang up.
class MinimalEcho {
 public:
  MinimalEcho() {
    auto [line, address] = qs_bench::FreeLoopbackAddress();
    (void)line;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0) {
      close(listener);
      return;
    }
    caller_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(caller_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(listener);
      return;
    }
    int echo_side = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    int one_nodelay = 1;
    setsockopt(caller_, IPPROTO_TCP, TCP_NODELAY, &one_nodelay, sizeof one_nodelay);
    setsockopt(echo_side, IPPROTO_TCP, TCP_NODELAY, &one_nodelay, sizeof one_nodelay);
    int monitor[2];
    if (echo_side < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, monitor) != 0) return;
    pid_ = qs_bench::Spawn("./bench_minimal_echo", {"115200"}, {}, echo_side, monitor[0]);
    close(echo_side);
    close(monitor[0]);
    monitor_ = monitor[1];
    screen_ = std::thread([fd = monitor_] {
      char buf[65536];
      while (read(fd, buf, sizeof buf) > 0) {
      }
    });
  }
  ~MinimalEcho() {
    if (caller_ >= 0) close(caller_);  // the caller hangs up; it ends
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (screen_.joinable()) screen_.join();
    if (monitor_ >= 0) close(monitor_);
  }
  MinimalEcho(const MinimalEcho&) = delete;
  MinimalEcho& operator=(const MinimalEcho&) = delete;
  pid_t pid() const { return pid_; }
  int caller() const { return caller_; }

 private:
  pid_t pid_ = -1;
  int caller_ = -1;
  int monitor_ = -1;
  std::thread screen_;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void ChatEcho(benchmark::State& state) {
  constexpr int kRounds = 5;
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
  std::optional<MinimalEcho> reference_echo;
  reference_echo.emplace();
  MinimalEcho& reference = *reference_echo;
  std::size_t from = got.size();
  if (reference.pid() < 0) {
    state.SkipWithError("bench_minimal_echo did not start (run from the build's bin folder)");
  } else if (!WriteAll(monitor, "\x1bOP", 3) ||
             !qs_bench::ReadUntil(caller, got, "How can I help you?\r\n", from, 5000)) {
    state.SkipWithError("F1 started no chat");
  } else {
    std::size_t echo_start = got.size() - got.find("How can I help you?\r\n", from) -
                             std::string("How can I help you?\r\n").size();
    std::vector<double> door_ns;
    std::vector<double> reference_ns;
    std::vector<double> ratios;
    double door_seconds = 0;
    for (auto _ : state) {
      for (int round = 0; round < kRounds; ++round) {
        double seconds = 0;
        double cpu_nanos = 0;
        if (round > 0) DrainEcho(caller);
        if (!TypeAndCount(caller, echo_start, pid, seconds, cpu_nanos)) {
          state.SkipWithError("the echo stopped short");
          break;
        }
        echo_start = 0;
        door_seconds = seconds;
        const double door_per_byte = cpu_nanos / static_cast<double>(kTypedBytes);
        DrainEcho(reference.caller());
        if (!TypeAndCount(reference.caller(), 0, reference.pid(), seconds, cpu_nanos)) {
          state.SkipWithError("the reference's echo stopped short");
          break;
        }
        const double reference_per_byte = cpu_nanos / static_cast<double>(kTypedBytes);
        door_ns.push_back(door_per_byte);
        reference_ns.push_back(reference_per_byte);
        ratios.push_back(door_per_byte / reference_per_byte);
      }
    }
    const double door_per_byte = Median(door_ns);
    const double per_cpu_second = 1e9 / door_per_byte;
    state.counters["echo_bytes_per_s"] = static_cast<double>(kTypedBytes) / door_seconds;
    state.counters["line_bytes_per_s"] = kLineBytesPerSecond;
    state.counters["door_cpu_ns_per_byte"] = door_per_byte;
    state.counters["bytes_per_cpu_s"] = per_cpu_second;
    state.counters["cpu_times_the_line"] = per_cpu_second / kLineBytesPerSecond;  // goal >= 1000
    state.counters["reference_cpu_ns_per_byte"] = Median(reference_ns);
    state.counters["cpu_ratio"] = Median(ratios);
    state.counters["cpu_ratio_lowest"] =
        ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
    state.counters["cpu_ratio_highest"] =
        ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
    state.counters["cpu_ratio_goal"] = 1.3;
    WriteAll(caller, "\rexit\r", 6);
  }
  reference_echo.reset();  // it holds the door's sockets too, until it ends
  close(caller);           // the caller hangs up; the door ends
  int status = 0;
  waitpid(pid, &status, 0);
  shutdown(monitor, SHUT_RDWR);
  screen.join();
  close(monitor);
}

BENCHMARK(ChatEcho)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

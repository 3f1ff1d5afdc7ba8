// The sysop's web view: how far behind the door a browser's screen is, and
// what a busy node costs it. The real door runs with its line on a loopback
// TCP socket at 115200 bps and its console on a Unix socket in a directory
// that quicksift-web watches; a viewer reads quicksift-web's event stream
// for the node (/api/stream?node=node1) as a browser's EventSource would.
//  - Delay: at the compression prompt the caller types a key and takes it
//    back, round after round, each once the screen has settled; the delay
//    is from the key's send to the stream's next screen event.
//    Goal: the slowest at most a few tens of milliseconds (50 ms).
//  - A busy node: a chat (F1 from a keyboard connection) in which the
//    caller types as fast as the line takes; the screen changes with every
//    echoed character, the viewer counts screen events a second.
//    Goal: no more than one every 25 ms (40 a second), whatever the echo's
//    rate (about 11,520 characters a second).
//
//   bench_web_view [--benchmark_...]   (run from the build's bin folder)
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "door_process.h"

namespace {

using qs_bench::SteadyClock;

constexpr int kDelayRounds = 60;
constexpr auto kBusyTime = std::chrono::seconds(2);
constexpr char kScreenEvent[] = "event: screen\n";

// The viewer: an event stream read by a thread, each screen event's arrival
// noted.
class Viewer {
 public:
  explicit Viewer(int fd) : fd_(fd), thread_([this] { Read(); }) {}
  ~Viewer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::size_t Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_.size();
  }
  SteadyClock::time_point Arrival(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_[i];
  }
  // Waits until more than `events` have come; false after timeout_ms.
  bool WaitBeyond(std::size_t events, int timeout_ms) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    while (Events() <= events) {
      if (SteadyClock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
  }

 private:
  void Read() {
    std::string pending;
    char buf[65536];
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      const auto now = SteadyClock::now();
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t at = 0;
      std::lock_guard<std::mutex> lock(mutex_);
      while ((at = pending.find(kScreenEvent, at)) != std::string::npos) {
        arrivals_.push_back(now);
        at += sizeof kScreenEvent - 1;
      }
      // Keep only what may be the start of an event name cut by the read.
      pending.erase(0, pending.size() > 32 ? pending.size() - 32 : 0);
    }
  }
  int fd_;
  std::mutex mutex_;
  std::vector<SteadyClock::time_point> arrivals_;
  std::thread thread_;
};

bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Presses F1 on the door as a keyboard connection does.
bool PressF1(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  std::string answer;
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  SendAll(fd, std::string("QSMON 1 KEYBOARD\n\x3B\x00", 19)) &&
                  qs_bench::ReadUntil(fd, answer, "QSMON OK\n", 0, 5000);
  close(fd);
  return ok;
}

void WebView(benchmark::State& state) {
  qs_bench::BoardDir board("web_view");
  if (!board.BuildOneMessage(R"("local_mode": 0, "graphics": "ASC", "baud_rate": 115200)")) {
    state.SkipWithError("boardgen.py failed (set QS_SOURCE_DIR)");
    return;
  }
  const std::string sockets = (board.path() / "sockets").string();
  mkdir(sockets.c_str(), 0700);
  const std::string console = sockets + "/node1.sock";
  auto [web_line, web_address] = qs_bench::FreeLoopbackAddress();
  const std::string listen = web_line.substr(std::string("tcp:").size());
  const pid_t web =
      qs_bench::Spawn("./quicksift-web", {"--sockets", sockets, "--listen", listen}, {});
  qs_bench::RemoteDoor door =
      qs_bench::StartRemoteDoor(board, {"QUICKSIFT_CONSOLE=unix:" + console});
  if (door.pid < 0 || web < 0) {
    state.SkipWithError("the door did not come to its prompt (run from the build's bin folder)");
    qs_bench::KillAndReap(web);
    return;
  }
  auto& [pid, caller, got] = door;
  // The viewer, once the web view lists the node: its first event is the
  // whole screen.
  int stream = -1;
  std::unique_ptr<Viewer> viewer;
  for (int attempt = 0; attempt < 500 && viewer == nullptr; ++attempt) {
    stream = qs_bench::ConnectWhenListening(web_address);
    const std::string request =
        "GET /api/stream?node=node1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n"
        "\r\n";
    if (stream < 0 || !SendAll(stream, request)) break;
    viewer = std::make_unique<Viewer>(stream);
    if (!viewer->WaitBeyond(0, 200)) viewer.reset();
  }
  if (viewer == nullptr) {
    state.SkipWithError("the web view did not show the node");
    qs_bench::KillAndReap(pid);
    qs_bench::KillAndReap(web);
    return;
  }
  std::thread drain([caller = caller] {
    char buf[65536];
    while (read(caller, buf, sizeof buf) > 0) {
    }
  });

  std::vector<double> delays_ms;
  std::size_t busy_events = 0;
  double busy_seconds = 0;
  for (auto _ : state) {
    for (int round = 0; round < kDelayRounds; ++round) {
      // A quiet screen first: the stream has sent all it had.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      const std::size_t before = viewer->Events();
      const auto sent = SteadyClock::now();
      SendAll(caller, round % 2 == 0 ? "x" : "\b");
      if (!viewer->WaitBeyond(before, 5000)) {
        state.SkipWithError("a key's echo never reached the viewer");
        break;
      }
      delays_ms.push_back(
          std::chrono::duration<double, std::milli>(viewer->Arrival(before) - sent).count());
    }
    if (!PressF1(console)) {
      state.SkipWithError("the keyboard was not let in");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The caller types whenever the line has room, never waiting on it, so
    // the busy time is the time measured.
    const std::size_t before = viewer->Events();
    const auto start = SteadyClock::now();
    std::string letters;
    for (int i = 0; i < 64; ++i) letters += static_cast<char>('a' + i % 26);
    while (SteadyClock::now() - start < kBusyTime) {
      if (send(caller, letters.data(), letters.size(), MSG_DONTWAIT | MSG_NOSIGNAL) <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    busy_seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    busy_events = viewer->Events() - before;
  }
  viewer.reset();
  shutdown(caller, SHUT_RDWR);
  qs_bench::KillAndReap(pid);
  drain.join();
  close(caller);
  qs_bench::KillAndReap(web);
  if (delays_ms.empty()) return;
  std::sort(delays_ms.begin(), delays_ms.end());
  state.counters["delay_median_ms"] = delays_ms[delays_ms.size() / 2];
  state.counters["delay_max_ms"] = delays_ms.back();
  state.counters["busy_events_per_s"] = static_cast<double>(busy_events) / busy_seconds;
  state.counters["goal_delay_max_ms"] = 50;
  state.counters["goal_busy_events_per_s"] = 40;
}
BENCHMARK(WebView)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

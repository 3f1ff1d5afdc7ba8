// A door waiting for a remote caller's key: the real door runs with its
// line on a loopback TCP socket (QUICKSIFT_COM1=tcp:...) and waits at the
// compression prompt. Reports the share of a core it uses while nobody
// types (goal: under 1%) and how long a key the caller types takes to come
// back as the door's echo (goal: read within 2 ms; the echo's way out is
// included, so the figure is an upper bound).
//
//   bench_remote_idle [--benchmark_...]   (run from the build directory; the
//   board is written with tools/boardgen.py from the source tree, found
//   through QUICKSIFT_SOURCE_DIR or as ../.. of the build directory)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads from the socket until `what` has arrived (after `from`).
bool ReadUntil(int fd, std::string& got, const std::string& what, std::size_t from,
               int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  while (got.find(what, from) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

std::string SourceDir() {
  if (const char* dir = std::getenv("QUICKSIFT_SOURCE_DIR")) return dir;
  return (std::filesystem::current_path() / ".." / "..").string();
}

void RemoteCallerIdle(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("qs_remote_idle_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string board = (dir / "board.json").string();
  std::ofstream(board) << R"({"node": "1", "paths": "drive", "drop": {"local_mode": 0},
    "conferences": [{"number": 1, "name": "Main", "dir": "BBS/MAIN",
      "users": [{"name": "Jane Doe", "scan": 1, "last_read": 0}],
      "messages": [{"to": "Jane Doe", "from": "Bob", "subject": "Hi", "status": " ",
                    "posted": "01-05-96 09:00", "text": ["Hello."]}]}]})";
  std::string build = "/usr/bin/python3 " + SourceDir() + "/tools/boardgen.py " + board + " " +
                      (dir / "b").string() + " > /dev/null";
  if (std::system(build.c_str()) != 0) {
    state.SkipWithError("boardgen.py failed (set QUICKSIFT_SOURCE_DIR)");
    return;
  }

  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  close(probe);
  std::string spec = "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  pid_t pid = fork();
  if (pid == 0) {
    setenv("SYSTEM", "C:\\BBS", 1);
    setenv("QUICKSIFT_DRIVE_C", (dir / "b").c_str(), 1);
    setenv("COMSPEC", "/bin/true", 1);
    setenv("QUICKSIFT_CONSOLE", "none", 1);
    setenv("QUICKSIFT_COM1", spec.c_str(), 1);
    freopen("/dev/null", "r", stdin);
    freopen("/dev/null", "w", stdout);
    execl("./quicksift", "quicksift", "1", "Jane", "y", nullptr);
    _exit(127);
  }
  int fd = -1;
  for (int i = 0; i < 500 && fd < 0; ++i) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      fd = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::string got;
  if (fd < 0 || !ReadUntil(fd, got, "NONE", 0, 10000)) {
    state.SkipWithError("the door did not come to its prompt (run from the build directory)");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    fs::remove_all(dir);
    return;
  }

  std::vector<double> latencies_us;
  double idle_share = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle into idle
    double cpu_before = ProcessCpuSeconds(pid);
    auto wall_before = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double cpu = ProcessCpuSeconds(pid) - cpu_before;
    idle_share = cpu / std::chrono::duration<double>(Clock::now() - wall_before).count();
    // '3' is echoed as typed; a backspace rubs it out again ("\b \b").
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(120));  // idle again first
      bool type = i % 2 == 0;
      std::size_t from = got.size();
      auto sent = Clock::now();
      if (write(fd, type ? "3" : "\b", 1) != 1 ||
          !ReadUntil(fd, got, type ? "3" : " \b", from, 2000))
        break;
      latencies_us.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
  }
  close(fd);  // the caller hangs up; the door ends
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(dir);
  if (latencies_us.empty()) {
    state.SkipWithError("no echo came back");
    return;
  }
  std::sort(latencies_us.begin(), latencies_us.end());
  state.counters["idle_cpu_percent"] = idle_share * 100.0;
  state.counters["key_echo_median_us"] = latencies_us[latencies_us.size() / 2];
  state.counters["key_echo_max_us"] = latencies_us.back();
}

BENCHMARK(RemoteCallerIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// An idle door: the keyboard-poll loop of quicksift-keytest runs in a pty
// while nobody types. Reports the share of a core it uses while idle and
// how long a key typed into the pty takes to reach the program.
//
//   bench_idle_poll [--benchmark_...]   (run from the build's bin folder)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads one line from the program's key log (a FIFO).
bool ReadLine(int fd, std::string& line, int timeout_ms) {
  line.clear();
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char c = 0;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    if (read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
  return false;
}

void IdleKeyboardPoll(benchmark::State& state) {
  std::string fifo = "/tmp/qs_idle_" + std::to_string(getpid());
  unlink(fifo.c_str());
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    state.SkipWithError("mkfifo failed");
    return;
  }
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    setenv("QUICKSIFT_CONSOLE", "tty", 1);
    setenv("TERM", "xterm", 1);
    execl("./quicksift-keytest", "quicksift-keytest", fifo.c_str(), "q", nullptr);
    _exit(127);
  }
  int log = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  std::string line;
  if (!ReadLine(log, line, 5000) || line != "ready") {
    state.SkipWithError("quicksift-keytest did not start (run from the build's bin folder)");
    kill(pid, SIGKILL);
    return;
  }
  // Drain what the console draws so the pty never fills.
  std::thread drain([master] {
    char buf[4096];
    while (read(master, buf, sizeof buf) > 0) {
    }
  });

  std::vector<double> latencies_us;
  double idle_share = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle into idle
    double cpu_before = ProcessCpuSeconds(pid);
    auto wall_before = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double cpu = ProcessCpuSeconds(pid) - cpu_before;
    double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
    idle_share = cpu / wall;
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(120));  // idle again first
      auto sent = Clock::now();
      if (write(master, "a", 1) != 1 || !ReadLine(log, line, 2000)) break;
      latencies_us.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
  }
  (void)!write(master, "q", 1);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  drain.join();
  close(log);
  unlink(fifo.c_str());
  if (latencies_us.empty()) {
    state.SkipWithError("no key arrived");
    return;
  }
  std::sort(latencies_us.begin(), latencies_us.end());
  state.counters["idle_cpu_percent"] = idle_share * 100.0;
  state.counters["key_latency_median_us"] = latencies_us[latencies_us.size() / 2];
  state.counters["key_latency_max_us"] = latencies_us.back();
}

BENCHMARK(IdleKeyboardPoll)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

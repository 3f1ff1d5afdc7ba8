// A door waiting for a remote caller's key: the real door runs with its
// line on a loopback TCP socket (QUICKSIFT_COM1=tcp:...) and waits at the
// compression prompt. Reports the share of a core it uses while nobody
// types (goal: under 1%) and how long a key the caller types takes to come
// back as the door's echo (goal: read within 2 ms; the echo's way out is
// included, so the figure is an upper bound).
//
//   bench_remote_idle [--benchmark_...]   (run from the build's bin folder; the
//   board is written with tools/boardgen.py from the source tree, found
//   through QS_SOURCE_DIR or as ../../.. of the build's bin folder)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "door_process.h"
#include "process_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;
using qs_bench::ReadUntil;

void RemoteCallerIdle(benchmark::State& state) {
  qs_bench::BoardDir board("remote_idle");
  if (!board.BuildOneMessage(R"("local_mode": 0)")) {
    state.SkipWithError("boardgen.py failed (set QS_SOURCE_DIR)");
    return;
  }
  qs_bench::RemoteDoor door = qs_bench::StartRemoteDoor(board, {"QUICKSIFT_CONSOLE=none"});
  if (door.pid < 0) {
    state.SkipWithError("the door did not come to its prompt (run from the build's bin folder)");
    return;
  }
  auto& [pid, fd, got] = door;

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

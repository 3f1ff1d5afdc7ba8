// Start-up: the time from spawning the door on a stdio line (two pipes) to
// the first byte of its banner, beside a trivial C program that writes the
// same bytes (bench_trivial_writer). Runs alternate, 30 of each after a
// warm-up. Goals: the door's median at most 1.15 times the trivial
// program's, and its slowest run at most 1.5 times the trivial median.
//
//   bench_startup [--benchmark_...]   (run from the build's bin folder)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "door_process.h"

namespace {

using qs_bench::SteadyClock;

constexpr int kRuns = 30;
constexpr int kWarmUpRuns = 3;

struct Started {
  double micros = 0;  // spawn to the first byte; negative: none came
  std::string first;  // what the first read gave
};

// Spawns a program on fresh pipes and times it to its first output byte;
// the program is then killed (the door would go on to its scan).
Started TimeToFirstByte(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& settings) {
  int in[2];
  int out[2];
  Started result{-1, {}};
  if (pipe(in) != 0) return result;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return result;
  }
  auto start = SteadyClock::now();
  pid_t pid = qs_bench::Spawn(program, args, settings, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  pollfd p{out[0], POLLIN, 0};
  char buf[4096];
  if (pid > 0 && poll(&p, 1, 10000) == 1) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      result.micros = std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count();
      result.first.assign(buf, static_cast<std::size_t>(n));
    }
  }
  qs_bench::KillAndReap(pid);
  close(in[1]);
  close(out[0]);
  return result;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void SpawnToBanner(benchmark::State& state) {
  qs_bench::BoardDir board("startup");
  if (!board.BuildOneMessage(R"("local_mode": 0, "graphics": "ASC")")) {
    state.SkipWithError("boardgen.py failed (set QS_SOURCE_DIR)");
    return;
  }
  std::vector<std::string> settings = qs_bench::DoorSettings(board);
  settings.push_back("QUICKSIFT_CONSOLE=none");
  settings.push_back("QUICKSIFT_COM1=stdio");
  const std::vector<std::string> door_args = {"1", "Jane", "y"};
  Started probe = TimeToFirstByte("./quicksift", door_args, settings);
  if (probe.micros < 0) {
    state.SkipWithError("the door wrote nothing (run from the build's bin folder)");
    return;
  }
  const std::vector<std::string> trivial_args = {probe.first};
  std::vector<double> door;
  std::vector<double> trivial;
  for (auto _ : state) {
    for (int i = 0; i < kWarmUpRuns + kRuns; ++i) {
      Started d = TimeToFirstByte("./quicksift", door_args, settings);
      Started t = TimeToFirstByte("./bench_trivial_writer", trivial_args, {});
      if (d.micros < 0 || t.micros < 0 || t.first != probe.first) {
        state.SkipWithError("a run wrote nothing, or not the door's bytes");
        return;
      }
      if (i < kWarmUpRuns) continue;
      door.push_back(d.micros);
      trivial.push_back(t.micros);
    }
  }
  const double trivial_median = Median(trivial);
  const double door_median = Median(door);
  const double door_max = *std::max_element(door.begin(), door.end());
  state.counters["door_median_us"] = door_median;
  state.counters["door_max_us"] = door_max;
  state.counters["trivial_median_us"] = trivial_median;
  state.counters["median_ratio"] = door_median / trivial_median;
  state.counters["median_ratio_goal"] = 1.15;
  state.counters["max_to_trivial_median"] = door_max / trivial_median;
  state.counters["max_goal"] = 1.5;
}

BENCHMARK(SpawnToBanner)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

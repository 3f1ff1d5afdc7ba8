// CPU time a process has used so far, from /proc (its scheduler's count, to
// the nanosecond), for the benchmarks that measure a door's share of a core.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

inline double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double on_cpu_nanos = 0;
  in >> on_cpu_nanos;
  return on_cpu_nanos * 1e-9;
}

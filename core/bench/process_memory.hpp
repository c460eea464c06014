// The process's resident memory around a benchmark's calls: what it peaks at during them and what it holds
// once they are done, as counters in MB (the allocator's settings decide how much of it stays).
#pragma once

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace nolvex::bench {

// A field of /proc/self/status in MB ("VmRSS", "VmHWM"); 0 where there is no such file.
inline double status_mb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  double kb = 0;
  while (status >> key) {
    if (key == field + ":") {
      status >> kb;
      break;
    }
    status.ignore(1 << 12, '\n');
  }
  return kb / 1024;
}

// Starts the peak over again, so it covers only what follows (Linux: writing 5 to clear_refs).
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline void report_memory(benchmark::State& state) {
  state.counters["peak_rss_MB"] = status_mb("VmHWM");
  state.counters["rss_MB"] = status_mb("VmRSS");
}

}  // namespace nolvex::bench

// The benchmarks' entry: the allocator set up as the programs set it, so they measure what the programs run.
#include "base/allocator.hpp"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
  nolvex::tune_allocator();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

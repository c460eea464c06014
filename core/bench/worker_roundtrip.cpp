// One small job through the worker: on a worker that already runs, and as the first job that starts it.
// Runs the scripted fake worker that the test build places in the build folder.
#include "worker/generic_jobs.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

using namespace nolvex;
using namespace nolvex::worker;

namespace {

const char* const kFakeWorker = NOLVEX_BINARY_DIR "/fake-worker";

struct NullSink : EventSink {
  void emit(std::string_view, const WorkerMessage&) override {}
};

std::unique_ptr<WorkerState> fake_state() {
  WorkerRuntimeConfig config;
  config.diagnostics = [](std::string_view) {};
  return std::make_unique<WorkerState>(WorkerCommand{kFakeWorker, {}, {}}, std::move(config));
}

WorkerJobRequest small_job(std::int64_t n) {
  return WorkerJobRequest{"bench-" + std::to_string(n), "test_connection",
                          json::Value{{"action", "progress"}, {"count", 0}, {"model", "m"}}};
}

bool have_fake_worker(benchmark::State& state) {
  if (std::filesystem::exists(kFakeWorker)) return true;
  state.SkipWithError("fake-worker is not built (build the tests too)");
  return false;
}

void BM_JobOnRunningWorker(benchmark::State& state) {
  if (!have_fake_worker(state)) return;
  auto ws = fake_state();
  NullSink sink;
  std::int64_t n = 0;
  if (!run_job(*ws, sink, small_job(n++))) {
    state.SkipWithError("warm-up job failed");
    return;
  }
  for (auto _ : state) {
    auto r = run_job(*ws, sink, small_job(n++));
    if (!r) state.SkipWithError(r.error().text.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_JobOnRunningWorker)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FirstJobIncludingSpawn(benchmark::State& state) {
  if (!have_fake_worker(state)) return;
  NullSink sink;
  std::int64_t n = 0;
  for (auto _ : state) {
    auto ws = fake_state();
    auto r = run_job(*ws, sink, small_job(n++));
    if (!r) state.SkipWithError(r.error().text.c_str());
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    ws.reset();  // kill and reap outside the measured part
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstJobIncludingSpawn)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

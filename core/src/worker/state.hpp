// The worker runtime's shared state, one for the whole run.
#pragma once

#include "base/poison_lock.hpp"
#include "worker/process.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace nolvex::worker {

struct WorkerRuntimeConfig {
  // The longest wait for a message before the job loop looks at cancellation and the idle limit again.
  std::chrono::milliseconds poll_interval{100};
  // A job ends after this long without a message of its own.
  std::chrono::milliseconds idle_limit{std::chrono::seconds(120)};
  // Receives each diagnostic line without its line feed; standard error when empty.
  std::function<void(std::string_view)> diagnostics;
};

struct WorkerState {
  explicit WorkerState(WorkerCommand command, WorkerRuntimeConfig config = {});

  // The program "nolvex-worker" beside the running executable, the slot empty; the worker is not started.
  static WorkerState new_default();

  const WorkerCommand command;
  // Held by a job from before its request is written until it returns. Lock order: this one first.
  PoisonLock<std::optional<WorkerProcess>> process;
  // Job ids the front end asked to cancel; held only for one check or one insertion.
  PoisonLock<std::set<std::string>> cancelled;
  const WorkerRuntimeConfig config;

  // One whole diagnostic line.
  void diagnostic(std::string_view line) const;
};

}  // namespace nolvex::worker

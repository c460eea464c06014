// Shared pieces of the worker suites: a recording event sink, a diagnostics collector and a runtime on the
// scripted fake worker.
#pragma once

#include "worker/error.hpp"
#include "worker/event_sink.hpp"
#include "worker/generic_jobs.hpp"
#include "worker/runner.hpp"
#include "worker/state.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nolvex::worker {

// Failures show the code as well as the text.
inline void PrintTo(const Error& error, std::ostream* out) {
  static constexpr const char* kNames[] = {
      "sample_path_unresolved", "temp_folder_unresolved", "sample_path_outside", "poisoned",
      "cancelled",              "timed_out",              "did_not_start",       "process_exited",
      "worker_failed",          "spawn_failed",           "exit_check_failed",   "write_failed",
      "temp_folder_failed"};
  const auto i = static_cast<std::size_t>(error.code);
  *out << (i < std::size(kNames) ? kNames[i] : "?") << " \"" << error.text << "\"";
}

}  // namespace nolvex::worker

namespace nolvex::worker::testing {

// Long enough that only a hang trips it; never a measure of speed.
inline constexpr auto kHangGuard = std::chrono::seconds(20);

template <class T>
class Recorder {
 public:
  void add(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
  }
  std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  // Waits until pred holds for the recorded items; false when the guard runs out.
  bool wait_for(const std::function<bool(const std::vector<T>&)>& pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return pred(items_); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> items_;
};

struct Emitted {
  std::string event;
  WorkerMessage message;
};

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, const WorkerMessage& message) override {
    recorder.add(Emitted{std::string(event), message});
  }
  std::vector<Emitted> events() const { return recorder.items(); }
  // Waits for a message of the job with the given type.
  bool wait_for(const std::string& job_id, const std::string& type) {
    return recorder.wait_for([&](const std::vector<Emitted>& all) {
      for (const auto& e : all)
        if (e.message.jobId == job_id && e.message.type == type) return true;
      return false;
    });
  }
  Recorder<Emitted> recorder;
};

// A runtime on the fake worker whose diagnostic lines are collected instead of written to standard error.
struct FakeRuntime {
  explicit FakeRuntime(WorkerRuntimeConfig config = {}, std::string program = FAKE_WORKER_PATH) {
    auto lines = log;
    config.diagnostics = [lines](std::string_view line) { lines->add(std::string(line)); };
    state = std::make_unique<WorkerState>(WorkerCommand{std::move(program), {}, {}}, std::move(config));
  }
  bool wait_for_line(const std::string& prefix) {
    return log->wait_for([&](const std::vector<std::string>& all) {
      for (const auto& l : all)
        if (l.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }
  std::vector<std::string> lines() const { return log->items(); }
  // The pid of the worker in the slot, or -1.
  pid_t worker_pid() {
    auto slot = state->process.lock();
    return (slot && **slot) ? (**slot)->pid() : -1;
  }

  std::shared_ptr<Recorder<std::string>> log = std::make_shared<Recorder<std::string>>();
  std::unique_ptr<WorkerState> state;
};

inline WorkerJobRequest job(std::string id, json::Value payload, std::string kind = "test_job") {
  return WorkerJobRequest{std::move(id), std::move(kind), std::move(payload)};
}

// A pid that is not a single process (0 or -1 signal groups) is never "gone": that is a fault of the test.
inline bool process_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace nolvex::worker::testing

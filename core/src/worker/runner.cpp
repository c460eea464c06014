/*
 * Carries one job through the shared worker: it checks the sample path, takes the process lock,
 * honours a pending cancel, writes the request and polls the output until a result, an error, a
 * cancel or the idle limit ends the job. The process lock is held from before the write until the
 * return, so jobs use the worker one at a time. Cancel marks sit under a second lock, held only
 * briefly, so one can be set while a job runs. Emptying the process slot kills the worker, and the
 * next job then starts a new one.
 */
#include "worker/runner.hpp"

#include "worker/temp_folder.hpp"

#include <filesystem>
#include <utility>

namespace nolvex::worker {

namespace {

using Clock = std::chrono::steady_clock;
using ProcessGuard = PoisonLock<std::optional<WorkerProcess>>::Guard;

std::string digits_without_trailing_zeros(std::uint64_t fraction, int width) {
  std::string s = std::to_string(fraction);
  // Restores the leading zeros that to_string drops: 1'050'000'000 ns leaves the fraction
  // 50000000, padded to 050000000 and trimmed to "05", giving "1.05s". The fraction must have at
  // most `width` digits, or the subtraction wraps; callers pass a remainder that ensures it.
  s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  while (!s.empty() && s.back() == '0') s.pop_back();
  return s;
}

std::string with_fraction(std::uint64_t whole, std::uint64_t fraction, int width, std::string_view unit) {
  std::string out = std::to_string(whole);
  const std::string f = digits_without_trailing_zeros(fraction, width);
  if (!f.empty()) out += "." + f;
  out += unit;
  return out;
}

// True when `path` lies below `folder`, compared by whole components.
bool strictly_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  // Whole components keep /tmp/ab/x from counting as inside /tmp/a, which a plain text prefix
  // would allow. The folder itself is not inside either, since no component of the path is left
  // over at the end.
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

std::string job_label(const WorkerJobRequest& request) { return request.kind + " " + request.jobId; }

// Polls the running worker until the job's end. The caller holds the process lock.
std::expected<WorkerMessage, Error> job_loop(WorkerState& state, std::optional<WorkerProcess>& slot,
                                             EventSink& sink, const WorkerJobRequest& request,
                                             std::string_view event, Clock::time_point started) {
  auto idle_from = Clock::now();
  for (;;) {
    bool cancelled_now = false;
    {
      auto cancelled = state.cancelled.lock();
      if (!cancelled) return std::unexpected(Error(PoisonedLock{}));
      // Erasing consumes the mark, so it ends this run and not a later job with the same id.
      cancelled_now = (*cancelled)->erase(request.jobId) > 0;
    }
    if (cancelled_now) {  // the set's lock is released before the kill and reap
      slot.reset();
      return std::unexpected(Error(ErrorCode::cancelled));
    }
    // The limit measures silence, not total run time: each message of this job restarts it, so a
    // long job that keeps reporting is not cut off.
    if (Clock::now() - idle_from >= state.config.idle_limit) {
      slot.reset();
      return std::unexpected(Error(ErrorCode::timed_out));
    }
    if (!slot) return std::unexpected(Error(ErrorCode::did_not_start));

    std::optional<WorkerMessage> message;
    // The bounded wait brings the loop back to the cancel and idle checks even when the worker is
    // silent, by default about every 100 ms.
    switch (slot->receiver().receive(state.config.poll_interval, message)) {
      case MessageChannel::Wait::timeout:
        continue;
      case MessageChannel::Wait::disconnected:
        // Nothing more can come from this worker, whether it exited or only its output broke off; it is
        // killed and reaped now so the next job starts a fresh one.
        slot.reset();
        return std::unexpected(Error(ErrorCode::process_exited));
      case MessageChannel::Wait::message:
        break;
    }
    // Skipped before the idle clock is restarted, so another job's output can neither keep this
    // one alive nor reach its sink.
    if (message->jobId != request.jobId) continue;  // a late line of an earlier job
    idle_from = Clock::now();
    try {
      sink.emit(event, *message);
    } catch (const std::exception&) {
      // A failed emission does not end the job.
    }
    // An error reported by the worker ends the job but leaves the process in its slot for the next
    // one. Types other than "error" and "result" are passed to the sink and the loop goes on.
    if (message->type == "error")
      return std::unexpected(message->message ? Error(ErrorCode::worker_failed, std::move(*message->message))
                                              : Error(ErrorCode::worker_failed));
    if (message->type == "result") {
      state.diagnostic("[worker:job] " + job_label(request) + " completed in " +
                       format_duration(Clock::now() - started));
      return std::move(*message);
    }
  }
}

}  // namespace

// A negative duration counts as zero. For 1'250 ns the whole part is 1 and the remainder 250 with
// width 3, which gives "1.25µs".
std::string format_duration(std::chrono::nanoseconds d) {
  const auto ns = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "\u00b5s");
  return std::to_string(ns) + "ns";
}

std::expected<void, Error> validate_sample_path(const WorkerJobRequest& request) {
  if (request.kind != "infer_structure" && request.kind != "extract_material") return {};
  if (!request.payload.is_object()) return {};
  const auto it = request.payload.find("samplePath");
  // Only a text names a file; any other value is not a path and is left to the worker.
  if (it == request.payload.end() || !it->is_string()) return {};

  std::error_code ec;
  // Resolves links and ".." first, so the comparison below sees the file's real location; a path
  // that does not exist fails here.
  const auto sample = std::filesystem::canonical(it->get_ref<const std::string&>(), ec);
  if (ec) return std::unexpected(Error(ErrorCode::sample_path_unresolved));
  // Called for its error alone; the folder compared below is the private one.
  if (auto system = system_temp_folder(); !system) return std::unexpected(std::move(system.error()));
  // Before a sample file has been written there is no private folder, and nothing can be inside it.
  const auto folder = existing_private_temp_folder();
  if (!folder || !strictly_inside(sample, *folder) || !std::filesystem::is_regular_file(sample, ec))
    return std::unexpected(Error(ErrorCode::sample_path_outside));
  return {};
}

std::expected<WorkerMessage, Error> run_worker_job(WorkerState& state, EventSink& sink, WorkerJobRequest request,
                                                   std::string_view event) {
  if (auto checked = validate_sample_path(request); !checked) return std::unexpected(std::move(checked.error()));
  // Taken before the lock, so the completion time reported at the end includes any wait for
  // another job.
  const auto started = Clock::now();

  // Declared outside the block below so that the lock lasts until this function returns, through
  // the whole of job_loop.
  std::optional<ProcessGuard> guard;
  {
    // Tried without blocking first so that a wait can be reported. The outer result fails on a
    // poisoned lock; an empty inner value means another job holds it.
    auto attempt = state.process.try_lock();
    if (!attempt) return std::unexpected(Error(PoisonedLock{}));
    if (*attempt) {
      guard.emplace(std::move(**attempt));
    } else {
      state.diagnostic("[worker:queue] " + job_label(request) + " is waiting \u2014 another job holds the worker");
      auto waited = state.process.lock();
      if (!waited) return std::unexpected(Error(PoisonedLock{}));
      guard.emplace(std::move(*waited));
      state.diagnostic("[worker:queue] " + job_label(request) + " acquired the worker after " +
                       format_duration(Clock::now() - started));
    }
  }

  {
    // A job cancelled while it queued ends here, before anything is written, and the worker stays
    // untouched.
    auto cancelled = state.cancelled.lock();
    if (!cancelled) return std::unexpected(Error(PoisonedLock{}));
    if ((*cancelled)->erase(request.jobId) > 0) return std::unexpected(Error(ErrorCode::cancelled));
  }

  std::optional<WorkerProcess>& slot = **guard;
  auto process = ensure_process(state.command, slot);
  if (!process) return std::unexpected(std::move(process.error()));
  // The worker may have gone away between the check in ensure_process and the write. The slot is
  // emptied and the request sent once more to a fresh process; a second failure is returned to the
  // caller.
  if (auto written = write_request(**process, request); !written) {
    slot.reset();
    state.diagnostic("[worker:error] restarting after write failure: " + written.error().text);
    process = ensure_process(state.command, slot);
    if (!process) return std::unexpected(std::move(process.error()));
    if (auto again = write_request(**process, request); !again) return std::unexpected(std::move(again.error()));
  }
  state.diagnostic("[worker:job] " + job_label(request) + " dispatched");

  return job_loop(state, slot, sink, request, event, started);
}

std::expected<std::optional<json::Value>, Error> run_worker_job_with_idle_timeout(WorkerState& state,
                                                                                  EventSink& sink,
                                                                                  WorkerJobRequest request,
                                                                                  std::string_view event) {
  auto result = run_worker_job(state, sink, std::move(request), event);
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(result->payload);
}

}  // namespace nolvex::worker

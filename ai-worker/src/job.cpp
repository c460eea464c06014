/*
 * Writes a job's progress lines; `progress` and `keep_alive` share `last_line_`, so any line puts
 * off the next keep-alive.
 */
#include "worker_program/job.hpp"

namespace nolvex::worker_program {

JobContext::JobContext(std::string job_id, LineOutput& out, Cancellation& cancellation)
    : job_id_(std::move(job_id)), out_(out), cancellation_(cancellation), last_line_(std::chrono::steady_clock::now()) {}

void JobContext::progress(std::string_view text) {
  out_.write(worker::WorkerMessage{job_id_, "progress", std::string(text), std::nullopt});
  last_line_ = std::chrono::steady_clock::now();
}

void JobContext::keep_alive(const CallStatus& status) {
  // Status calls may come every second: 14 s after the last line nothing is written, at 15 s a
  // line goes out and `progress` restarts the wait.
  if (std::chrono::steady_clock::now() - last_line_ < kKeepAliveInterval) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(status.elapsed).count();
  if (status.received_chars == 0)
    progress("waiting for the model (" + std::to_string(seconds) + " s)");
  else
    progress("the model is writing (" + std::to_string(status.received_chars) + " characters so far)");
}

}  // namespace nolvex::worker_program

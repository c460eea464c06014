// What a job's handler works with: its id, the progress line, the program's stop signal.
#pragma once

#include "worker_program/cancellation.hpp"
#include "worker_program/output.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace nolvex::worker_program {

// The core ends a job after 120 s without a line of it; a waiting job speaks well before that.
inline constexpr std::chrono::seconds kKeepAliveInterval{15};

// Where a model call stands, as it reports itself about once a second.
struct CallStatus {
  std::chrono::steady_clock::duration elapsed{};
  std::size_t received_chars = 0;  // of the answer's text so far (streamed answers)
};

class JobContext {
 public:
  JobContext(std::string job_id, LineOutput& out, Cancellation& cancellation);

  const std::string& job_id() const { return job_id_; }
  Cancellation& cancellation() { return cancellation_; }

  // A progress line now.
  void progress(std::string_view text);
  // A progress line describing the call, when the last line of this job is kKeepAliveInterval old.
  void keep_alive(const CallStatus& status);

 private:
  std::string job_id_;
  LineOutput& out_;
  Cancellation& cancellation_;
  std::chrono::steady_clock::time_point last_line_;
};

}  // namespace nolvex::worker_program

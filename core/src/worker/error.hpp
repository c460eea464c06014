// The worker runtime's one error: a code a caller can branch on and the exact text the page is shown.
// Every runtime operation answers std::expected<T, Error>; only the text crosses the command interface.
#pragma once

#include "base/layer_error.hpp"

#include <string_view>

namespace nolvex::worker {

enum class ErrorCode {
  // Refusals of the sample-path check, before the worker is touched; each has its fixed text.
  sample_path_unresolved,  // the path names nothing that exists
  temp_folder_unresolved,  // the system's temporary folder does not resolve
  sample_path_outside,     // not a file inside the private temporary folder
  // Ends of a job with a fixed text.
  poisoned,        // an earlier job failed while holding one of the runtime's locks
  cancelled,       // the front end cancelled the job
  timed_out,       // the idle limit ran out; the worker was killed
  did_not_start,   // no worker in the slot when the job wanted its next message
  process_exited,  // the worker's output ended before the job did
  // Texts from elsewhere.
  worker_failed,       // an "error" message of the job: its text, or the fixed text when it has none
  spawn_failed,        // "failed to start worker `{program}`: {system message}"
  exit_check_failed,   // asking whether the worker has exited failed: the system's message
  write_failed,        // the request line could not be written: the system's message ("Broken pipe")
  temp_folder_failed,  // the private temporary folder could not be made: the system's message
};

// The fixed text of a code; "" for the codes whose text comes from the system (spawn_failed ...
// temp_folder_failed).
std::string_view fixed_text(ErrorCode code);

using Error = LayerError<ErrorCode>;

}  // namespace nolvex::worker

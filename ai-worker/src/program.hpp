// The program: request lines in, message lines out, one job at a time, until the input closes.
#pragma once

#include "worker_program/cancellation.hpp"
#include "worker_program/job_kinds.hpp"
#include "worker_program/output.hpp"

#include <string_view>

namespace nolvex::worker_program {

// One request line. A request with a readable job id gets exactly one final line ("result" or "error");
// a line without one (blank, not JSON, no text "jobId") is reported on standard error only.
void handle_request_line(std::string_view line, const JobKinds& kinds, LineOutput& out, Cancellation& cancellation);

// Reads request lines from `in_fd` and answers on `out_fd` until the input closes. Jobs run one at a time on
// a thread of their own, so a closing input cancels the running one at once; requests still waiting are
// answered "cancelled". Bad input never ends the program. Returns the exit status.
int run_program(const JobKinds& kinds, int in_fd = 0, int out_fd = 1);

}  // namespace nolvex::worker_program

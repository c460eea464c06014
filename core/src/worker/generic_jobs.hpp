// The worker side of the generic job command and of the cancel command.
#pragma once

#include "worker/error.hpp"
#include "worker/event_sink.hpp"
#include "worker/protocol.hpp"
#include "worker/state.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace nolvex::worker {

// The request goes to the worker as the front end sent it; its messages go out on "ai-generation-job".
// Answers the whole "result" message or the runner's error.
std::expected<WorkerMessage, Error> run_job(WorkerState& state, EventSink& sink, WorkerJobRequest request);

// Marks the job id cancelled. Never waits for a running job; a poisoned set loses the mark silently.
void cancel_job(WorkerState& state, std::string_view job_id);

}  // namespace nolvex::worker

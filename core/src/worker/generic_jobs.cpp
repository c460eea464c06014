/*
 * Runs a generic job through the shared runner under the generation event, and records cancel
 * marks that the runner looks for and consumes.
 */
#include "worker/generic_jobs.hpp"

#include "worker/runner.hpp"

namespace nolvex::worker {

std::expected<WorkerMessage, Error> run_job(WorkerState& state, EventSink& sink, WorkerJobRequest request) {
  return run_worker_job(state, sink, std::move(request), kGenerationJobEvent);
}

void cancel_job(WorkerState& state, std::string_view job_id) {
  auto cancelled = state.cancelled.lock();
  if (!cancelled) return;
  (*cancelled)->emplace(job_id);
}

}  // namespace nolvex::worker

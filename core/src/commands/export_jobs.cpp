/*
 * Hands an export to the worker: a preparing message goes to the sink first, then the built
 * request runs and its outcome is returned as it stands.
 */
#include "commands/export_jobs.hpp"

#include "commands/job_events.hpp"

namespace nolvex::commands {

NOLVEX_JSON_RECORD(RenderExportRequest,
      json::required("jobId", &RenderExportRequest::jobId),
      json::required("input", &RenderExportRequest::input))

worker::WorkerJobRequest build_render_export_worker_request(const RenderExportRequest& request) {
  // The input is nested under its own key, so even a null input gives an object payload, {"input":
  // null}.
  return worker::WorkerJobRequest{request.jobId, "render_export", json::Value{{"input", request.input}}};
}

std::expected<json::Value, Error> render_export_job(worker::WorkerState& workers, const RenderExportRequest& request,
                                                    worker::EventSink& sink) {
  emit_quietly(sink, worker::kGenerationJobEvent, worker::preparing_worker_message(request.jobId));
  return run_job_for_payload(workers, sink, build_render_export_worker_request(request), worker::kGenerationJobEvent,
                             ErrorCode::no_export_result);
}

}  // namespace nolvex::commands

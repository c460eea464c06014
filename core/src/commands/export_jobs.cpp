#include "commands/export_jobs.hpp"

#include "commands/job_events.hpp"
#include "worker/runner.hpp"

namespace nolvex::commands {

NOLVEX_JSON_RECORD(RenderExportRequest,
      json::required("jobId", &RenderExportRequest::jobId),
      json::required("input", &RenderExportRequest::input))

worker::WorkerJobRequest build_render_export_worker_request(const RenderExportRequest& request) {
  return worker::WorkerJobRequest{request.jobId, "render_export", json::Value{{"input", request.input}}};
}

std::expected<json::Value, Error> render_export_job(worker::WorkerState& workers, const RenderExportRequest& request,
                                                    worker::EventSink& sink) {
  emit_quietly(sink, worker::kGenerationJobEvent, worker::preparing_worker_message(request.jobId));
  auto result = worker::run_worker_job_with_idle_timeout(workers, sink, build_render_export_worker_request(request),
                                                         worker::kGenerationJobEvent);
  if (!result) return std::unexpected(Error(ErrorCode::worker, std::move(result.error().text)));
  if (!*result) return std::unexpected(Error(ErrorCode::no_export_result));
  return std::move(**result);
}

}  // namespace nolvex::commands

// Rendering an export: the document goes to the worker unchanged (job kind "render_export") and its answer
// {bytes, suggestedName} comes back unchanged.
#pragma once

#include "commands/error.hpp"
#include "json/json.hpp"
#include "json/record.hpp"
#include "worker/event_sink.hpp"
#include "worker/protocol.hpp"
#include "worker/state.hpp"

#include <expected>
#include <string>

namespace nolvex::commands {

// The argument `request` of render_export. `input` is any JSON value, null included; the worker reads it.
struct RenderExportRequest {
  std::string jobId;
  json::Value input;
  static const json::Record<RenderExportRequest>& json_record();
};

// {jobId, kind "render_export", payload {input}}; no provider: rendering needs no model.
worker::WorkerJobRequest build_render_export_worker_request(const RenderExportRequest& request);

// Its messages go out on "ai-generation-job".
std::expected<json::Value, Error> render_export_job(worker::WorkerState& workers, const RenderExportRequest& request,
                                                    worker::EventSink& sink);

}  // namespace nolvex::commands

/*
 * Maps the exchange's records to and from JSON and frames them as lines, so that one request
 * becomes one line of input and one line of output becomes at most one message.
 */
#include "worker/protocol.hpp"

namespace nolvex::worker {

NOLVEX_JSON_RECORD(WorkerJobRequest,
      json::required("jobId", &WorkerJobRequest::jobId),
      json::required("kind", &WorkerJobRequest::kind),
      json::required("payload", &WorkerJobRequest::payload))

NOLVEX_JSON_RECORD(WorkerMessage,
      json::required("jobId", &WorkerMessage::jobId),
      json::required("type", &WorkerMessage::type),
      json::omittable("message", &WorkerMessage::message),
      json::omittable("payload", &WorkerMessage::payload))

NOLVEX_JSON_RECORD(CancelJobRequest,
      json::required("jobId", &CancelJobRequest::jobId))

json::Value WorkerProvider::to_value() const {
  return json::Value::object({{"baseUrl", baseUrl}, {"apiKey", ""}, {"model", model}});
}

std::string request_line(const WorkerJobRequest& request) {
  json::Writer w;
  write_json(w, request);
  std::string line = w.take();
  // JSON escapes line feeds inside strings, so this one marks the end of the request
  // unambiguously.
  line += '\n';
  return line;
}

std::optional<WorkerMessage> parse_worker_line(std::string_view line) {
  auto message = json::read_text<WorkerMessage>(line);
  // The output reader skips a line that yields nothing and reads on, so stray output does not end
  // the job.
  if (!message) return std::nullopt;
  return std::move(*message);
}

WorkerMessage preparing_worker_message(std::string job_id) {
  return WorkerMessage{std::move(job_id), "progress", "preparing_worker", std::nullopt};
}

}  // namespace nolvex::worker

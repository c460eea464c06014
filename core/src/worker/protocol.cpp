#include "worker/protocol.hpp"

namespace nolvex::worker {

const json::RecordReader<WorkerJobRequest>& WorkerJobRequest::json_reader() {
  static const json::RecordReader<WorkerJobRequest> r("WorkerJobRequest", {
      json::required("jobId", &WorkerJobRequest::jobId),
      json::required("kind", &WorkerJobRequest::kind),
      json::required("payload", &WorkerJobRequest::payload),
  });
  return r;
}

const json::RecordReader<WorkerMessage>& WorkerMessage::json_reader() {
  static const json::RecordReader<WorkerMessage> r("WorkerMessage", {
      json::required("jobId", &WorkerMessage::jobId),
      json::required("type", &WorkerMessage::type),
      json::optional("message", &WorkerMessage::message),
      json::optional("payload", &WorkerMessage::payload),
  });
  return r;
}

const json::RecordReader<CancelJobRequest>& CancelJobRequest::json_reader() {
  static const json::RecordReader<CancelJobRequest> r("CancelJobRequest", {
      json::required("jobId", &CancelJobRequest::jobId),
  });
  return r;
}

json::Value WorkerProvider::to_value() const {
  return json::Value::object({{"baseUrl", baseUrl}, {"apiKey", ""}, {"model", model}});
}

void write_json(json::Writer& w, const WorkerJobRequest& request) {
  w.begin_object();
  w.member("jobId", request.jobId);
  w.member("kind", request.kind);
  w.key("payload").value(request.payload);
  w.end_object();
}

void write_json(json::Writer& w, const WorkerMessage& message) {
  w.begin_object();
  w.member("jobId", message.jobId);
  w.member("type", message.type);
  if (message.message) w.member("message", *message.message);
  if (message.payload) w.key("payload").value(*message.payload);
  w.end_object();
}

std::string request_line(const WorkerJobRequest& request) {
  json::Writer w;
  write_json(w, request);
  std::string line = w.take();
  line += '\n';
  return line;
}

std::optional<WorkerMessage> parse_worker_line(std::string_view line) {
  auto message = json::read_text<WorkerMessage>(line);
  if (!message) return std::nullopt;
  return std::move(*message);
}

WorkerMessage preparing_worker_message(std::string job_id) {
  return WorkerMessage{std::move(job_id), "progress", "preparing_worker", std::nullopt};
}

}  // namespace nolvex::worker

// The JSON-lines exchange with the worker program: one request line per job on its standard input, any
// number of message lines per job on its standard output.
#pragma once

#include "json/json.hpp"
#include "json/record.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nolvex::worker {

// Events that carry a job's messages to the front end.
inline constexpr std::string_view kGenerationJobEvent = "ai-generation-job";
inline constexpr std::string_view kGradingJobEvent = "ai-grading-job";

// One job for the worker; also the argument record of `run_job`.
struct WorkerJobRequest {
  std::string jobId;
  std::string kind;
  json::Value payload;  // any JSON value, null included

  static const json::Record<WorkerJobRequest>& json_record();
};

// One message from the worker about one job; also the payload of the job events and the answer of `run_job`.
struct WorkerMessage {
  std::string jobId;
  std::string type;
  std::optional<std::string> message;
  std::optional<json::Value> payload;  // a JSON null reads as absent

  static const json::Record<WorkerMessage>& json_record();
  bool operator==(const WorkerMessage&) const = default;
};

// The argument record of `cancel_job`.
struct CancelJobRequest {
  std::string jobId;

  static const json::Record<CancelJobRequest>& json_record();
};

// The provider object inside AI job payloads. No credential is ever handed to the worker, so the key is
// always empty.
struct WorkerProvider {
  std::string baseUrl;
  std::string model;

  // {"apiKey":"","baseUrl":...,"model":...}
  json::Value to_value() const;
};


// The request as it goes down the pipe: compact JSON and one line feed.
std::string request_line(const WorkerJobRequest& request);

// One worker line (without its line ending) as a message; nothing for a line that is not a valid message.
std::optional<WorkerMessage> parse_worker_line(std::string_view line);

// The progress message most job bodies emit before they wait for the worker.
WorkerMessage preparing_worker_message(std::string job_id);

}  // namespace nolvex::worker

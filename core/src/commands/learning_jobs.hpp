// The learning request job: the account's active model server, one worker job of kind "learning_request",
// and the worker's answer passed on as it came (the page checks its shape; the worker checked it first).
#pragma once

#include "commands/error.hpp"
#include "db/settings.hpp"
#include "db/state.hpp"
#include "json/json.hpp"
#include "json/record.hpp"
#include "worker/event_sink.hpp"
#include "worker/protocol.hpp"
#include "worker/state.hpp"

#include <expected>
#include <optional>
#include <string>

namespace nolvex::commands {

struct LearningMaterial {
  std::string text;
  std::string groundingMode;
  static const json::Record<LearningMaterial>& json_record();
};

struct LearningFollowUp {
  std::string instruction;
  std::string continuedAnswer;
  static const json::Record<LearningFollowUp>& json_record();
};

struct LearningTransform {
  std::string sourceType;
  std::string sourceText;
  std::string targetType;
  static const json::Record<LearningTransform>& json_record();
};

// The argument `request` of learning_request. Texts are not checked beyond their type: the worker decides
// what a blank question or an unknown output type gets. Keys the page adds (`depth`, a transform's
// `slideCount`) are not read.
struct LearningRequest {
  std::string jobId;
  std::string accountId;
  std::string question;
  std::string answerLanguage;
  std::optional<LearningMaterial> material;
  std::optional<std::string> previousAnswer;
  std::optional<LearningFollowUp> followUp;
  std::optional<std::string> outputType;
  std::optional<LearningTransform> transform;
  static const json::Record<LearningRequest>& json_record();
};

// {jobId, kind "learning_request", payload {input, provider}}: `input` holds the question and the answer
// language and only the parts the request has; neither id is in it.
worker::WorkerJobRequest build_learning_request_worker_request(const db::ProviderConfig& provider,
                                                               const LearningRequest& request);

// Runs the job with the given provider (possibly empty); its messages go out on "ai-generation-job".
std::expected<json::Value, Error> learning_request_job(worker::WorkerState& workers, const db::ProviderConfig& provider,
                                                       const LearningRequest& request, worker::EventSink& sink);

// The whole body: the account's provider settings, then the job. A stored model server that is not on this
// machine is refused before the worker is asked; an empty one (the hosted source is active) goes to the
// worker, which refuses it.
std::expected<json::Value, Error> learning_request(db::DbState& database, worker::WorkerState& workers,
                                                   worker::EventSink& sink, const LearningRequest& request);

}  // namespace nolvex::commands

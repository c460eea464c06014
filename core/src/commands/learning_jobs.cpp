/*
 * Turns a learner's question into one worker job and hands back the payload the worker answers
 * with. learning_request reads the account's provider and decides whether it may be used,
 * learning_request_job announces and runs the job, and the builder shapes the request in between.
 * The address check sits only in the outermost function, so code that calls learning_request_job
 * directly must have settled the provider itself.
 */
#include "commands/learning_jobs.hpp"

#include "base/loopback_url.hpp"
#include "commands/job_events.hpp"

namespace nolvex::commands {

NOLVEX_JSON_RECORD(LearningMaterial,
      json::required("text", &LearningMaterial::text),
      json::required("groundingMode", &LearningMaterial::groundingMode))

NOLVEX_JSON_RECORD(LearningFollowUp,
      json::required("instruction", &LearningFollowUp::instruction),
      json::required("continuedAnswer", &LearningFollowUp::continuedAnswer))

NOLVEX_JSON_RECORD(LearningTransform,
      json::required("sourceType", &LearningTransform::sourceType),
      json::required("sourceText", &LearningTransform::sourceText),
      json::required("targetType", &LearningTransform::targetType))

NOLVEX_JSON_RECORD(LearningRequest,
      json::required("jobId", &LearningRequest::jobId),
      json::required("accountId", &LearningRequest::accountId),
      json::required("question", &LearningRequest::question),
      json::required("answerLanguage", &LearningRequest::answerLanguage),
      json::optional("material", &LearningRequest::material),
      json::optional("previousAnswer", &LearningRequest::previousAnswer),
      json::optional("followUp", &LearningRequest::followUp),
      json::optional("outputType", &LearningRequest::outputType),
      json::optional("transform", &LearningRequest::transform))

worker::WorkerJobRequest build_learning_request_worker_request(const db::ProviderConfig& provider,
                                                               const LearningRequest& request) {
  // json::Value objects keep their keys sorted, as the worker's payloads are written.
  json::Value input{{"question", request.question}, {"answerLanguage", request.answerLanguage}};
  // An absent part leaves its key out instead of writing null. A request with only a material
  // gives an input with the keys answerLanguage, groundingMode and text nested under material, and
  // question.
  if (const auto& m = request.material) input["material"] = {{"text", m->text}, {"groundingMode", m->groundingMode}};
  if (request.previousAnswer) input["previousAnswer"] = *request.previousAnswer;
  if (const auto& f = request.followUp)
    input["followUp"] = {{"instruction", f->instruction}, {"continuedAnswer", f->continuedAnswer}};
  if (request.outputType) input["outputType"] = *request.outputType;
  if (const auto& t = request.transform)
    input["transform"] = {{"sourceType", t->sourceType}, {"sourceText", t->sourceText}, {"targetType", t->targetType}};
  // The provider sits beside the input, not inside it, and is written even when its address is
  // empty.
  json::Value payload{{"input", std::move(input)},
                      {"provider", worker::WorkerProvider{provider.base_url, provider.model}.to_value()}};
  return worker::WorkerJobRequest{request.jobId, "learning_request", std::move(payload)};
}

std::expected<json::Value, Error> learning_request_job(worker::WorkerState& workers, const db::ProviderConfig& provider,
                                                       const LearningRequest& request, worker::EventSink& sink) {
  // Sent before the runner is called, so the page has a status while the worker is still being
  // made ready. It uses the same job id and event as the run's own messages, and a sink that
  // throws here does not stop the job.
  emit_quietly(sink, worker::kGenerationJobEvent, worker::preparing_worker_message(request.jobId));
  return run_job_for_payload(workers, sink, build_learning_request_worker_request(provider, request),
                             worker::kGenerationJobEvent, ErrorCode::no_learning_answer);
}

std::expected<json::Value, Error> learning_request(db::DbState& database, worker::WorkerState& workers,
                                                   worker::EventSink& sink, const LearningRequest& request) {
  auto settings = db::get_provider_settings(database, request.accountId);
  // Only the error's text is carried over; whatever went wrong in the settings lookup becomes the
  // storage code.
  if (!settings) return std::unexpected(Error(ErrorCode::storage, std::move(settings.error().text)));
  const db::ProviderConfig provider = db::active_provider_config(*settings);
  // The empty address is tested first, so its passage does not depend on what is_loopback_url says
  // about an empty text.
  if (!provider.base_url.empty() && !is_loopback_url(provider.base_url))
    return std::unexpected(Error(ErrorCode::provider_not_configured));
  return learning_request_job(workers, provider, request, sink);
}

}  // namespace nolvex::commands

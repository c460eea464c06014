/*
 * Turns authoring requests into worker jobs and lets an answer out only after its check has
 * passed. The entry points that need a model first resolve the account's local provider, then call
 * a job body that builds the worker request, sends the preparing event, runs the job and validates
 * the payload. Uploaded files take one more step: they are decoded into a temporary file, and the
 * worker is given its path, so that file has to outlive the run. Failures travel back as error
 * values, and the first one ends the job.
 */
#include "commands/authoring_jobs.hpp"

#include "authoring/draft_check.hpp"
#include "authoring/material_check.hpp"
#include "authoring/structure_check.hpp"
#include "commands/job_events.hpp"
#include "db/provider_check.hpp"
#include "text/text.hpp"

#include <optional>

namespace nolvex::commands {
namespace {

// Only the base URL and the model name go to the worker; anything else in the provider's
// configuration stays on this side.
json::Value provider_value(const db::ProviderConfig& provider) {
  return worker::WorkerProvider{provider.base_url, provider.model}.to_value();
}

// Keeps the check's own text and files it under one code, so callers can tell a refused answer
// from a failed job and still show the reason.
Error check_failed(authoring::Error error) { return Error(ErrorCode::authoring_check, std::move(error.text)); }

// Every authoring job reports on the generation event.
std::expected<std::optional<json::Value>, Error> run(worker::WorkerState& workers, worker::EventSink& sink,
                                                     worker::WorkerJobRequest request) {
  // Success may still hold an empty optional: the job ended without a payload. Callers have to
  // test both layers before using the value.
  return run_job(workers, sink, std::move(request), worker::kGenerationJobEvent);
}

// Carries the same job id as the worker request, so a listener can tie this first event to the
// ones that follow.
void emit_preparing(worker::EventSink& sink, const std::string& job_id) {
  emit_quietly(sink, worker::kGenerationJobEvent, worker::preparing_worker_message(job_id));
}

// The temporary file's path as the request's text; the payload is JSON, which holds only UTF-8.
std::expected<std::string, Error> sample_path_text(const TempSampleFile& sample) {
  std::string path = sample.path().string();
  if (!text::is_valid_utf8(path)) return std::unexpected(Error(ErrorCode::sample_path_not_utf8));
  return path;
}

// The uploaded file in its private temporary copy; the decoded bytes in memory are let go before any job runs.
std::expected<TempSampleFile, Error> uploaded_sample(const authoring::InferStructureFileRequest& request) {
  auto bytes = decode_sample_bytes(request.bytes);
  // A bad encoding ends here, before a temporary file is created.
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return TempSampleFile::create(request.jobId, request.fileName, request.mimeType, *bytes);
}

// A structure answer is checked, then handed back exactly as it came.
std::expected<json::Value, Error> checked_structure(std::optional<json::Value> payload) {
  // Tests for a missing payload only. A payload that is present but JSON null gets past this line
  // and is left to the structure check.
  if (!payload) return std::unexpected(Error(ErrorCode::no_inferred_structure));
  if (auto ok = authoring::validate_inferred_structure(*payload); !ok) return std::unexpected(check_failed(ok.error()));
  return std::move(*payload);
}

}  // namespace

std::expected<db::ProviderConfig, Error> local_provider_of(db::DbState& database, const std::string& account_id) {
  auto settings = db::get_provider_settings(database, account_id);
  // A failed read keeps the storage layer's text, while a provider that does not qualify gets one
  // fixed code, whatever made it unfit.
  if (!settings) return std::unexpected(Error(ErrorCode::storage, std::move(settings.error().text)));
  auto provider = db::require_local_provider(*settings);
  if (!provider) return std::unexpected(Error(ErrorCode::provider_not_configured));
  return std::move(*provider);
}

// ---- Exam generation ----

worker::WorkerJobRequest build_generate_exam_worker_request(const authoring::GenerateExamRequest& request,
                                                            const db::ProviderConfig& provider) {
  // Starts as an array so the key holds a list in each case: a missing list and an empty one both
  // give [], and the words a and b give ["a","b"].
  json::Value words = json::Value::array();
  if (request.vocabularyWords)
    for (const auto& w : *request.vocabularyWords) words.push_back(w);
  json::Value payload{
      {"skeleton", request.skeleton},
      {"materialText", request.materialText ? json::Value(*request.materialText) : json::Value(nullptr)},
      {"vocabularyWords", std::move(words)},
      {"provider", provider_value(provider)},
  };
  // The kind string picks the worker's task and must match the name the worker knows.
  return worker::WorkerJobRequest{request.jobId, "generate_exam", std::move(payload)};
}

// Takes the provider as an argument and touches no database, so a caller that already holds one
// can generate without another lookup.
std::expected<json::Value, Error> generate_exam_job(worker::WorkerState& workers, const db::ProviderConfig& provider,
                                                    const authoring::GenerateExamRequest& request,
                                                    worker::EventSink& sink) {
  const std::string model = provider.model;
  emit_preparing(sink, request.jobId);
  auto payload = run(workers, sink, build_generate_exam_worker_request(request, provider));
  if (!payload) return std::unexpected(std::move(payload.error()));
  // Refuses a missing payload and one of another JSON type, such as an array or a string, because
  // the lines below set members by key and need an object.
  if (!*payload || !(*payload)->is_object()) return std::unexpected(Error(ErrorCode::no_generated_draft));
  json::Value draft = std::move(**payload);
  // Set before the check, so the rules for drafts from a model always apply, whatever the worker wrote.
  draft["draftMode"] = "ai";
  if (auto ok = authoring::validate_generated_exam_draft(draft); !ok) return std::unexpected(check_failed(ok.error()));
  // Replaces any model name the worker wrote, so the draft names the configured model. The check
  // has already run by now and does not see this value.
  draft["model"] = model;
  return draft;
}

std::expected<json::Value, Error> generate_exam(db::DbState& database, worker::WorkerState& workers,
                                                worker::EventSink& sink, const authoring::GenerateExamRequest& request) {
  // Resolved first, so an account without a usable provider is refused before the preparing event
  // and before a worker is asked.
  auto provider = local_provider_of(database, request.accountId);
  if (!provider) return std::unexpected(std::move(provider.error()));
  return generate_exam_job(workers, *provider, request, sink);
}

// ---- Structure inference ----

worker::WorkerJobRequest build_infer_structure_worker_request(const authoring::InferStructureRequest& request,
                                                              const db::ProviderConfig& provider) {
  json::Value payload{
      {"sampleText", request.sampleText},
      {"truncated", request.truncated},
      {"provider", provider_value(provider)},
  };
  // The same kind as the file variant below; the payload differs, with sampleText and truncated
  // here against samplePath and fileType there.
  return worker::WorkerJobRequest{request.jobId, "infer_structure", std::move(payload)};
}

std::expected<worker::WorkerJobRequest, Error> build_infer_structure_file_worker_request(
    const std::string& job_id, const TempSampleFile& sample, const db::ProviderConfig& provider) {
  auto path = sample_path_text(sample);
  if (!path) return std::unexpected(std::move(path.error()));
  json::Value payload{
      {"samplePath", std::move(*path)},
      {"fileType", sample_file_type_name(sample.type())},
      {"provider", provider_value(provider)},
  };
  return worker::WorkerJobRequest{job_id, "infer_structure", std::move(payload)};
}

std::expected<json::Value, Error> infer_structure_job(worker::WorkerState& workers, const db::ProviderConfig& provider,
                                                      const authoring::InferStructureRequest& request,
                                                      worker::EventSink& sink) {
  // Building this request cannot fail, unlike the file variant, so there is no error to test
  // before the event goes out.
  auto worker_request = build_infer_structure_worker_request(request, provider);
  emit_preparing(sink, request.jobId);
  auto payload = run(workers, sink, std::move(worker_request));
  if (!payload) return std::unexpected(std::move(payload.error()));
  return checked_structure(std::move(*payload));
}

std::expected<json::Value, Error> infer_structure_file_job(worker::WorkerState& workers,
                                                           const db::ProviderConfig& provider,
                                                           const authoring::InferStructureFileRequest& request,
                                                           worker::EventSink& sink) {
  // Removed when this function returns, whichever way the job ended.
  auto sample = uploaded_sample(request);
  if (!sample) return std::unexpected(std::move(sample.error()));
  // Built before the event is sent, so a path that is not UTF-8 fails without announcing a job.
  auto worker_request = build_infer_structure_file_worker_request(request.jobId, *sample, provider);
  if (!worker_request) return std::unexpected(std::move(worker_request.error()));
  emit_preparing(sink, request.jobId);
  // The request holds only the path, so `sample` must stay alive in this scope until the run
  // returns; ending its life sooner would remove the file the worker is to read.
  auto payload = run(workers, sink, std::move(*worker_request));
  if (!payload) return std::unexpected(std::move(payload.error()));
  return checked_structure(std::move(*payload));
}

std::expected<json::Value, Error> infer_structure(db::DbState& database, worker::WorkerState& workers,
                                                  worker::EventSink& sink,
                                                  const authoring::InferStructureRequest& request) {
  auto provider = local_provider_of(database, request.accountId);
  if (!provider) return std::unexpected(std::move(provider.error()));
  return infer_structure_job(workers, *provider, request, sink);
}

std::expected<json::Value, Error> infer_structure_file(db::DbState& database, worker::WorkerState& workers,
                                                       worker::EventSink& sink,
                                                       const authoring::InferStructureFileRequest& request) {
  // Comes before the upload is decoded, so a missing provider costs no decoding and no temporary
  // file.
  auto provider = local_provider_of(database, request.accountId);
  if (!provider) return std::unexpected(std::move(provider.error()));
  return infer_structure_file_job(workers, *provider, request, sink);
}

// ---- Material extraction ----

std::expected<worker::WorkerJobRequest, Error> build_extract_material_worker_request(const std::string& job_id,
                                                                                     const TempSampleFile& sample) {
  auto path = sample_path_text(sample);
  if (!path) return std::unexpected(std::move(path.error()));
  // No provider key, since this kind of job uses no model.
  json::Value payload{{"samplePath", std::move(*path)}, {"fileType", sample_file_type_name(sample.type())}};
  return worker::WorkerJobRequest{job_id, "extract_material", std::move(payload)};
}

std::expected<json::Value, Error> extract_material_file_job(worker::WorkerState& workers,
                                                            const authoring::InferStructureFileRequest& request,
                                                            worker::EventSink& sink) {
  auto sample = uploaded_sample(request);
  if (!sample) return std::unexpected(std::move(sample.error()));
  // Sent once the upload is on disk but before its path is turned into text, so here a path error
  // follows the event.
  emit_preparing(sink, request.jobId);
  auto worker_request = build_extract_material_worker_request(request.jobId, *sample);
  if (!worker_request) return std::unexpected(std::move(worker_request.error()));
  // This variant is given the error for a missing payload, so its success is a plain value with no
  // inner optional to test.
  auto payload = run_job_for_payload(workers, sink, std::move(*worker_request), worker::kGenerationJobEvent,
                                     ErrorCode::no_extracted_material);
  if (!payload) return std::unexpected(std::move(payload.error()));
  if (auto ok = authoring::validate_prepared_material(*payload); !ok) return std::unexpected(check_failed(ok.error()));
  return std::move(*payload);
}

}  // namespace nolvex::commands

// The authoring jobs: an exam draft generated, a sample exam's structure inferred (from its text or an
// uploaded file) and study material extracted from an uploaded file, each as one worker job whose answer is
// checked before it is handed back. The bodies read the account's provider first (all but extraction, which
// needs no model) and refuse one that is missing, incomplete or off this machine before any event is sent.
#pragma once

#include "authoring/requests.hpp"
#include "commands/error.hpp"
#include "commands/sample_files.hpp"
#include "db/settings.hpp"
#include "db/state.hpp"
#include "json/json.hpp"
#include "worker/event_sink.hpp"
#include "worker/protocol.hpp"
#include "worker/state.hpp"

#include <expected>
#include <string>

namespace nolvex::commands {

// The account's active local provider; the storage operation's text, or provider_not_configured.
std::expected<db::ProviderConfig, Error> local_provider_of(db::DbState& database, const std::string& account_id);

// ---- Exam generation ----

// {jobId, kind "generate_exam", payload {materialText (null when none), provider, skeleton (unchanged),
// vocabularyWords ([] when none)}}; the account id stays here.
worker::WorkerJobRequest build_generate_exam_worker_request(const authoring::GenerateExamRequest& request,
                                                            const db::ProviderConfig& provider);

// The draft the worker wrote, with `draftMode` "ai" before the check and the provider's `model` after it.
// Also the block generation of adaptive exams, with a block skeleton.
std::expected<json::Value, Error> generate_exam_job(worker::WorkerState& workers, const db::ProviderConfig& provider,
                                                    const authoring::GenerateExamRequest& request,
                                                    worker::EventSink& sink);

std::expected<json::Value, Error> generate_exam(db::DbState& database, worker::WorkerState& workers,
                                                worker::EventSink& sink, const authoring::GenerateExamRequest& request);

// ---- Structure inference ----

// {jobId, kind "infer_structure", payload {provider, sampleText, truncated}}.
worker::WorkerJobRequest build_infer_structure_worker_request(const authoring::InferStructureRequest& request,
                                                              const db::ProviderConfig& provider);

// The same kind for an uploaded sample: payload {fileType, provider, samplePath}. A path that is not UTF-8
// cannot be written into the request.
std::expected<worker::WorkerJobRequest, Error> build_infer_structure_file_worker_request(
    const std::string& job_id, const TempSampleFile& sample, const db::ProviderConfig& provider);

// Both answer the structure exactly as the worker sent it, once it passed the structure check.
std::expected<json::Value, Error> infer_structure_job(worker::WorkerState& workers, const db::ProviderConfig& provider,
                                                      const authoring::InferStructureRequest& request,
                                                      worker::EventSink& sink);
std::expected<json::Value, Error> infer_structure_file_job(worker::WorkerState& workers,
                                                           const db::ProviderConfig& provider,
                                                           const authoring::InferStructureFileRequest& request,
                                                           worker::EventSink& sink);

std::expected<json::Value, Error> infer_structure(db::DbState& database, worker::WorkerState& workers,
                                                  worker::EventSink& sink,
                                                  const authoring::InferStructureRequest& request);
std::expected<json::Value, Error> infer_structure_file(db::DbState& database, worker::WorkerState& workers,
                                                       worker::EventSink& sink,
                                                       const authoring::InferStructureFileRequest& request);

// ---- Material extraction (no provider, no account) ----

// {jobId, kind "extract_material", payload {fileType, samplePath}}.
std::expected<worker::WorkerJobRequest, Error> build_extract_material_worker_request(const std::string& job_id,
                                                                                     const TempSampleFile& sample);

// {text, truncated} exactly as the worker sent it, once it passed the material check.
std::expected<json::Value, Error> extract_material_file_job(worker::WorkerState& workers,
                                                            const authoring::InferStructureFileRequest& request,
                                                            worker::EventSink& sink);

}  // namespace nolvex::commands

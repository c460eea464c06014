// Grading the open responses of a submitted attempt, re-checking one of them on the learner's note, and
// narrative feedback on the whole attempt. Each runs in one of two forms: locally, as one worker job between
// the record keeper's input and its completion; or for the hosted service, as a prepare body answering the
// same input and a complete body handing the service's result to the same completion. No score is computed
// here: the record keeper checks every result, merges it and counts the points.
#pragma once

#include "commands/error.hpp"
#include "commands/waiting_requests.hpp"
#include "db/attempt_records.hpp"
#include "db/settings.hpp"
#include "db/state.hpp"
#include "json/json.hpp"
#include "json/record.hpp"
#include "worker/event_sink.hpp"
#include "worker/protocol.hpp"
#include "worker/state.hpp"

#include <expected>
#include <string>

namespace nolvex::commands {

// The `request` argument of each command; every key is required and the page's job id is read even where
// no job runs.
struct GradeAttemptRequest {
  std::string jobId;
  std::string attemptId;
  std::string accountId;
  std::string uiLanguage;
  static const json::Record<GradeAttemptRequest>& json_record();
};

struct RecheckAttemptRequest {
  std::string jobId;
  std::string attemptId;
  std::string accountId;
  std::string questionId;
  std::string learnerNote;  // empty allowed
  std::string uiLanguage;
  static const json::Record<RecheckAttemptRequest>& json_record();
};

struct GenerateNarrativeRequest {
  std::string jobId;
  std::string attemptId;
  std::string accountId;
  std::string uiLanguage;
  static const json::Record<GenerateNarrativeRequest>& json_record();
};

// `complete_remote_grade_attempt` and `complete_remote_narrative`; the result is any value, null included.
struct CompleteRemoteGradeRequest {
  std::string attemptId;
  std::string accountId;
  json::Value result;
  static const json::Record<CompleteRemoteGradeRequest>& json_record();
};

struct CompleteRemoteRecheckRequest {
  std::string attemptId;
  std::string accountId;
  std::string questionId;
  json::Value result;
  static const json::Record<CompleteRemoteRecheckRequest>& json_record();
};

// {jobId, kind, payload {input (as the record keeper built it), provider}}.
worker::WorkerJobRequest build_grading_worker_request(const std::string& job_id, std::string kind, json::Value input,
                                                      const db::ProviderConfig& provider);

// The worker's result payload for the grading input; "preparing_worker" goes out first. Every message goes
// out on "ai-grading-job".
std::expected<json::Value, Error> grade_attempt_job(worker::WorkerState& workers, const db::ProviderConfig& provider,
                                                    const GradeAttemptRequest& request, const json::Value& input,
                                                    worker::EventSink& sink);
std::expected<json::Value, Error> recheck_attempt_job(worker::WorkerState& workers, const db::ProviderConfig& provider,
                                                      const RecheckAttemptRequest& request, const json::Value& input,
                                                      worker::EventSink& sink);

// The local bodies, each refusing an account without a usable local model server after the input was
// built. An attempt whose open questions were all left unanswered is graded without a model.
std::expected<db::AttemptDetail, Error> grade_attempt(db::DbState& database, worker::WorkerState& workers,
                                                      worker::EventSink& sink, const GradeAttemptRequest& request);
std::expected<db::AttemptDetail, Error> recheck_attempt(db::DbState& database, worker::WorkerState& workers,
                                                        worker::EventSink& sink, const RecheckAttemptRequest& request);
std::expected<db::AttemptDetail, Error> generate_narrative(db::DbState& database, worker::WorkerState& workers,
                                                           worker::EventSink& sink,
                                                           const GenerateNarrativeRequest& request);

// Requests waiting for another AI job of their attempt to end.
WaitingRequests& requests_waiting_for_attempt_jobs();

// The hosted pairs: the input as the record keeper builds it (no provider, no job), and the service's
// result handed to the completion without its metering keys.

std::expected<json::Value, Error> prepare_remote_grade_attempt(db::DbState& database,
                                                               const GradeAttemptRequest& request);
std::expected<json::Value, Error> prepare_remote_recheck_attempt(db::DbState& database,
                                                                 const RecheckAttemptRequest& request);
std::expected<json::Value, Error> prepare_remote_narrative(db::DbState& database,
                                                           const GenerateNarrativeRequest& request);
std::expected<db::AttemptDetail, Error> complete_remote_grade_attempt(db::DbState& database,
                                                                      const CompleteRemoteGradeRequest& request);
std::expected<db::AttemptDetail, Error> complete_remote_recheck_attempt(db::DbState& database,
                                                                        const CompleteRemoteRecheckRequest& request);
std::expected<db::AttemptDetail, Error> complete_remote_narrative(db::DbState& database,
                                                                  const CompleteRemoteGradeRequest& request);

}  // namespace nolvex::commands

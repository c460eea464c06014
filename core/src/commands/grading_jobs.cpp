/*
 * Runs the AI jobs of an attempt (grading, a re-check, the narrative), either whole on the local
 * worker or as separate first and last steps for a remote one. A local run takes the attempt's
 * turn, builds the input from the database, looks up the provider, runs the worker and stores the
 * answer. The remote functions expose only the building and the storing, and take no turn. Both
 * ways meet in the same completion helpers, which remove metering keys before anything reaches the
 * database. The set of running attempts is shared by all threads under one mutex.
 */
#include "commands/grading_jobs.hpp"

#include "commands/authoring_jobs.hpp"
#include "commands/job_events.hpp"
#include "commands/metering_keys.hpp"
#include "db/grading_records.hpp"
#include "db/recheck_records.hpp"
#include "worker/runner.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace nolvex::commands {

NOLVEX_JSON_RECORD(GradeAttemptRequest,
      json::required("jobId", &GradeAttemptRequest::jobId),
      json::required("attemptId", &GradeAttemptRequest::attemptId),
      json::required("accountId", &GradeAttemptRequest::accountId),
      json::required("uiLanguage", &GradeAttemptRequest::uiLanguage))

NOLVEX_JSON_RECORD(RecheckAttemptRequest,
      json::required("jobId", &RecheckAttemptRequest::jobId),
      json::required("attemptId", &RecheckAttemptRequest::attemptId),
      json::required("accountId", &RecheckAttemptRequest::accountId),
      json::required("questionId", &RecheckAttemptRequest::questionId),
      json::required("learnerNote", &RecheckAttemptRequest::learnerNote),
      json::required("uiLanguage", &RecheckAttemptRequest::uiLanguage))

NOLVEX_JSON_RECORD(GenerateNarrativeRequest,
      json::required("jobId", &GenerateNarrativeRequest::jobId),
      json::required("attemptId", &GenerateNarrativeRequest::attemptId),
      json::required("accountId", &GenerateNarrativeRequest::accountId),
      json::required("uiLanguage", &GenerateNarrativeRequest::uiLanguage))

NOLVEX_JSON_RECORD(CompleteRemoteGradeRequest,
      json::required("attemptId", &CompleteRemoteGradeRequest::attemptId),
      json::required("accountId", &CompleteRemoteGradeRequest::accountId),
      json::required("result", &CompleteRemoteGradeRequest::result))

NOLVEX_JSON_RECORD(CompleteRemoteRecheckRequest,
      json::required("attemptId", &CompleteRemoteRecheckRequest::attemptId),
      json::required("accountId", &CompleteRemoteRecheckRequest::accountId),
      json::required("questionId", &CompleteRemoteRecheckRequest::questionId),
      json::required("result", &CompleteRemoteRecheckRequest::result))

namespace {

// One AI job of an attempt at a time in this process (grading, a re-check, the narrative). A page loaded anew
// while its attempt was graded asks again: that request waits for the job under way and then reads the attempt
// afresh, so it is refused as already graded instead of asking the model a second time.
using AttemptKey = std::pair<std::string, std::string>;  // database file, attempt
// Guards attempt_jobs. It is held only to look at or change the set, not while a job runs, so jobs
// of different attempts go on side by side.
std::mutex attempt_jobs_mutex;
std::condition_variable attempt_job_ended;
// Holds a key from the end of an AttemptTurn's constructor to its destructor. With the database
// file in the key, equal attempt ids in two databases do not block each other.
std::set<AttemptKey> attempt_jobs;
WaitingRequests waiting_requests;

// Owns an attempt's turn for the length of a scope. It is not reentrant: a second turn for the
// same key on the same thread would wait forever for the first to end.
class AttemptTurn {
 public:
  explicit AttemptTurn(AttemptKey key) : key_(std::move(key)) {
    std::unique_lock lock(attempt_jobs_mutex);
    if (attempt_jobs.contains(key_)) {
      // Lives only as long as the wait, so a request that finds the attempt free is not entered.
      const WaitingRequests::Entry waits(waiting_requests);
      // wait releases the mutex while sleeping. The condition is tested again after each wake,
      // because a wake may be spurious or belong to another attempt.
      attempt_job_ended.wait(lock, [&] { return !attempt_jobs.contains(key_); });
    }
    // The test and the insert happen under one lock, so of several requests woken together one
    // takes the turn and the rest go back to waiting.
    attempt_jobs.insert(key_);
  }
  // Runs on each way out of the scope, early error returns and exceptions included, so a failed
  // job does not leave its attempt locked.
  ~AttemptTurn() {
    {
      std::lock_guard lock(attempt_jobs_mutex);
      attempt_jobs.erase(key_);
    }
    // All waiters share one condition variable whatever their key. Waking just one could pick a
    // request for a different attempt, and the right one would sleep on.
    attempt_job_ended.notify_all();
  }
  // A copy would erase the key a second time and could end a turn that another request has since
  // taken.
  AttemptTurn(const AttemptTurn&) = delete;
  AttemptTurn& operator=(const AttemptTurn&) = delete;

 private:
  AttemptKey key_;
};

// Without a database file path there is no key, so the request fails before it takes a turn.
std::expected<AttemptKey, Error> attempt_key(db::DbState& database, const std::string& attempt_id) {
  auto file = db::database_file_path(database);
  if (!file) return std::unexpected(Error(ErrorCode::storage, std::move(file.error().text)));
  return AttemptKey{*file, attempt_id};
}

// Maps a database failure to ErrorCode::storage, keeping its text. It takes an rvalue so that the
// value or the text is moved out rather than copied.
template <class T>
std::expected<T, Error> stored(db::Result<T>&& result) {
  if (!result) return std::unexpected(Error(ErrorCode::storage, std::move(result.error().text)));
  return std::move(*result);
}

// ---- What a delivery may bring into the grading document ----

json::Value stored_grading_result(json::Value result) {
  // Anything but an object has no fields to look into and goes on as it came.
  if (!result.is_object()) return result;
  // The keys are removed from each evaluation and from the narrative separately: with two
  // evaluations and a narrative that is three calls. Other top-level fields are left as they are.
  if (auto it = result.find("openEnded"); it != result.end() && it->is_array())
    for (auto& evaluation : *it) evaluation = without_metering_keys(std::move(evaluation));
  if (auto it = result.find("narrative"); it != result.end()) *it = without_metering_keys(std::move(*it));
  return result;
}

// Local and remote results both pass through here, so neither can bypass the stripping. The result
// is taken by value: a local run moves it in, a remote one copies it from its const request.
std::expected<db::AttemptDetail, Error> complete_grading(db::DbState& database, const std::string& attempt_id,
                                                         const std::string& account_id, json::Value result) {
  return stored(
      db::complete_grading_attempt(database, attempt_id, account_id, stored_grading_result(std::move(result))));
}

// The result is handed to the stripping whole, unlike a grading result, whose parts are stripped
// one by one.
std::expected<db::AttemptDetail, Error> complete_recheck(db::DbState& database, const std::string& attempt_id,
                                                         const std::string& account_id, const std::string& question_id,
                                                         json::Value result) {
  return stored(db::complete_recheck_attempt(database, attempt_id, account_id, question_id,
                                             without_metering_keys(std::move(result))));
}

std::expected<db::AttemptDetail, Error> complete_narrative(db::DbState& database, const std::string& attempt_id,
                                                           const std::string& account_id, json::Value result) {
  return stored(
      db::complete_narrative_attempt(database, attempt_id, account_id, without_metering_keys(std::move(result))));
}

// Nothing to grade: every open question was left unanswered (the input lists only answered ones).
bool nothing_to_grade(const json::Value& input) {
  // The end iterator is only a placeholder for a non-object; the first test below returns before
  // it is used. A missing or non-array "questions" counts as nothing to grade, just as
  // {"questions": []} does.
  const auto it = input.is_object() ? input.find("questions") : input.end();
  return !input.is_object() || it == input.end() || !it->is_array() || it->empty();
}

}  // namespace

// Of the provider only the base URL and the model go into the payload, so a worker that needs
// another setting needs a change here.
worker::WorkerJobRequest build_grading_worker_request(const std::string& job_id, std::string kind, json::Value input,
                                                      const db::ProviderConfig& provider) {
  json::Value payload{{"input", std::move(input)},
                      {"provider", worker::WorkerProvider{provider.base_url, provider.model}.to_value()}};
  return worker::WorkerJobRequest{job_id, std::move(kind), std::move(payload)};
}

std::expected<json::Value, Error> grade_attempt_job(worker::WorkerState& workers, const db::ProviderConfig& provider,
                                                    const GradeAttemptRequest& request, const json::Value& input,
                                                    worker::EventSink& sink) {
  // Sent before the job starts, so a listener hears of the request while the worker is still being
  // readied. recheck_attempt_job sends no such message itself.
  emit_quietly(sink, worker::kGradingJobEvent, worker::preparing_worker_message(request.jobId));
  return run_job_for_payload(workers, sink, build_grading_worker_request(request.jobId, "grade_attempt", input, provider),
                             worker::kGradingJobEvent, ErrorCode::no_grading_result);
}

std::expected<json::Value, Error> recheck_attempt_job(worker::WorkerState& workers, const db::ProviderConfig& provider,
                                                      const RecheckAttemptRequest& request, const json::Value& input,
                                                      worker::EventSink& sink) {
  return run_job_for_payload(workers, sink,
                             build_grading_worker_request(request.jobId, "recheck_attempt", input, provider),
                             worker::kGradingJobEvent, ErrorCode::no_recheck_result);
}

std::expected<db::AttemptDetail, Error> grade_attempt(db::DbState& database, worker::WorkerState& workers,
                                                      worker::EventSink& sink, const GradeAttemptRequest& request) {
  auto key = attempt_key(database, request.attemptId);
  if (!key) return std::unexpected(std::move(key.error()));
  // Held until the function returns, so the result is stored before the next request for this
  // attempt reads its input. It needs a name: an unnamed temporary would give up the turn at the
  // end of this line.
  const AttemptTurn turn(std::move(*key));
  auto input = prepare_remote_grade_attempt(database, request);
  if (!input) return std::unexpected(std::move(input.error()));
  // Comes before the provider lookup, so an attempt with no answered open question is completed
  // with an empty "openEnded" list even where no provider can be found.
  if (nothing_to_grade(*input))
    return complete_grading(database, request.attemptId, request.accountId,
                            json::Value{{"openEnded", json::Value::array()}});
  auto provider = local_provider_of(database, request.accountId);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto result = grade_attempt_job(workers, *provider, request, *input, sink);
  // A failed job returns before anything is stored, and the turn ends with it, so a later request
  // can try again.
  if (!result) return std::unexpected(std::move(result.error()));
  return complete_grading(database, request.attemptId, request.accountId, std::move(*result));
}

std::expected<db::AttemptDetail, Error> recheck_attempt(db::DbState& database, worker::WorkerState& workers,
                                                        worker::EventSink& sink, const RecheckAttemptRequest& request) {
  auto key = attempt_key(database, request.attemptId);
  if (!key) return std::unexpected(std::move(key.error()));
  // Same key as for grading, so a re-check waits for a grading run of its attempt and then builds
  // its input from what that run stored.
  const AttemptTurn turn(std::move(*key));
  auto input = prepare_remote_recheck_attempt(database, request);
  if (!input) return std::unexpected(std::move(input.error()));
  auto provider = local_provider_of(database, request.accountId);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto result = recheck_attempt_job(workers, *provider, request, *input, sink);
  if (!result) return std::unexpected(std::move(result.error()));
  // The question id comes from the request, not from the worker's answer, so the answer cannot
  // choose which question is updated.
  return complete_recheck(database, request.attemptId, request.accountId, request.questionId, std::move(*result));
}

std::expected<db::AttemptDetail, Error> generate_narrative(db::DbState& database, worker::WorkerState& workers,
                                                           worker::EventSink& sink,
                                                           const GenerateNarrativeRequest& request) {
  auto key = attempt_key(database, request.attemptId);
  if (!key) return std::unexpected(std::move(key.error()));
  const AttemptTurn turn(std::move(*key));
  auto input = prepare_remote_narrative(database, request);
  if (!input) return std::unexpected(std::move(input.error()));
  auto provider = local_provider_of(database, request.accountId);
  if (!provider) return std::unexpected(std::move(provider.error()));
  // Calls the runner directly instead of run_job_for_payload, so the two ways to end without a
  // narrative are told apart right here. The input is moved because it is not needed again.
  auto ended = worker::run_worker_job(
      workers, sink, build_grading_worker_request(request.jobId, "generate_narrative", std::move(*input), *provider),
      worker::kGradingJobEvent);
  // The run itself failed: the runner's text is kept under the worker error code.
  if (!ended) return std::unexpected(Error(ErrorCode::worker, std::move(ended.error().text)));
  // The run ended but brought no payload. This check is also what makes the dereference below
  // valid.
  if (!ended->payload) return std::unexpected(Error(ErrorCode::no_narrative_result));
  return complete_narrative(database, request.attemptId, request.accountId, std::move(*ended->payload));
}

// Hands out the object itself, not a copy, so a caller sees requests enter and leave while it
// holds the reference.
WaitingRequests& requests_waiting_for_attempt_jobs() { return waiting_requests; }

// Also the first step of grade_attempt, so local and remote grading work from the same input.
// Called on its own it takes no turn and does not wait for a running job.
std::expected<json::Value, Error> prepare_remote_grade_attempt(db::DbState& database,
                                                               const GradeAttemptRequest& request) {
  return stored(db::grading_worker_payload(database, request.attemptId, request.accountId, request.uiLanguage));
}

// The learner's note and the question id go into the input here, so the worker request needs no
// further fields for them.
std::expected<json::Value, Error> prepare_remote_recheck_attempt(db::DbState& database,
                                                                 const RecheckAttemptRequest& request) {
  return stored(db::recheck_worker_payload(database, request.attemptId, request.accountId, request.questionId,
                                           request.learnerNote, request.uiLanguage));
}

std::expected<json::Value, Error> prepare_remote_narrative(db::DbState& database,
                                                           const GenerateNarrativeRequest& request) {
  return stored(db::narrative_worker_payload(database, request.attemptId, request.accountId, request.uiLanguage));
}

// Stores a result without a turn, so it does not wait for a local job of the attempt.
std::expected<db::AttemptDetail, Error> complete_remote_grade_attempt(db::DbState& database,
                                                                      const CompleteRemoteGradeRequest& request) {
  return complete_grading(database, request.attemptId, request.accountId, request.result);
}

std::expected<db::AttemptDetail, Error> complete_remote_recheck_attempt(db::DbState& database,
                                                                        const CompleteRemoteRecheckRequest& request) {
  return complete_recheck(database, request.attemptId, request.accountId, request.questionId, request.result);
}

// Reads the grading request type, but its result is the narrative itself, not an object with a
// "narrative" field.
std::expected<db::AttemptDetail, Error> complete_remote_narrative(db::DbState& database,
                                                                  const CompleteRemoteGradeRequest& request) {
  return complete_narrative(database, request.attemptId, request.accountId, request.result);
}

}  // namespace nolvex::commands

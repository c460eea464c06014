// Taking an attempt: autosave, pause, resume, submit, discard and the adaptive block steps. Thin handlers
// around one storage operation each; the operations hold every check.
#include "commands/command_list.hpp"
#include "commands/handler_support.hpp"
#include "db/adaptive_state.hpp"
#include "db/attempt_lifecycle.hpp"

namespace nolvex::commands {
namespace {

// What the page sends with an autosave. Answers and flags must come with every call; the other
// four values may be left out and then reach the storage operation as empty optionals.
struct UpdateAttemptAnswersArgs {
  std::string attemptId;
  std::string accountId;
  // Held as parsed JSON with no shape checked here, so what counts as a valid answer is not
  // decided in this handler.
  json::Value answersJson;
  json::Value questionFlagsJson;
  // Empty means not sent, which the operation can tell from a sent 0; a plain integer would merge
  // the two.
  std::optional<std::int64_t> elapsedSeconds;
  std::optional<json::Value> timerStateJson;
  std::optional<json::Value> passageMarksJson;
  // Beyond the autosave's own arguments: the attempt's revision the page's work was made from, so that a
  // page holding an older state (one loaded before another page saved) is refused, not stored.
  std::optional<std::int64_t> revision;
  static const json::Record<UpdateAttemptAnswersArgs>& json_record();
};
// Each string is the key looked up in the call, so it has to match what the page sends. A field
// added to the struct but not listed here would keep its default value.
NOLVEX_JSON_RECORD(UpdateAttemptAnswersArgs,
      json::required("attemptId", &UpdateAttemptAnswersArgs::attemptId),
      json::required("accountId", &UpdateAttemptAnswersArgs::accountId),
      json::required("answersJson", &UpdateAttemptAnswersArgs::answersJson),
      json::required("questionFlagsJson", &UpdateAttemptAnswersArgs::questionFlagsJson),
      json::optional("elapsedSeconds", &UpdateAttemptAnswersArgs::elapsedSeconds),
      json::optional("timerStateJson", &UpdateAttemptAnswersArgs::timerStateJson),
      json::optional("passageMarksJson", &UpdateAttemptAnswersArgs::passageMarksJson),
      json::optional("revision", &UpdateAttemptAnswersArgs::revision))

// A pause must say how long the learner has been at it: null is refused like any value of the wrong type.
struct PauseAttemptArgs {
  std::string attemptId;
  std::string accountId;
  json::Value answersJson;
  json::Value questionFlagsJson;
  // The 0 only gives the member a defined value before reading. Since the key is required, a call
  // without it is refused instead of pausing at 0 seconds.
  std::int64_t elapsedSeconds = 0;
  std::optional<json::Value> timerStateJson;
  std::optional<json::Value> passageMarksJson;
  static const json::Record<PauseAttemptArgs>& json_record();
};
// The autosave's keys with two differences: elapsedSeconds is required and revision is not among
// them.
NOLVEX_JSON_RECORD(PauseAttemptArgs,
      json::required("attemptId", &PauseAttemptArgs::attemptId),
      json::required("accountId", &PauseAttemptArgs::accountId),
      json::required("answersJson", &PauseAttemptArgs::answersJson),
      json::required("questionFlagsJson", &PauseAttemptArgs::questionFlagsJson),
      json::required("elapsedSeconds", &PauseAttemptArgs::elapsedSeconds),
      json::optional("timerStateJson", &PauseAttemptArgs::timerStateJson),
      json::optional("passageMarksJson", &PauseAttemptArgs::passageMarksJson))

struct SubmitAttemptArgs {
  std::string attemptId;
  std::string accountId;
  json::Value answersJson;
  json::Value questionFlagsJson;
  // The grading, score and total arrive already worked out; the handler only passes them on, and
  // any check of them belongs to the storage operation.
  json::Value gradingJson;
  double score = 0;
  double totalPoints = 0;
  std::optional<std::int64_t> elapsedSeconds;
  std::optional<json::Value> passageMarksJson;
  static const json::Record<SubmitAttemptArgs>& json_record();
};
NOLVEX_JSON_RECORD(SubmitAttemptArgs,
      json::required("attemptId", &SubmitAttemptArgs::attemptId),
      json::required("accountId", &SubmitAttemptArgs::accountId),
      json::required("answersJson", &SubmitAttemptArgs::answersJson),
      json::required("questionFlagsJson", &SubmitAttemptArgs::questionFlagsJson),
      json::required("gradingJson", &SubmitAttemptArgs::gradingJson),
      json::required("score", &SubmitAttemptArgs::score),
      json::required("totalPoints", &SubmitAttemptArgs::totalPoints),
      json::optional("elapsedSeconds", &SubmitAttemptArgs::elapsedSeconds),
      json::optional("passageMarksJson", &SubmitAttemptArgs::passageMarksJson))

struct AttemptOfAccountArgs {
  std::string attemptId;
  std::string accountId;
  static const json::Record<AttemptOfAccountArgs>& json_record();
};
// Shared by resume, discard and the adaptive continue step, which take nothing but these two ids.
// A key made required here would be demanded of all three calls.
NOLVEX_JSON_RECORD(AttemptOfAccountArgs, json::required("attemptId", &AttemptOfAccountArgs::attemptId),
            json::required("accountId", &AttemptOfAccountArgs::accountId))

struct SubmitAdaptiveBlockArgs {
  // The whole argument sits under one key, as in {"payload": {...}}, and the storage layer's type
  // describes the fields inside it.
  db::SubmitAdaptiveBlockPayload payload;
  static const json::Record<SubmitAdaptiveBlockArgs>& json_record();
};
NOLVEX_JSON_RECORD(SubmitAdaptiveBlockArgs, json::required("payload", &SubmitAdaptiveBlockArgs::payload))

}  // namespace

Answer update_attempt_answers_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<UpdateAttemptAnswersArgs>());
  // The arguments go by position, and neighbours share a type: both ids are strings, answers and
  // flags are both JSON values, timer state and passage marks both optional ones. Swapping two of
  // them would still compile and hand over the wrong data.
  return answer(db::update_attempt_answers(*db, a.attemptId, a.accountId, a.answersJson, a.questionFlagsJson,
                                           a.elapsedSeconds, a.timerStateJson, a.passageMarksJson, a.revision));
}

Answer pause_attempt_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<PauseAttemptArgs>());
  return answer(db::pause_attempt(*db, a.attemptId, a.accountId, a.answersJson, a.questionFlagsJson,
                                  a.elapsedSeconds, a.timerStateJson, a.passageMarksJson));
}

Answer resume_attempt_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<AttemptOfAccountArgs>());
  return answer(db::resume_attempt(*db, a.attemptId, a.accountId));
}

Answer submit_attempt_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<SubmitAttemptArgs>());
  // Three JSON values and then two doubles stand side by side; the order must stay answers, flags,
  // grading, score, total, as a swap would still compile.
  return answer(db::submit_attempt(*db, a.attemptId, a.accountId, a.answersJson, a.questionFlagsJson,
                                   a.gradingJson, a.score, a.totalPoints, a.elapsedSeconds, a.passageMarksJson));
}

Answer discard_attempt_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<AttemptOfAccountArgs>());
  return answer(db::discard_attempt(*db, a.attemptId, a.accountId));
}

Answer submit_adaptive_block_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<SubmitAdaptiveBlockArgs>());
  // The payload is handed over whole, so a field added to its db type reaches the operation
  // without a change here.
  return answer(db::submit_adaptive_block(*db, a.payload));
}

Answer continue_adaptive_attempt_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<AttemptOfAccountArgs>());
  // Sends no answers or block number, so the operation has only the two ids and the database to
  // find out where the attempt stands.
  return answer(db::continue_adaptive_attempt(*db, a.attemptId, a.accountId));
}

}  // namespace nolvex::commands

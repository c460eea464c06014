// The storage side of grading open responses by the model. An attempt whose exam has open-response
// questions is submitted as "grading_pending"; its grading input is built here, and the model's result is
// checked here before it is merged into the attempt's grading document, which then counts the awarded
// points in the score and marks the attempt "graded". The jobs that call the model live elsewhere.
//
// The grading document (`grading_json`): `objective` as submission stored it (its `earnedPoints` and
// `possiblePoints` numbers required, never changed); `openEnded`, one entry {questionId, original, recheck?}
// per open-response question in exam order, an unanswered one holding the stub
// {questionId, score: 0, noAnswer: true}; and the optional `narrative`. Other keys stay as they are.
#pragma once

#include "db/attempt_records.hpp"
#include "db/evaluation_checks.hpp"
#include "db/state.hpp"
#include "json/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::db {

// The exam's open-response questions in exam order with the learner's answers: the answer under the
// question's id when it is a text, else "". None when the exam has no `questions` list. Fails with
// "invalid_grading_input" when the answers are not an object (whatever the questions), or when an
// open-response question lacks a non-blank id, prompt or model answer, or points above 0, or its rubric is
// not 2 to 4 criteria with non-blank names and points above 0 summing to its points (within
// kPointsTolerance). Reads nothing else.
Result<std::vector<StoredOpenQuestion>> stored_open_questions(const AttemptDetail& attempt);

// A question as the model receives it: id, prompt, points, rubric [{criterion, points}], modelAnswer and
// learnerAnswer, the answer exactly as stored.
json::Value open_question_payload(const StoredOpenQuestion& question);

// An attempt read in the one status a step works on, with its open-response questions collected as above;
// `other_status` for an attempt in any other status, the errors of reading it as they are.
struct AttemptWithOpenQuestions {
  AttemptDetail attempt;
  std::vector<StoredOpenQuestion> questions;
};
Result<AttemptWithOpenQuestions> attempt_with_open_questions_row(Connection& c, std::string_view attempt_id,
                                                                 std::string_view account_id, AttemptStatus status,
                                                                 ErrorCode other_status);

// The exam content's `contentLanguage` when it is a text (as it is, blank too), else "en".
std::string content_language_of(const json::Value& content);

// The objective's points, as a grading document carries them; none unless `objective` is an object with
// numeric `earnedPoints` and `possiblePoints`.
struct ObjectivePoints {
  double earned = 0;
  double possible = 0;
};
std::optional<ObjectivePoints> objective_points(const json::Value& grading);

// The grading input {uiLanguage, contentLanguage, questions}: only answered questions (a non-blank answer)
// are listed, possibly none. "attempt_not_grading_pending" for an attempt in another status;
// "invalid_grading_input" when the exam has no open-response question or one that cannot be graded; the
// errors of reading the attempt as they are. Writes nothing.
Result<json::Value> grading_worker_payload(DbState& db, std::string_view attempt_id, std::string_view account_id,
                                           std::string_view ui_language);

// Stores the model's grading result {openEnded: [evaluation per answered question, any order],
// narrative?} and answers the attempt as it now is. The first failure ends the call with nothing written:
// "attempt_not_grading_pending"; the collection's "invalid_grading_input"; "invalid_grading_result" for a
// wrong count, an evaluation naming no answered question or one already named, an evaluation breaking the
// rules, or a grading document without its objective points; "invalid_narrative_result" for a `narrative`
// key whose value breaks the rules (null too). Score = objective earned + the evaluations' scores; total =
// objective possible + the points of every open-response question. One UPDATE guarded by the status makes
// the change, so a second or late completion fails with "attempt_not_grading_pending".
Result<AttemptDetail> complete_grading_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id,
                                               json::Value result);

}  // namespace nolvex::db

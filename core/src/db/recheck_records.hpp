// What the model may add to a graded attempt afterwards: a re-check of one answered open-response question
// (once per question; the new evaluation sits beside the first as the entry's `recheck` and the score counts
// it from then on) and narrative feedback on all open responses (replaced by each new one). Each operation
// builds the model's input or stores its result; the jobs that call the model live elsewhere.
//
// An entry's effective evaluation is its `recheck` when the entry has that key, else its `original`.
#pragma once

#include "db/attempt_records.hpp"
#include "db/state.hpp"
#include "json/json.hpp"

#include <string_view>

namespace nolvex::db {

// The re-check input {uiLanguage, contentLanguage, question, originalEvaluation, learnerNote}, the note as
// given (empty too). "attempt_not_graded"; the collection's "invalid_grading_input";
// "invalid_recheck_input" when the id names no open-response question or the grading document has no entry
// with an `original` for it; "recheck_no_answer" for an unanswered question; "recheck_already_used" when the
// entry has a `recheck`. Writes nothing.
Result<json::Value> recheck_worker_payload(DbState& db, std::string_view attempt_id, std::string_view account_id,
                                           std::string_view question_id, std::string_view learner_note,
                                           std::string_view ui_language);

// Stores the re-check evaluation as the question's `recheck` and recounts the score over every entry's
// effective evaluation; the total stays. Repeats the input's checks under its own lock ("attempt_not_graded",
// "recheck_no_answer" for a blank answer, "recheck_already_used"), then "invalid_recheck_result" when the
// question or the result's `questionId` does not match, the grading document lacks its objective points or
// the entry, or a stored entry cannot be counted; "invalid_grading_result" for an evaluation breaking the
// rules. Nothing is written on failure; the write is one UPDATE guarded by the status.
Result<AttemptDetail> complete_recheck_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id,
                                               std::string_view question_id, json::Value result);

// The narrative input {uiLanguage, openEnded: the effective evaluations in stored order, stubs included}.
// "attempt_not_graded"; "invalid_narrative_input" when there is no grading document, no `openEnded` list,
// an empty one, or an entry without an evaluation object. Writes nothing.
Result<json::Value> narrative_worker_payload(DbState& db, std::string_view attempt_id, std::string_view account_id,
                                             std::string_view ui_language);

// Stores the narrative as the grading document's `narrative`, replacing any earlier one; score and total
// stay. The narrative is judged first, before the attempt is read ("invalid_narrative_result", also for an
// unknown attempt); then "attempt_not_graded", and "invalid_narrative_result" for a grading document that is
// missing or not an object.
Result<AttemptDetail> complete_narrative_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id,
                                                 json::Value result);

}  // namespace nolvex::db

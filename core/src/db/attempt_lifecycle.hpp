// An attempt from its start to its end: autosave, pause, resume, submit and discard. Every status change is
// one UPDATE whose WHERE names the status it expects, so a call that arrives too late (an autosave after a
// pause, a second submit) changes nothing and fails with "attempt_not_found":
//
//   in_progress --update_attempt_answers--> in_progress
//   in_progress --pause_attempt--> paused --resume_attempt--> in_progress (resuming one in progress is a no-op)
//   in_progress --submit_attempt--> grading_pending (an open-response question exists) or graded
//   in_progress, paused --discard_attempt--> gone, with its exam
//
// grading_pending and graded are never left here and cannot be discarded. Every change of the learner's work
// or of the status raises the attempt's revision by one (resuming one already in progress changes nothing).
// Every operation takes the lock
// for its whole run, checks the account id first ("account_id_required") and binds it untrimmed; the core
// computes no grade: score and total points are stored as the page sends them.
#pragma once

#include "db/state.hpp"
#include "json/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nolvex::db {

// Autosave. Checks "invalid_elapsed" (below 0), the flags, then the marks (none sent stores "{}"); then
// replaces answers, flags and marks, and elapsed seconds and timer state only when given. With a revision,
// the save is made from that state of the attempt: when the stored revision has moved on (another page, or
// this one before a reload, saved since), it is refused with "revision_conflict" and nothing changes.
// Without one it is stored whatever the revision. Either way the revision goes up by one.
Status update_attempt_answers(DbState& db, std::string_view attempt_id, std::string_view account_id,
                              const json::Value& answers, const json::Value& question_flags,
                              std::optional<std::int64_t> elapsed_seconds,
                              const std::optional<json::Value>& timer_state,
                              const std::optional<json::Value>& passage_marks,
                              std::optional<std::int64_t> revision = std::nullopt);

// As autosave, with the elapsed seconds required and set as given, and the status set to "paused".
Status pause_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id,
                     const json::Value& answers, const json::Value& question_flags, std::int64_t elapsed_seconds,
                     const std::optional<json::Value>& timer_state,
                     const std::optional<json::Value>& passage_marks);

Status resume_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id);

// Checks, in order: "invalid_grading" (no "objective" object), "invalid_elapsed", the exam content of the
// account's attempt whatever its status ("Query returned no rows" for none, the reader's message,
// "invalid_exam_content" for a "questions" that is not a list of objects), the flags and the marks; only
// then the status ("attempt_not_found" unless in progress). An exam with a question whose "type" is exactly
// "open_response" goes to "grading_pending", any other to "graded". The timer state is kept.
Status submit_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id,
                      const json::Value& answers, const json::Value& question_flags, const json::Value& grading,
                      double score, double total_points, std::optional<std::int64_t> elapsed_seconds,
                      const std::optional<json::Value>& passage_marks);

// Deletes an attempt in progress or paused and, in the same transaction, its exam once no attempt of the
// account refers to it: a saved exam that was started does not come back to the saved list. Claimed
// sittings stay.
Status discard_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id);

// The stored texts of the learner's work that every save writes: answers as compact text, the checked flags,
// and the checked marks (the empty object when none were sent). Flags are checked before marks.
struct LearnerWork {
  std::string answers;
  std::string question_flags;
  std::string passage_marks;
};
Result<LearnerWork> learner_work(const json::Value& answers, const json::Value& question_flags,
                                 const std::optional<json::Value>& passage_marks);

}  // namespace nolvex::db

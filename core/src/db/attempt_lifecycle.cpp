/*
 * Carries an attempt through its life: saving answers, pausing, resuming, submitting and
 * discarding. The calls run under the account, and the saving ones first turn the learner's work
 * into text through learner_work, then issue one UPDATE whose WHERE clause names the status the
 * attempt must have. A row count of zero is therefore how a wrong status shows up. The revision
 * column ties the calls together: a write that stores work raises it, so a save based on an older
 * copy can be detected.
 */
#include "db/attempt_lifecycle.hpp"

#include "db/question_flags.hpp"

#include <utility>

namespace nolvex::db {
namespace {

using json::Value;

// No value passes, because the statements then keep the stored time. Zero is accepted.
std::optional<Error> elapsed_refusal(std::optional<std::int64_t> elapsed_seconds) {
  if (elapsed_seconds && *elapsed_seconds < 0) return Error(ErrorCode::invalid_elapsed);
  return std::nullopt;
}

// An absent timer state becomes SQL NULL, which COALESCE in the statements reads as "keep the
// stored one". A JSON null held in the optional is different: it is written as text and replaces
// the stored state.
std::optional<std::string> timer_text(const std::optional<Value>& timer_state) {
  if (!timer_state) return std::nullopt;
  return json::write(*timer_state);
}

// One UPDATE that must find its row; none found is the attempt missing in the status the statement names.
Status changed_one(SqlResult<std::int64_t>&& changed) {
  if (!changed) return std::unexpected(sql_error(changed.error()));
  if (*changed == 0) return std::unexpected(Error(ErrorCode::attempt_not_found));
  return {};
}

// "graded" unless some question is of type "open_response", exactly; content without "questions" (or not an
// object) has none to grade by the model.
Result<const char*> status_after_submit(const Value& content) {
  if (!content.is_object()) return "graded";
  const auto questions = content.find("questions");
  if (questions == content.end()) return "graded";
  if (!questions->is_array()) return std::unexpected(Error(ErrorCode::invalid_exam_content));
  bool open = false;
  // The loop does not stop at the first open question, so the entries after it are still checked:
  // an open question followed by a bare number gives invalid_exam_content, not "grading_pending".
  for (const auto& q : *questions) {
    if (!q.is_object()) return std::unexpected(Error(ErrorCode::invalid_exam_content));
    const auto type = q.find("type");
    // A question whose type is missing or not a string counts as not open. The string test must
    // come before get_ref, which needs the value to hold a string.
    if (type != q.end() && type->is_string() && type->get_ref<const std::string&>() == "open_response") open = true;
  }
  return open ? "grading_pending" : "graded";
}

// Only the presence of an "objective" object is tested; an empty one is enough.
bool has_objective(const Value& grading) {
  if (!grading.is_object()) return false;
  const auto objective = grading.find("objective");
  return objective != grading.end() && objective->is_object();
}

}  // namespace

// Prepares the three texts that the saving calls store, for submit_adaptive_block as well. Answers
// are written without a check, while flags and then marks can be refused, so with both bad the
// caller sees the error for the flags.
Result<LearnerWork> learner_work(const Value& answers, const Value& question_flags,
                                 const std::optional<Value>& passage_marks) {
  LearnerWork work;
  work.answers = json::write(answers);
  auto flags = serialize_question_flags(question_flags);
  if (!flags) return std::unexpected(std::move(flags.error()));
  work.question_flags = std::move(*flags);
  // Missing marks are treated as an empty object, and the statements write the result without
  // COALESCE. Leaving the marks out therefore replaces the stored ones, unlike leaving out the
  // time or the timer state.
  auto marks = serialize_passage_marks(passage_marks ? *passage_marks : Value::object());
  if (!marks) return std::unexpected(std::move(marks.error()));
  work.passage_marks = std::move(*marks);
  return work;
}

Status update_attempt_answers(DbState& db, std::string_view attempt_id, std::string_view account_id,
                              const Value& answers, const Value& question_flags,
                              std::optional<std::int64_t> elapsed_seconds, const std::optional<Value>& timer_state,
                              const std::optional<Value>& passage_marks, std::optional<std::int64_t> revision) {
  return with_account(db, account_id, [&](Connection& c) -> Status {
    if (auto bad = elapsed_refusal(elapsed_seconds)) return std::unexpected(std::move(*bad));
    auto work = learner_work(answers, question_flags, passage_marks);
    if (!work) return std::unexpected(std::move(work.error()));
    std::optional<long long> elapsed;
    if (elapsed_seconds) elapsed = *elapsed_seconds;
    std::optional<long long> expected;
    if (revision) expected = *revision;
    // Without a revision the last condition is true and the save goes through whatever the stored
    // number is. With one it must match: at revision 4, a save carrying 4 succeeds and leaves 5,
    // and a second save still carrying 4 changes nothing.
    auto changed = c.execute(
        "UPDATE attempts SET answers_json = ?1, question_flags_json = ?2, "
        "elapsed_seconds = COALESCE(?3, elapsed_seconds), timer_state_json = COALESCE(?4, timer_state_json), "
        "passage_marks_json = ?5, revision = revision + 1 "
        "WHERE id = ?6 AND account_id = ?7 AND status = 'in_progress' AND (?8 IS NULL OR revision = ?8)",
        {work->answers, work->question_flags, elapsed, timer_text(timer_state), work->passage_marks, attempt_id,
         account_id, expected});
    // Settles a failed statement, a changed row, and a miss without a revision. The failure test
    // must come first, since the row count cannot be read from an error. Only a miss with a
    // revision goes on to the query below.
    if (!changed || *changed != 0 || !expected) return changed_one(std::move(changed));
    // Nothing changed under a revision: the attempt moved on, unless it is not open at all.
    auto open = c.query_value<std::int64_t>(
        "SELECT EXISTS(SELECT 1 FROM attempts WHERE id = ?1 AND account_id = ?2 AND status = 'in_progress')",
        {attempt_id, account_id});
    if (!open) return std::unexpected(sql_error(open.error()));
    // An attempt that is still in progress can only have missed on its revision, as the other
    // conditions are the same in both statements.
    return std::unexpected(Error(*open != 0 ? ErrorCode::revision_conflict : ErrorCode::attempt_not_found));
  });
}

Status pause_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id, const Value& answers,
                     const Value& question_flags, std::int64_t elapsed_seconds,
                     const std::optional<Value>& timer_state, const std::optional<Value>& passage_marks) {
  return with_account(db, account_id, [&](Connection& c) -> Status {
    if (auto bad = elapsed_refusal(elapsed_seconds)) return std::unexpected(std::move(*bad));
    auto work = learner_work(answers, question_flags, passage_marks);
    if (!work) return std::unexpected(std::move(work.error()));
    // The elapsed time is not optional here, so it is always written. Pausing an attempt that is
    // already paused matches no row and gives attempt_not_found.
    return changed_one(c.execute(
        "UPDATE attempts SET status = 'paused', answers_json = ?1, question_flags_json = ?2, elapsed_seconds = ?3, "
        "timer_state_json = COALESCE(?4, timer_state_json), passage_marks_json = ?5, revision = revision + 1 "
        "WHERE id = ?6 AND account_id = ?7 AND status = 'in_progress'",
        {work->answers, work->question_flags, static_cast<long long>(elapsed_seconds), timer_text(timer_state),
         work->passage_marks, attempt_id, account_id}));
  });
}

Status resume_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id) {
  return with_account(db, account_id, [&](Connection& c) -> Status {
    // The comparison yields 1 or 0, and SQL evaluates it on the old row, so setting the status in
    // the same statement does not disturb it. A paused attempt at revision 7 resumes at 8; one
    // already in progress stays at 7 and still succeeds, so its current revision remains usable.
    return changed_one(c.execute(
        "UPDATE attempts SET revision = revision + (status = 'paused'), status = 'in_progress' "
        "WHERE id = ?1 AND account_id = ?2 AND status IN ('paused', 'in_progress')",
        {attempt_id, account_id}));
  });
}

Status submit_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id, const Value& answers,
                      const Value& question_flags, const Value& grading, double score, double total_points,
                      std::optional<std::int64_t> elapsed_seconds, const std::optional<Value>& passage_marks) {
  return with_account(db, account_id, [&](Connection& c) -> Status {
    // The grading is checked before the time and before the exam is read, so its error wins when
    // several things are wrong.
    if (!has_objective(grading)) return std::unexpected(Error(ErrorCode::invalid_grading));
    if (auto bad = elapsed_refusal(elapsed_seconds)) return std::unexpected(std::move(*bad));
    // No status here: an attempt that exists but is no longer in progress is told apart only by the UPDATE.
    auto stored = c.query_value<std::string>(
        "SELECT e.content_json FROM attempts a JOIN exams e ON e.id = a.exam_id "
        "WHERE a.id = ?1 AND a.account_id = ?2 AND e.account_id = ?2",
        {attempt_id, account_id});
    if (!stored) return std::unexpected(sql_error(stored.error()));
    auto content = parse_json(*stored);
    if (!content) return std::unexpected(std::move(content.error()));
    // The next status comes from the stored exam and not from the caller: open questions leave the
    // attempt waiting for grading even though a score is stored now.
    auto next_status = status_after_submit(*content);
    if (!next_status) return std::unexpected(std::move(next_status.error()));
    auto work = learner_work(answers, question_flags, passage_marks);
    if (!work) return std::unexpected(std::move(work.error()));
    std::optional<long long> elapsed;
    if (elapsed_seconds) elapsed = *elapsed_seconds;
    // The status condition makes a submit work once: a second one finds the attempt out of
    // "in_progress" and changes nothing, and a paused attempt has to be resumed first. SQLite's
    // datetime('now') gives UTC. The timer state is left as it was.
    return changed_one(c.execute(
        "UPDATE attempts SET status = ?1, submitted_at = datetime('now'), answers_json = ?2, "
        "question_flags_json = ?3, grading_json = ?4, score = ?5, total_points = ?6, "
        "elapsed_seconds = COALESCE(?7, elapsed_seconds), passage_marks_json = ?8, revision = revision + 1 "
        "WHERE id = ?9 AND account_id = ?10 AND status = 'in_progress'",
        {*next_status, work->answers, work->question_flags, json::write(grading), score, total_points, elapsed,
         work->passage_marks, attempt_id, account_id}));
  });
}

Status discard_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id) {
  return with_account(db, account_id, [&](Connection& c) -> Status {
    // The lookup and both deletes share one transaction, so they act on the same view of the
    // attempt and its exam.
    return transact(c, [&](Connection& conn) -> Status {
      // The exam id has to be fetched first, because the row that holds it is deleted next. The
      // status test here also decides for the delete below, which does not repeat it; a submitted
      // attempt is not found and stays.
      auto exam_id = conn.query_optional(
          "SELECT exam_id FROM attempts WHERE id = ?1 AND account_id = ?2 AND status IN ('in_progress', 'paused')",
          {attempt_id, account_id}, [](const Row& r) { return r.get<std::string>(0); });
      if (!exam_id) return std::unexpected(sql_error(exam_id.error()));
      if (!*exam_id) return std::unexpected(Error(ErrorCode::attempt_not_found));
      auto deleted = conn.execute("DELETE FROM attempts WHERE id = ?1 AND account_id = ?2", {attempt_id, account_id});
      if (!deleted) return std::unexpected(sql_error(deleted.error()));
      // This must follow the attempt's own delete, or that row would still count and the exam
      // would always be kept. If another attempt of the account uses the exam, nothing is deleted
      // here, which is a normal result and so the row count is not looked at.
      auto exam_deleted = conn.execute(
          "DELETE FROM exams WHERE id = ?1 AND account_id = ?2 "
          "AND NOT EXISTS (SELECT 1 FROM attempts WHERE exam_id = ?1 AND account_id = ?2)",
          {**exam_id, account_id});
      if (!exam_deleted) return std::unexpected(sql_error(exam_deleted.error()));
      return {};
    });
  });
}

}  // namespace nolvex::db

/*
 * Builds the inputs for two jobs on a graded attempt, a re-check of one open response and a
 * narrative over all of them, and stores their results. Each job has two halves: one reads the
 * attempt and assembles a payload, the other checks the job's result, writes it into the grading
 * document and returns the attempt as read back. The halves share only the stored row, so the
 * second repeats the checks it depends on. A stored re-check then stands in for the original
 * evaluation, both in the score and in the narrative's payload.
 */
#include "db/recheck_records.hpp"

#include "db/evaluation_checks.hpp"
#include "db/grading_records.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <utility>

namespace nolvex::db {
namespace {

using json::Value;

using json::member;

bool is_text(const Value* v, std::string_view s) { return v && v->is_string() && v->get_ref<const std::string&>() == s; }

std::unexpected<Error> refused(ErrorCode code) { return std::unexpected(Error(code)); }

// The pointer leads into the caller's vector, so it is good only while that vector lives
// unchanged.
const StoredOpenQuestion* question_named(const std::vector<StoredOpenQuestion>& questions, std::string_view id) {
  const auto it = std::find_if(questions.begin(), questions.end(), [&](const auto& q) { return q.id == id; });
  return it == questions.end() ? nullptr : &*it;
}

// The first entry of the document's `openEnded` list whose `questionId` is the id; none when the document
// has no such list or no such entry.
Value* entry_for(std::optional<Value>& document, std::string_view question_id) {
  // The entry is returned by pointer into the document, not copied: complete_recheck_attempt adds
  // the re-check through it and then writes the same document back.
  if (!document || !document->is_object()) return nullptr;
  const auto list = document->find("openEnded");
  if (list == document->end() || !list->is_array()) return nullptr;
  for (Value& entry : *list)
    if (is_text(member(entry, "questionId"), question_id)) return &entry;
  return nullptr;
}

// The re-check when the entry has the key, whatever its value, else the original; none when it has neither.
const Value* effective_evaluation(const Value& entry) {
  if (const Value* recheck = member(entry, "recheck")) return recheck;
  return member(entry, "original");
}

Result<AttemptWithOpenQuestions> read_graded(Connection& c, std::string_view attempt_id, std::string_view account_id) {
  return attempt_with_open_questions_row(c, attempt_id, account_id, AttemptStatus::graded,
                                         ErrorCode::attempt_not_graded);
}

// The score of every entry's effective evaluation, in stored order.
Result<double> open_score(const Value& entries, const std::vector<StoredOpenQuestion>& questions) {
  double sum = 0;
  // The entries drive the sum, so a question without an entry adds nothing. One entry without a
  // known question or an evaluation fails the whole sum instead of being skipped.
  for (const Value& entry : entries) {
    const Value* id = member(entry, "questionId");
    const StoredOpenQuestion* q = id && id->is_string() ? question_named(questions, id->get_ref<const std::string&>()) : nullptr;
    const Value* evaluation = effective_evaluation(entry);
    if (!q || !evaluation) return refused(ErrorCode::invalid_recheck_result);
    auto score = persisted_evaluation_score(*q, *evaluation);
    if (!score) return std::unexpected(std::move(score.error()));
    sum += *score;
  }
  return sum;
}

Status update_graded(Connection& c, std::string_view sql, Params params) {
  auto changed = c.execute(sql, params);
  if (!changed) return std::unexpected(sql_error(changed.error()));
  // Both statements passed in match on id, account and graded status, so zero changed rows means
  // no such graded attempt was there to update.
  if (*changed == 0) return refused(ErrorCode::attempt_not_graded);
  return {};
}

}  // namespace

Result<json::Value> recheck_worker_payload(DbState& db, std::string_view attempt_id, std::string_view account_id,
                                           std::string_view question_id, std::string_view learner_note,
                                           std::string_view ui_language) {
  return read_db(db, [&](Connection& c) -> Result<json::Value> {
    auto graded = read_graded(c, attempt_id, account_id);
    if (!graded) return std::unexpected(std::move(graded.error()));
    const StoredOpenQuestion* question = question_named(graded->questions, question_id);
    if (!question) return refused(ErrorCode::invalid_recheck_input);
    const Value* entry = entry_for(graded->attempt.grading_json, question_id);
    if (!entry) return refused(ErrorCode::invalid_recheck_input);
    const Value* original = member(*entry, "original");
    // Comes before the test for an earlier re-check, so an entry with both conditions reports
    // recheck_no_answer. A noAnswer that is not a boolean counts as not set.
    if (original) {
      const Value* no_answer = member(*original, "noAnswer");
      if (no_answer && no_answer->is_boolean() && no_answer->get<bool>()) return refused(ErrorCode::recheck_no_answer);
    }
    if (member(*entry, "recheck")) return refused(ErrorCode::recheck_already_used);
    // Reached only when there is no re-check either; an entry with a re-check but no original has
    // already been refused as used.
    if (!original) return refused(ErrorCode::invalid_recheck_input);
    return Value{{"uiLanguage", std::string(ui_language)},
                 {"contentLanguage", content_language_of(graded->attempt.exam.content_json)},
                 {"question", open_question_payload(*question)},
                 {"originalEvaluation", *original},
                 {"learnerNote", std::string(learner_note)}};
  });
}

Result<AttemptDetail> complete_recheck_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id,
                                               std::string_view question_id, json::Value result) {
  return with_db(db, [&](Connection& c) -> Result<AttemptDetail> {
    auto graded = read_graded(c, attempt_id, account_id);
    if (!graded) return std::unexpected(std::move(graded.error()));
    const StoredOpenQuestion* question = question_named(graded->questions, question_id);
    if (!question) return refused(ErrorCode::invalid_recheck_result);
    // Goes by the stored answer itself, where the payload half goes by the original evaluation's
    // noAnswer mark.
    if (text::is_blank(question->learner_answer)) return refused(ErrorCode::recheck_no_answer);
    if (!is_text(member(result, "questionId"), question_id)) return refused(ErrorCode::invalid_recheck_result);
    if (auto valid = validated_evaluation_score(*question, result); !valid) return std::unexpected(std::move(valid.error()));

    std::optional<Value>& document = graded->attempt.grading_json;
    if (!document) return refused(ErrorCode::invalid_recheck_result);
    // The objective part is needed because the score column is rebuilt as a whole below, not
    // adjusted by a difference.
    const auto objective = objective_points(*document);
    if (!objective) return refused(ErrorCode::invalid_recheck_result);
    Value* entry = entry_for(document, question_id);
    if (!entry) return refused(ErrorCode::invalid_recheck_result);
    // Must come before the assignment, which would overwrite the first re-check. It is tested
    // again here because another re-check may have been stored since the payload was built.
    if (member(*entry, "recheck")) return refused(ErrorCode::recheck_already_used);
    (*entry)["recheck"] = std::move(result);

    // Scored only once the re-check is in the document, so that it counts in place of its
    // original. With originals of 2 and 3 and a re-check of 4 for the second, the sum is 2 + 4 =
    // 6; an objective part of 10 makes the stored score 16. The list is certain to exist, since
    // entry_for found the entry in it.
    auto score = open_score(document->at("openEnded"), graded->questions);
    if (!score) return std::unexpected(std::move(score.error()));
    double open_total = 0;
    // Runs over the questions, not the entries, so a question without an entry still counts
    // towards the possible total.
    for (const auto& q : graded->questions) open_total += q.points;

    // Document, score and total change in one statement, so the row cannot hold a new re-check
    // beside an old score.
    if (auto updated = update_graded(c,
                                     "UPDATE attempts SET grading_json = ?1, score = ?2, total_points = ?3 "
                                     "WHERE id = ?4 AND account_id = ?5 AND status = 'graded'",
                                     {json::write(*document), objective->earned + *score,
                                      objective->possible + open_total, attempt_id, account_id});
        !updated)
      return std::unexpected(std::move(updated.error()));
    return get_attempt_row(c, attempt_id, account_id);
  });
}

Result<json::Value> narrative_worker_payload(DbState& db, std::string_view attempt_id, std::string_view account_id,
                                             std::string_view ui_language) {
  return read_db(db, [&](Connection& c) -> Result<json::Value> {
    auto attempt = get_attempt_row(c, attempt_id, account_id);
    if (!attempt) return std::unexpected(std::move(attempt.error()));
    // Tested here because get_attempt_row, unlike read_graded, is not told which status is
    // required.
    if (attempt->status != AttemptStatus::graded) return refused(ErrorCode::attempt_not_graded);
    const Value* entries = attempt->grading_json ? member(*attempt->grading_json, "openEnded") : nullptr;
    // A missing list and an empty one are refused alike: without open responses there is nothing
    // to narrate.
    if (!entries || !entries->is_array() || entries->empty()) return refused(ErrorCode::invalid_narrative_input);
    Value evaluations = Value::array();
    for (const Value& entry : *entries) {
      const Value* evaluation = effective_evaluation(entry);
      // One unusable entry refuses the whole payload. A re-check that is null is refused here too,
      // as effective_evaluation does not fall back to the original.
      if (!evaluation || !evaluation->is_object()) return refused(ErrorCode::invalid_narrative_input);
      evaluations.push_back(*evaluation);
    }
    return Value{{"uiLanguage", std::string(ui_language)}, {"openEnded", std::move(evaluations)}};
  });
}

Result<AttemptDetail> complete_narrative_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id,
                                                 json::Value result) {
  // Judged before anything is read: a bad narrative is refused whatever the attempt.
  if (auto valid = validate_narrative(result); !valid) return std::unexpected(std::move(valid.error()));
  return with_db(db, [&](Connection& c) -> Result<AttemptDetail> {
    auto attempt = get_attempt_row(c, attempt_id, account_id);
    if (!attempt) return std::unexpected(std::move(attempt.error()));
    if (attempt->status != AttemptStatus::graded) return refused(ErrorCode::attempt_not_graded);
    std::optional<Value>& document = attempt->grading_json;
    // The narrative is added as a member, which needs an object. A narrative already stored is
    // replaced, unlike a re-check, which is accepted once.
    if (!document || !document->is_object()) return refused(ErrorCode::invalid_narrative_result);
    (*document)["narrative"] = std::move(result);
    // Score and total stay as they are, since a narrative changes no evaluation.
    if (auto updated = update_graded(c,
                                     "UPDATE attempts SET grading_json = ?1 WHERE id = ?2 AND account_id = ?3 "
                                     "AND status = 'graded'",
                                     {json::write(*document), attempt_id, account_id});
        !updated)
      return std::unexpected(std::move(updated.error()));
    return get_attempt_row(c, attempt_id, account_id);
  });
}

}  // namespace nolvex::db

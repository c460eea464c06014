/*
 * Collects an attempt's open-response questions from its stored exam and answers, turns the
 * answered ones into the model's grading input, and merges the model's evaluations back into the
 * grading document. Building the input and completing the grading both start from the same read of
 * a pending attempt and pick answered questions with the same test, so the list sent out and the
 * list expected back agree while the row is unchanged. Completion finishes its checks of the
 * evaluations and the document before it writes.
 */
#include "db/grading_records.hpp"

#include "text/text.hpp"

#include <cmath>
#include <utility>

namespace nolvex::db {
namespace {

using json::Value;

using json::member;

// A non-blank text, copied as it is.
bool take_text(const Value& object, std::string_view key, std::string& out) {
  const Value* v = member(object, key);
  if (!v || !v->is_string() || text::is_blank(v->get_ref<const std::string&>())) return false;
  out = v->get<std::string>();
  return true;
}

// Written as a negated comparison, so a NaN would be refused along with zero and negative numbers.
bool take_points(const Value& object, double& out) {
  const Value* v = member(object, "points");
  if (!v || !v->is_number() || !(v->get<double>() > 0)) return false;
  out = v->get<double>();
  return true;
}

// Needs q.points filled in already, because the criteria are summed against it: criteria of 2 and
// 3 fit a question worth 5. Criteria are appended to q as they are read, so after a false return q
// may hold part of a rubric and has to be dropped.
bool take_rubric(const Value& question, StoredOpenQuestion& q) {
  const Value* rubric = member(question, "rubric");
  if (!rubric || !rubric->is_array() || rubric->size() < 2 || rubric->size() > 4) return false;
  double sum = 0;
  for (const Value& c : *rubric) {
    StoredRubricCriterion criterion;
    if (!take_text(c, "criterion", criterion.criterion) || !take_points(c, criterion.points)) return false;
    sum += criterion.points;
    q.rubric.push_back(std::move(criterion));
  }
  // Fractions such as 0.1 and 0.2 do not add up exactly in binary, hence a tolerance instead of an
  // equality.
  return std::fabs(sum - q.points) <= kPointsTolerance;
}

// Building the input, matching the evaluations and merging them rely on this one test; if they
// judged answers differently, the counts and slots in the completion would no longer line up.
bool answered(const StoredOpenQuestion& q) { return !text::is_blank(q.learner_answer); }

Error refused(ErrorCode code) { return Error(code); }

Result<AttemptWithOpenQuestions> read_pending(Connection& c, std::string_view attempt_id, std::string_view account_id) {
  return attempt_with_open_questions_row(c, attempt_id, account_id, AttemptStatus::grading_pending,
                                         ErrorCode::attempt_not_grading_pending);
}

}  // namespace

Result<std::vector<StoredOpenQuestion>> stored_open_questions(const AttemptDetail& attempt) {
  std::vector<StoredOpenQuestion> out;
  const Value* questions = member(attempt.exam.content_json, "questions");
  if (!questions || !questions->is_array()) return out;
  // Checked after the question list, so an exam without one gives an empty result even when the
  // answers are malformed.
  if (!attempt.answers_json.is_object()) return std::unexpected(refused(ErrorCode::invalid_grading_input));
  for (const Value& question : *questions) {
    const Value* type = member(question, "type");
    // A question whose type is missing or not a text is passed over like any other kind; only a
    // declared open response can fail the collection.
    if (!type || !type->is_string() || type->get_ref<const std::string&>() != "open_response") continue;
    StoredOpenQuestion q;
    // take_points has to run before take_rubric, which compares its sum with q.points; the
    // short-circuit keeps that order.
    if (!take_text(question, "id", q.id) || !take_text(question, "prompt", q.prompt) || !take_points(question, q.points) ||
        !take_text(question, "modelAnswer", q.model_answer) || !take_rubric(question, q))
      return std::unexpected(refused(ErrorCode::invalid_grading_input));
    // A missing or non-text answer leaves learner_answer empty, which answered() then takes as
    // unanswered.
    if (const Value* answer = member(attempt.answers_json, q.id); answer && answer->is_string())
      q.learner_answer = answer->get<std::string>();
    out.push_back(std::move(q));
  }
  return out;
}

Result<AttemptWithOpenQuestions> attempt_with_open_questions_row(Connection& c, std::string_view attempt_id,
                                                                 std::string_view account_id, AttemptStatus status,
                                                                 ErrorCode other_status) {
  auto attempt = get_attempt_row(c, attempt_id, account_id);
  if (!attempt) return std::unexpected(std::move(attempt.error()));
  // Tested before the questions are collected, so an attempt in the wrong status reports its
  // status and not a fault in its exam.
  if (attempt->status != status) return std::unexpected(refused(other_status));
  auto questions = stored_open_questions(*attempt);
  if (!questions) return std::unexpected(std::move(questions.error()));
  return AttemptWithOpenQuestions{std::move(*attempt), std::move(*questions)};
}

json::Value open_question_payload(const StoredOpenQuestion& q) {
  Value rubric = Value::array();
  for (const auto& c : q.rubric) rubric.push_back({{"criterion", c.criterion}, {"points", c.points}});
  return {{"id", q.id},
          {"prompt", q.prompt},
          {"points", q.points},
          {"rubric", std::move(rubric)},
          {"modelAnswer", q.model_answer},
          {"learnerAnswer", q.learner_answer}};
}

std::string content_language_of(const json::Value& content) {
  const Value* language = member(content, "contentLanguage");
  return language && language->is_string() ? language->get<std::string>() : std::string("en");
}

std::optional<ObjectivePoints> objective_points(const json::Value& grading) {
  const Value* objective = member(grading, "objective");
  if (!objective || !objective->is_object()) return std::nullopt;
  const Value* earned = member(*objective, "earnedPoints");
  const Value* possible = member(*objective, "possiblePoints");
  if (!earned || !earned->is_number() || !possible || !possible->is_number()) return std::nullopt;
  return ObjectivePoints{earned->get<double>(), possible->get<double>()};
}

Result<json::Value> grading_worker_payload(DbState& db, std::string_view attempt_id, std::string_view account_id,
                                           std::string_view ui_language) {
  return read_db(db, [&](Connection& c) -> Result<json::Value> {
    auto pending = read_pending(c, attempt_id, account_id);
    if (!pending) return std::unexpected(std::move(pending.error()));
    if (pending->questions.empty()) return std::unexpected(refused(ErrorCode::invalid_grading_input));
    Value listed = Value::array();
    for (const auto& q : pending->questions)
      if (answered(q)) listed.push_back(open_question_payload(q));
    return Value{{"uiLanguage", std::string(ui_language)},
                 {"contentLanguage", content_language_of(pending->attempt.exam.content_json)},
                 {"questions", std::move(listed)}};
  });
}

Result<AttemptDetail> complete_grading_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id,
                                               json::Value result) {
  return with_db(db, [&](Connection& c) -> Result<AttemptDetail> {
    auto pending = read_pending(c, attempt_id, account_id);
    if (!pending) return std::unexpected(std::move(pending.error()));
    const auto& questions = pending->questions;

    // Pointers into pending->questions, which must not change while they are in use. A question's
    // position here is also its position in evaluation_of.
    std::vector<const StoredOpenQuestion*> to_grade;
    for (const auto& q : questions)
      if (answered(q)) to_grade.push_back(&q);
    const Value* evaluations = member(result, "openEnded");
    // With nothing answered, the result must still carry an openEnded list, and an empty one.
    if (!evaluations || !evaluations->is_array() || evaluations->size() != to_grade.size())
      return std::unexpected(refused(ErrorCode::invalid_grading_result));

    // Each answered question named once; with the count equal, every one of them is named.
    std::vector<const Value*> evaluation_of(to_grade.size(), nullptr);
    double open_score = 0;
    for (const Value& evaluation : *evaluations) {
      const Value* id = member(evaluation, "questionId");
      if (!id || !id->is_string()) return std::unexpected(refused(ErrorCode::invalid_grading_result));
      std::size_t k = 0;
      while (k < to_grade.size() && to_grade[k]->id != id->get_ref<const std::string&>()) ++k;
      // The search ending at the size means an unknown id; a slot already filled means the id came
      // up before.
      if (k == to_grade.size() || evaluation_of[k]) return std::unexpected(refused(ErrorCode::invalid_grading_result));
      // Points into result, which stays unchanged until the merge below copies the evaluation.
      evaluation_of[k] = &evaluation;
      auto score = validated_evaluation_score(*to_grade[k], evaluation);
      if (!score) return std::unexpected(std::move(score.error()));
      open_score += *score;
    }

    if (!pending->attempt.grading_json) return std::unexpected(refused(ErrorCode::invalid_grading_result));
    // Moved out, so the attempt's own grading_json is not to be read after this; the answer comes
    // from a fresh read of the row.
    Value document = std::move(*pending->attempt.grading_json);
    const auto objective = objective_points(document);
    if (!objective) return std::unexpected(refused(ErrorCode::invalid_grading_result));

    Value entries = Value::array();
    double open_total = 0;
    // evaluation_of skips unanswered questions, so this index moves on only at answered ones. With
    // questions A, B and C and no answer to B, A takes slot 0 and C slot 1.
    std::size_t next_graded = 0;
    for (const auto& q : questions) {
      // Unanswered questions count here too: 4 points on one question worth 5 and no answer to
      // another worth 5 add 4 to the score and 10 to the total.
      open_total += q.points;
      Value original;
      if (answered(q))
        original = *evaluation_of[next_graded++];
      else
        original = {{"questionId", q.id}, {"score", 0}, {"noAnswer", true}};
      entries.push_back({{"questionId", q.id}, {"original", std::move(original)}});
    }
    document["openEnded"] = std::move(entries);
    // When the result has no narrative, one already in the document stays.
    if (const Value* narrative = member(result, "narrative")) {
      if (auto valid = validate_narrative(*narrative); !valid) return std::unexpected(std::move(valid.error()));
      document["narrative"] = *narrative;
    }

    auto changed = c.execute(
        "UPDATE attempts SET status = 'graded', grading_json = ?1, score = ?2, total_points = ?3 "
        "WHERE id = ?4 AND account_id = ?5 AND status = 'grading_pending'",
        {json::write(document), objective->earned + open_score, objective->possible + open_total, attempt_id,
         account_id});
    if (!changed) return std::unexpected(sql_error(changed.error()));
    // No row changed means the attempt no longer matched the id, account and status it was read
    // with.
    if (*changed == 0) return std::unexpected(refused(ErrorCode::attempt_not_grading_pending));
    return get_attempt_row(c, attempt_id, account_id);
  });
}

}  // namespace nolvex::db

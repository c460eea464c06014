#include "db/evaluation_checks.hpp"

#include "text/text.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace nolvex::db {
namespace {

using json::Value;

const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_filled_text(const Value* v) {
  return v && v->is_string() && !text::is_blank(v->get_ref<const std::string&>());
}

const Value* number_at(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  return v && v->is_number() ? v : nullptr;
}

}  // namespace

Result<double> validated_evaluation_score(const StoredOpenQuestion& question, const json::Value& evaluation) {
  const auto refused = [] { return std::unexpected(Error(ErrorCode::invalid_grading_result)); };
  const Value* criteria = member(evaluation, "criteria");
  if (!criteria || !criteria->is_array() || criteria->size() != question.rubric.size()) return refused();

  std::vector<const std::string*> seen;
  seen.reserve(criteria->size());
  double sum = 0;
  for (const Value& given : *criteria) {
    const Value* name = member(given, "criterion");
    if (!name || !name->is_string()) return refused();
    const std::string& n = name->get_ref<const std::string&>();
    const auto rubric = std::find_if(question.rubric.begin(), question.rubric.end(),
                                     [&](const StoredRubricCriterion& c) { return c.criterion == n; });
    if (rubric == question.rubric.end()) return refused();
    const Value* points = number_at(given, "points");
    if (!points) return refused();
    const double awarded = points->get<double>();
    if (!(awarded >= 0) || awarded > rubric->points + kPointsTolerance) return refused();
    if (std::any_of(seen.begin(), seen.end(), [&](const std::string* s) { return *s == n; })) return refused();
    seen.push_back(&n);
    if (!is_filled_text(member(given, "comment"))) return refused();
    sum += awarded;
  }

  const Value* score = number_at(evaluation, "score");
  if (!score || !(std::fabs(score->get<double>() - sum) <= kPointsTolerance)) return refused();
  if (sum > question.points + kPointsTolerance) return refused();
  if (!is_filled_text(member(evaluation, "overallFeedback")) || !is_filled_text(member(evaluation, "improvementAdvice")))
    return refused();
  const Value* confidence = member(evaluation, "confidence");
  if (!confidence || !confidence->is_string()) return refused();
  const std::string& c = confidence->get_ref<const std::string&>();
  if (c != "high" && c != "med" && c != "low") return refused();
  // Within the tolerance above the question's points is full marks, never more.
  return std::min(sum, question.points);
}

Result<double> persisted_evaluation_score(const StoredOpenQuestion& question, const json::Value& evaluation) {
  const Value* no_answer = member(evaluation, "noAnswer");
  if (!no_answer || !no_answer->is_boolean() || !no_answer->get<bool>())
    return validated_evaluation_score(question, evaluation);
  const Value* score = number_at(evaluation, "score");
  if (!text::is_blank(question.learner_answer) || !score || score->get<double>() != 0)
    return std::unexpected(Error(ErrorCode::invalid_recheck_result));
  return 0.0;
}

Status validate_narrative(const json::Value& narrative) {
  for (const char* key : {"strengths", "weaknesses", "mistakePatterns", "recommendedReview"})
    if (!is_filled_text(member(narrative, key))) return std::unexpected(Error(ErrorCode::invalid_narrative_result));
  return {};
}

}  // namespace nolvex::db

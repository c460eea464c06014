/*
 * Judges a model's evaluation or narrative against fixed rules and returns the accepted result or
 * the first broken rule in words. For a stored evaluation, check_stored_evaluation settles a
 * no-answer stub itself and passes the rest to check_evaluation, which recomputes the total from
 * the criteria instead of relying on the given `score`. Several refusals quote the question's own
 * rubric names and points, so the text says what would be accepted. Nothing is kept between calls.
 */
#include "grading/evaluation_checks.hpp"

#include "text/text.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace nolvex::grading {
namespace {

using json::Value;

using json::member;

// A missing member arrives as null and fails like a non-text or blank one, so callers can pass a
// lookup result straight in.
bool is_filled_text(const Value* v) {
  return v && v->is_string() && !text::is_blank(v->get_ref<const std::string&>());
}

const Value* number_at(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  return v && v->is_number() ? v : nullptr;
}

// Writing the name as JSON escapes quotes and line breaks inside it, so its exact extent stays
// visible in the message.
std::string in_quotes(std::string_view text) { return json::write(Value(std::string(text))); }

// Uses the JSON writer's float form, so 2 points read as `2.0`.
std::string points_text(double points) { return json::write(Value(points)); }

std::unexpected<Error> refused(std::string reason) {
  return std::unexpected(Error(ErrorCode::evaluation_refused, std::move(reason)));
}

std::string rubric_names(const StoredOpenQuestion& question) {
  std::string names;
  for (const auto& c : question.rubric) names += (names.empty() ? "" : ", ") + in_quotes(c.criterion);
  return names;
}

}  // namespace

std::expected<double, Error> check_evaluation(const StoredOpenQuestion& question,
                                                        const json::Value& evaluation) {
  const Value* criteria = member(evaluation, "criteria");
  if (!criteria || !criteria->is_array() || criteria->size() != question.rubric.size())
    return refused("`criteria` must list exactly " + std::to_string(question.rubric.size()) +
                   " entries, one for each rubric criterion: " + rubric_names(question));

  // Holds pointers into the evaluation, which does not change during the loop, so they stay valid
  // without copying the names.
  std::vector<const std::string*> seen;
  seen.reserve(criteria->size());
  double sum = 0;
  for (const Value& given : *criteria) {
    const Value* name = member(given, "criterion");
    if (!name || !name->is_string()) return refused("every entry of `criteria` needs its `criterion` name as a text");
    const std::string& n = name->get_ref<const std::string&>();
    const auto rubric = std::find_if(question.rubric.begin(), question.rubric.end(),
                                     [&](const StoredRubricCriterion& c) { return c.criterion == n; });
    // The match is exact: a different case or an extra space makes the name unknown.
    if (rubric == question.rubric.end())
      return refused("criterion " + in_quotes(n) + " is not in the rubric; the criteria are, exactly as written: " +
                     rubric_names(question));
    const Value* points = number_at(given, "points");
    if (!points) return refused("criterion " + in_quotes(n) + " needs its awarded `points` as a number");
    const double awarded = points->get<double>();
    // The negated comparison also refuses NaN, which `awarded < 0` would let through. On a 2-point
    // criterion 2.0000005 passes and 2.00001 does not.
    if (!(awarded >= 0) || awarded > rubric->points + kPointsTolerance)
      return refused("criterion " + in_quotes(n) + " awards " + points_text(awarded) +
                     " points; it must award from 0 to " + points_text(rubric->points));
    // The list has the rubric's length and holds only its names, so with distinct rubric names,
    // ruling out repeats proves that no criterion was left out.
    if (std::any_of(seen.begin(), seen.end(), [&](const std::string* s) { return *s == n; }))
      return refused("criterion " + in_quotes(n) + " is listed twice; list each rubric criterion once");
    seen.push_back(&n);
    if (!is_filled_text(member(given, "comment"))) return refused("criterion " + in_quotes(n) + " needs a `comment`");
    sum += awarded;
  }

  const Value* score = number_at(evaluation, "score");
  if (!score || !(std::fabs(score->get<double>() - sum) <= kPointsTolerance))
    return refused("`score` must be the sum of the criteria points, " + points_text(sum));
  // Each criterion may pass its own maximum by the tolerance, so four of them could add up to an
  // excess of 0.000004; the total therefore has its own limit.
  if (sum > question.points + kPointsTolerance)
    return refused("the criteria award " + points_text(sum) + " points; the question is worth " +
                   points_text(question.points));
  for (const char* key : {"overallFeedback", "improvementAdvice"})
    if (!is_filled_text(member(evaluation, key)))
      return refused("`" + std::string(key) + "` must be a text that is not blank");
  const Value* confidence = member(evaluation, "confidence");
  const std::string* c = confidence && confidence->is_string() ? &confidence->get_ref<const std::string&>() : nullptr;
  if (!c || (*c != "high" && *c != "med" && *c != "low"))
    return refused("`confidence` must be \"high\", \"med\" or \"low\"");
  // Within the tolerance above the question's points is full marks, never more.
  return std::min(sum, question.points);
}

std::expected<double, Error> check_stored_evaluation(const StoredOpenQuestion& question,
                                                        const json::Value& evaluation) {
  // Only a boolean true selects the stub path; a text such as "true" leads to the full check.
  const Value* no_answer = member(evaluation, "noAnswer");
  if (!no_answer || !no_answer->is_boolean() || !no_answer->get<bool>())
    return check_evaluation(question, evaluation);
  if (!text::is_blank(question.learner_answer))
    return std::unexpected(Error(ErrorCode::stub_refused, "a no-answer stub for a question that was answered"));
  // Compared exactly, without kPointsTolerance: 0 and 0.0 pass, 0.0000001 does not.
  const Value* score = number_at(evaluation, "score");
  if (!score || score->get<double>() != 0)
    return std::unexpected(Error(ErrorCode::stub_refused, "a no-answer stub must score 0"));
  return 0.0;
}

// A value that is not an object has none of the keys, so it is refused at `strengths`.
std::expected<void, Error> check_narrative(const json::Value& narrative) {
  for (const char* key : {"strengths", "weaknesses", "mistakePatterns", "recommendedReview"})
    if (!is_filled_text(member(narrative, key)))
      return std::unexpected(
          Error(ErrorCode::narrative_refused, "`" + std::string(key) + "` must be a text that is not blank"));
  return {};
}

}  // namespace nolvex::grading

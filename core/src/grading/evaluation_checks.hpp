// The rules a model's evaluation of one open response, and its narrative on a whole attempt, must meet
// before a grading document keeps them. Pure functions: no database, no lock, nothing kept. The record
// keeper applies them before it stores a result, and the worker program applies the same ones to the
// model's answer before it hands the answer on.
#pragma once

#include "grading/error.hpp"
#include "json/json.hpp"

#include <expected>
#include <string>
#include <vector>

namespace nolvex::grading {

// How far apart two point values may be and still count as equal: sums of fractional points carry
// floating-point error (0.1 + 0.2 awarded on a 0.3-point question is full marks).
inline constexpr double kPointsTolerance = 1e-6;

struct StoredRubricCriterion {
  std::string criterion;  // not blank, as written
  double points = 0;      // the most that can be awarded, above 0
};

// One open-response question ready for grading, with the learner's answer ("" when there is none).
struct StoredOpenQuestion {
  std::string id;
  std::string prompt;
  std::vector<StoredRubricCriterion> rubric;  // 2 to 4, in exam order, summing to points
  std::string model_answer;
  std::string learner_answer;
  double points = 0;
};

// The score of a full evaluation of the question: the sum of its criteria points, at most the question's
// points. Refused (evaluation_refused) unless it grades each rubric criterion once by its exact name with
// 0 <= points <= the criterion's, a non-blank comment, a `score` equal to that sum, points in all not above
// the question's, non-blank `overallFeedback` and `improvementAdvice`, and a `confidence` of "high", "med"
// or "low". Point comparisons allow kPointsTolerance; `questionId` and `noAnswer` are not looked at.
std::expected<double, Error> check_evaluation(const StoredOpenQuestion& question,
                                                        const json::Value& evaluation);

// An evaluation as a grading document holds it: a no-answer stub (`noAnswer` true) scores 0 when the
// learner answer is blank and its `score` is the number 0, and is refused (stub_refused) otherwise;
// anything else is judged as a full evaluation.
std::expected<double, Error> check_stored_evaluation(const StoredOpenQuestion& question,
                                                        const json::Value& evaluation);

// Refused (narrative_refused) unless the narrative is an object whose `strengths`, `weaknesses`,
// `mistakePatterns` and `recommendedReview` are non-blank texts.
std::expected<void, Error> check_narrative(const json::Value& narrative);

}  // namespace nolvex::grading

// The rules a model's evaluation of one open response, and its narrative on a whole attempt, must meet
// before the grading document keeps them. Pure functions: no database, no lock, nothing kept.
#pragma once

#include "db/error.hpp"
#include "json/json.hpp"

#include <string>
#include <vector>

namespace nolvex::db {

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
// points. "invalid_grading_result" unless it grades each rubric criterion once by its exact name with
// 0 <= points <= the criterion's, a non-blank comment, a `score` equal to that sum, points in all not above
// the question's, non-blank `overallFeedback` and `improvementAdvice`, and a `confidence` of "high", "med"
// or "low". Point comparisons allow kPointsTolerance; `questionId` and `noAnswer` are not looked at.
Result<double> validated_evaluation_score(const StoredOpenQuestion& question, const json::Value& evaluation);

// An evaluation as the grading document holds it: a no-answer stub (`noAnswer` true) scores 0 when the
// learner answer is blank and its `score` is the number 0, and is "invalid_recheck_result" otherwise;
// anything else is judged as a full evaluation.
Result<double> persisted_evaluation_score(const StoredOpenQuestion& question, const json::Value& evaluation);

// "invalid_narrative_result" unless the narrative is an object whose `strengths`, `weaknesses`,
// `mistakePatterns` and `recommendedReview` are non-blank texts.
Status validate_narrative(const json::Value& narrative);

}  // namespace nolvex::db

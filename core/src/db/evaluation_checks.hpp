// The grading rules (grading/evaluation_checks.hpp) as the record keeper answers them: with the storage
// layer's codes and their fixed texts. The rules themselves live once, below this layer, where the worker
// program applies them too.
#pragma once

#include "db/error.hpp"
#include "grading/evaluation_checks.hpp"
#include "json/json.hpp"

namespace nolvex::db {

using grading::kPointsTolerance;
using grading::StoredOpenQuestion;
using grading::StoredRubricCriterion;

// "invalid_grading_result" for an evaluation that breaks a rule.
Result<double> validated_evaluation_score(const StoredOpenQuestion& question, const json::Value& evaluation);

// "invalid_recheck_result" for a no-answer stub that does not hold, "invalid_grading_result" for a full
// evaluation that breaks a rule.
Result<double> persisted_evaluation_score(const StoredOpenQuestion& question, const json::Value& evaluation);

// "invalid_narrative_result".
Status validate_narrative(const json::Value& narrative);

}  // namespace nolvex::db

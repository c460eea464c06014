// The one error of the grading rules: which rule family refused a model's evaluation or narrative, and the
// rule it broke in words a model can act on. The record keeper turns the code into its own fixed text; the
// worker quotes the reason when it asks the model to correct its answer. The rules are pure functions
// holding no lock, so no code stands for a poisoned one.
#pragma once

#include "base/layer_error.hpp"

#include <string_view>

namespace nolvex::grading {

enum class ErrorCode {
  evaluation_refused,  // a full evaluation breaks a rule
  stub_refused,        // a no-answer stub for a question that has an answer, or whose score is not 0
  narrative_refused,   // a narrative without its four non-blank texts
};

// Every code's text is its reason, composed where the rule is checked.
std::string_view fixed_text(ErrorCode code);

using Error = LayerError<ErrorCode>;

}  // namespace nolvex::grading

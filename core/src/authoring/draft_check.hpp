// The check between a model's exam draft and the learner: a draft is accepted only when it reads as a
// GeneratedExamDraftShape and meets every content rule. The first broken rule is the one reported; the draft
// is never repaired. A pure function of the value: no clock, state or settings.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "authoring/error.hpp"
#include "json/json.hpp"

namespace nolvex::authoring {

// Nothing when the draft passes; else "generated draft failed validation: " and the reason.
std::expected<void, Error> validate_generated_exam_draft(const json::Value& draft);

// The gaps of a text: maximal runs of three or more '_' (the messages call them blanks).
std::size_t generated_blank_count(std::string_view text);

// The form in which two prompts or two choices are compared: words joined by single spaces, every trailing
// '.', '!' and '?' removed, then Unicode lower case.
std::string normalized_generated_text(std::string_view text);

// Points are sums of model-written numbers, so they match within this tolerance.
inline constexpr double kPointsTolerance = 1e-6;

}  // namespace nolvex::authoring

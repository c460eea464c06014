// Whether an exam can be kept for later and taken entirely on the device: complete, fixed (not adaptive) and
// gradable without the model.
#pragma once

#include "db/error.hpp"
#include "json/json.hpp"

#include <optional>

namespace nolvex::db {

// Nothing when the exam is ready; otherwise the first issue, checked in this order: "invalid_exam" (not an
// object, or a validation list that is missing or not empty), "adaptive_exam" (an adaptive plan that is
// not null), "invalid_exam" (the question and section counts do not agree), then question by question
// "invalid_exam" for a malformed question, or "ai_grading_required" at the first open-response question,
// whatever follows it. Keys no rule names are never looked at.
//
// Counts and indexes are integers written without fraction or exponent from 0 up (3.0 is not one); points
// any number above 0; ids are compared exactly, untrimmed; a blank text is empty after trimming Unicode
// white space.
std::optional<Error> offline_ready_issue(const json::Value& exam);

}  // namespace nolvex::db

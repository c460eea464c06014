// The smallest generation the suites drive: a skeleton of one multiple-choice section with one question,
// and the model's section with and without a broken rule.
#pragma once

#include "support.hpp"

namespace nolvex::worker_program::testing {

inline json::Value one_section_skeleton() {
  return parse(R"({"id":"e1","templateId":"t","templateName":"T","timing":"5 minutes","durationMinutes":5,
    "questionCount":1,"totalPoints":1,"difficultyLabel":"Difficulty target 25/100","topic":"Colours",
    "structureSource":"T","contentSource":"Colours","contentLanguage":"en",
    "sections":[{"title":"Colours","type":"multiple_choice","itemCount":1,"pointsPerQuestion":1,
                 "focus":"Colours · Colours","pointsLabel":"1 pt"}]})");
}

// Two choices the same once case and punctuation go.
inline const json::Value kDuplicated = parse(
    R"({"questions":[{"prompt":"Which colour is the sky?","choices":["Blue","blue.","Red","Green"],"correctChoiceIndex":0}]})");
inline const json::Value kFixed = parse(
    R"({"questions":[{"prompt":"Which colour is the sky?","choices":["Blue","Black","Red","Green"],"correctChoiceIndex":0}]})");
inline constexpr const char* kDuplicatedRule =
    "generated draft failed validation: multiple-choice choices are duplicated or contain blanks";

}  // namespace nolvex::worker_program::testing

// The rules a template definition must keep before it is stored as the learner's own template.
#pragma once

#include "db/error.hpp"
#include "json/json.hpp"

namespace nolvex::db {

// Nothing when the definition passes; otherwise "invalid_template: {code}" for the first rule it breaks,
// the rules taken in a fixed order (section lists, languages, optional keys, timing texts, difficulty,
// each section in turn, totals, durations, grade scale). Keys no rule names are never looked at.
//
// Numbers: an integer is a JSON number written without fraction or exponent that fits 64 signed bits
// (5.0 is not one); points may be any number. Texts are compared exactly, case included; a blank text is
// empty after trimming Unicode white space.
Status validate_template_definition(const json::Value& definition);

}  // namespace nolvex::db

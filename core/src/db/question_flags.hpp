// The learner's question flags and passage marks, checked before any write of an attempt stores them. Both
// are kept as they came, unknown members included, in compact text with the members of every object in
// ascending byte order.
#pragma once

#include "db/error.hpp"
#include "json/json.hpp"

#include <string>

namespace nolvex::db {

// An object from question id to flag; each flag an object whose "note" is a text of at most 160 UTF-16
// units (a character outside the Basic Multilingual Plane counts 2). Any number of flags, any further
// members. Otherwise "invalid_question_flags".
Result<std::string> serialize_question_flags(const json::Value& flags);

// An object of at most 500 marks, each stored under its own "id", with a non-blank "passageId", a "kind" of
// exactly "selection" or "line", a "paragraph" from 1, and offsets with 0 <= "startOffset" < "endOffset".
// Otherwise "invalid_passage_marks".
Result<std::string> serialize_passage_marks(const json::Value& marks);

}  // namespace nolvex::db

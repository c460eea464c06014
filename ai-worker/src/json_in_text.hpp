// The JSON value inside a model's answer, for servers that answer structured requests with prose, code
// fences, the model's reasoning or example values around the value.
#pragma once

#include "json/json.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nolvex::worker_program {

// Whether a value found in the text is the answer asked for.
using AnswerFits = std::function<bool(const json::Value&)>;

// The text without the model's reasoning: closed <think> (or <thinking>) blocks, and everything up to a
// closing tag whose opening one never came (some servers strip the opening tag).
std::string without_reasoning(std::string_view text);

// The whole text (its reasoning dropped) when it is one JSON value. Otherwise the objects and arrays in it
// that read as JSON, inside ``` fences or not, are candidates, and the answer is chosen among those that
// `fits`, else among those that `fits_loosely`, else it is the first candidate.
//
// The choice, when several candidates qualify: a value not introduced as an example (the prose just before
// it, on its line or the line before a fence, says "example", "e.g.", "for instance" or the Hebrew words)
// beats one that is; then the longer value; then the later one. So an example written before the answer and
// one written after it both lose to the answer, and a model's corrected second value beats its first.
//
// The search is bounded by work in proportion to the text's length, never by how many brackets come before
// the answer. The error is the JSON reader's message for the text.
std::expected<json::Value, std::string> json_in_text(std::string_view text, const AnswerFits& fits = {},
                                                     const AnswerFits& fits_loosely = {});

// The value of a model's reasoning (a reasoning field, or <think> blocks) that `fits`, chosen as above;
// nothing when none does.
std::optional<json::Value> fitting_json_in(std::string_view text, const AnswerFits& fits);

}  // namespace nolvex::worker_program

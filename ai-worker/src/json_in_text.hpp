// The JSON value inside a model's answer, for servers that answer structured requests with prose, code
// fences, the model's reasoning or example values around the value.
#pragma once

#include "json/json.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace nolvex::worker_program {

// Whether a value found in the text is the answer asked for.
using AnswerFits = std::function<bool(const json::Value&)>;

// The text without the model's reasoning: closed <think> (or <thinking>) blocks, and everything up to a
// closing tag whose opening one never came (some servers strip the opening tag).
std::string without_reasoning(std::string_view text);

// The whole text (its reasoning dropped) when it is one JSON value. Otherwise the objects and arrays in it
// that read as JSON, inside ``` fences or not, are candidates: the last one that `fits` is the answer, else
// the last one that `fits_loosely`, else the first one. The error is the JSON reader's message for the text.
std::expected<json::Value, std::string> json_in_text(std::string_view text, const AnswerFits& fits = {},
                                                     const AnswerFits& fits_loosely = {});

}  // namespace nolvex::worker_program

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

// A model's text with its thinking set apart from what it gave as its answer.
struct SplitText {
  std::string answer;    // the text outside the thinking (of a channel format: the last final channel)
  std::string thinking;  // the thinking, in the order it came
  // Set when the text ends while the model is still thinking (a block never closed, or analysis channels
  // with no final one): what was left open. The answer is then empty: the model gave none.
  std::optional<std::string> unfinished;
};

// Splits off the thinking, in every form models mark it in their text:
// - tag pairs: <think>, <thinking>, <thought>, <reasoning>, <seed:think> (ASCII case ignored), [THINK] ...
//   [/THINK], the Kimi pair with U+25C1/U+25B7 around "think" and "/think", and <|START_THINKING|> ...
//   <|END_THINKING|> (whose answer stands between <|START_RESPONSE|> and <|END_RESPONSE|>, markers dropped);
// - a closing tag with no opening one before it: what precedes it is thinking whose opening tag the server
//   or the chat template took away;
// - channels (<|channel|>analysis<|message|>... <|end|> <|start|>assistant<|channel|>final<|message|>...),
//   which reach the content when the server does not split them: only the last final channel is answer.
SplitText split_thinking(std::string_view text);

// The answer part of a text (see split_thinking).
std::string without_reasoning(std::string_view text);

// The whole answer text (its thinking dropped) when it is one JSON value. Otherwise the objects and arrays
// in it that read as JSON, inside ``` fences or not, are candidates, and the answer is chosen among those
// that `fits`, else among those that `fits_loosely`, else it is the first candidate.
//
// The choice, when several candidates qualify: a value not introduced as an example (the prose just before
// it, on its line or the line before a fence, says "example", "e.g.", "for instance" or the Hebrew words)
// beats one that is; among the rest the last one wins. A model writes its answer after whatever it drafts,
// tries or corrects ("First attempt: {...} Corrected answer: {...}"), so the last value is the one it
// stands by, while how long a value is says nothing of whether it is the answer: a longer draft is still a
// draft. An example follows an answer as often as it precedes it, hence the example rule comes first.
//
// The search is bounded by work in proportion to the text's length, never by how many brackets come before
// the answer. The error is the JSON reader's message for the text.
std::expected<json::Value, std::string> json_in_text(std::string_view text, const AnswerFits& fits = {},
                                                     const AnswerFits& fits_loosely = {});

// The value that `fits` and ends the text: nothing after it but white space (or the fence it stands in).
// This is how a model's thinking holds its answer when a server's reasoning parser took the answer in too;
// a value followed by more thinking is a draft, and gives nothing.
std::optional<json::Value> json_ending(std::string_view text, const AnswerFits& fits);

}  // namespace nolvex::worker_program

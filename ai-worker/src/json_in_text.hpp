// The JSON value inside a model's answer, for servers that answer structured requests with prose, code
// fences or both around the value.
#pragma once

#include "json/json.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace nolvex::worker_program {

// The whole text when it is one JSON value; else the first object or array in it that reads as JSON
// (inside a ``` fence first). The error is the JSON reader's message for the whole text.
std::expected<json::Value, std::string> json_in_text(std::string_view text);

}  // namespace nolvex::worker_program

#include "worker_program/json_in_text.hpp"

#include "text/text.hpp"

#include <optional>

namespace nolvex::worker_program {

namespace {

// Candidates are tried in order; a pathological text must not cost more than this many readings.
constexpr int kMaxCandidates = 64;

// The end (one past) of the bracketed value starting at `start`, strings skipped; npos when it never closes.
std::size_t balanced_end(std::string_view s, std::size_t start) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = start; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

std::optional<json::Value> first_value_in(std::string_view s, int& budget) {
  for (std::size_t i = s.find_first_of("{["); i != std::string_view::npos && budget > 0;
       i = s.find_first_of("{[", i + 1)) {
    const std::size_t end = balanced_end(s, i);
    if (end == std::string_view::npos) continue;
    --budget;
    if (auto v = json::parse_json(s.substr(i, end - i))) return std::move(*v);
  }
  return std::nullopt;
}

// The body of the first ``` fence (its info string, such as "json", dropped), or nothing.
std::optional<std::string_view> fenced(std::string_view s) {
  const std::size_t open = s.find("```");
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t body = s.find('\n', open);
  if (body == std::string_view::npos) return std::nullopt;
  const std::size_t close = s.find("```", body + 1);
  if (close == std::string_view::npos) return s.substr(body + 1);
  return s.substr(body + 1, close - body - 1);
}

}  // namespace

std::expected<json::Value, std::string> json_in_text(std::string_view text) {
  auto whole = json::parse_json(text::trim(text));
  if (whole) return std::move(*whole);
  int budget = kMaxCandidates;
  if (auto fence = fenced(text)) {
    if (auto v = json::parse_json(text::trim(*fence))) return std::move(*v);
    if (auto v = first_value_in(*fence, budget)) return std::move(*v);
  }
  if (auto v = first_value_in(text, budget)) return std::move(*v);
  return std::unexpected(std::move(whole.error()));
}

}  // namespace nolvex::worker_program

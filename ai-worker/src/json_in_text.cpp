#include "worker_program/json_in_text.hpp"

#include "text/text.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace nolvex::worker_program {

namespace {

// A pathological text must not cost more than this many readings, or scans for a closing bracket.
constexpr int kMaxReadings = 64;
constexpr int kMaxScans = 512;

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

struct Candidate {
  std::size_t at;
  json::Value value;
};

struct Budget {
  int readings = kMaxReadings;
  int scans = kMaxScans;
};

// The outermost objects and arrays of `s` that read as JSON; a bracket that does not start one is looked
// into for values inside it.
void values_in(std::string_view s, std::size_t offset, Budget& budget, std::vector<Candidate>& out) {
  std::size_t i = s.find_first_of("{[");
  while (i != std::string_view::npos && budget.readings > 0 && budget.scans > 0) {
    --budget.scans;
    const std::size_t end = balanced_end(s, i);
    if (end != std::string_view::npos) {
      --budget.readings;
      if (auto v = json::parse_json(s.substr(i, end - i))) {
        out.push_back(Candidate{offset + i, std::move(*v)});
        i = s.find_first_of("{[", end);
        continue;
      }
    }
    i = s.find_first_of("{[", i + 1);
  }
}

// The bodies of the ``` fences (their info strings, such as "json", dropped) that are one JSON value.
void fenced_values(std::string_view s, Budget& budget, std::vector<Candidate>& out) {
  std::size_t open = s.find("```");
  while (open != std::string_view::npos && budget.readings > 0) {
    const std::size_t body = s.find('\n', open);
    if (body == std::string_view::npos) return;
    const std::size_t close = s.find("```", body + 1);
    const std::string_view inside =
        s.substr(body + 1, close == std::string_view::npos ? std::string_view::npos : close - body - 1);
    --budget.readings;
    if (auto v = json::parse_json(text::trim(inside))) out.push_back(Candidate{open, std::move(*v)});
    if (close == std::string_view::npos) return;
    open = s.find("```", close + 3);
  }
}

std::optional<json::Value> chosen(std::string_view text, const AnswerFits& fits, const AnswerFits& fits_loosely) {
  Budget budget;
  std::vector<Candidate> found;
  fenced_values(text, budget, found);
  values_in(text, 0, budget, found);
  if (found.empty()) return std::nullopt;
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.at < b.at; });
  for (const AnswerFits* test : {&fits, &fits_loosely})
    if (*test)
      for (auto it = found.rbegin(); it != found.rend(); ++it)
        if ((*test)(it->value)) return std::move(it->value);
  return std::move(found.front().value);
}

// The position of the first `tag` at or after `from`, ASCII letter case ignored.
std::size_t find_tag(std::string_view s, std::string_view tag, std::size_t from = 0) {
  for (std::size_t i = s.find('<', from); i != std::string_view::npos; i = s.find('<', i + 1)) {
    if (s.size() - i < tag.size()) return std::string_view::npos;
    bool same = true;
    for (std::size_t k = 0; same && k < tag.size(); ++k) {
      char c = s[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == tag[k];
    }
    if (same) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string without_reasoning(std::string_view text) {
  std::string out;
  std::string_view rest = text;
  // A closing tag before any opening one: what precedes it is reasoning whose opening tag was stripped.
  for (std::string_view tag : {"think", "thinking"}) {
    const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
    const std::size_t first_close = find_tag(rest, close);
    if (first_close != std::string_view::npos && find_tag(rest.substr(0, first_close), open) == std::string_view::npos)
      rest.remove_prefix(first_close + close.size());
  }
  for (;;) {
    std::size_t open_at = std::string_view::npos;
    std::string close;
    for (std::string_view tag : {"think", "thinking"}) {
      const std::size_t at = find_tag(rest, "<" + std::string(tag) + ">");
      if (at < open_at) {
        open_at = at;
        close = "</" + std::string(tag) + ">";
      }
    }
    if (open_at == std::string_view::npos) break;
    const std::size_t close_at = find_tag(rest, close, open_at);
    // An unclosed block is kept: the answer may be in it, and reading it is all that is left.
    if (close_at == std::string_view::npos) break;
    out += rest.substr(0, open_at);
    rest.remove_prefix(close_at + close.size());
  }
  out += rest;
  return out;
}

std::expected<json::Value, std::string> json_in_text(std::string_view text, const AnswerFits& fits,
                                                     const AnswerFits& fits_loosely) {
  const std::string answer = without_reasoning(text);
  auto whole = json::parse_json(text::trim(answer));
  if (whole) return std::move(*whole);
  if (auto v = chosen(answer, fits, fits_loosely)) return std::move(*v);
  // Everything readable was inside the reasoning: better that than nothing.
  if (answer.size() != text.size())
    if (auto v = chosen(text, fits, fits_loosely)) return std::move(*v);
  return std::unexpected(std::move(whole.error()));
}

}  // namespace nolvex::worker_program

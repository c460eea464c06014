#include "worker_program/json_in_text.hpp"

#include "text/text.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace nolvex::worker_program {

namespace {

// Work allowed per byte of the text (bytes scanned for a closing bracket, bytes read as JSON, candidates
// weighed), and a floor for short texts: linear in the text whatever its brackets, yet plenty for any
// number of well-formed bracket groups before the answer.
constexpr std::size_t kWorkPerByte = 32;
constexpr std::size_t kWorkFloor = std::size_t{1} << 20;
constexpr std::size_t kWorkPerCandidate = 64;
// How far back the words that introduce a value are looked for.
constexpr std::size_t kIntroBytes = 240;

// The end (one past) of the bracketed value starting at `start`, strings skipped; npos when it never closes
// or the work runs out first.
std::size_t balanced_end(std::string_view s, std::size_t start, std::size_t& work) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = start; i < s.size(); ++i) {
    if (work == 0) return std::string_view::npos;
    --work;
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

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Whether the prose right before a value presents it as an example: its last line, or the line before the
// opening of the fence the value stands in.
bool introduced_as_example(std::string_view before) {
  auto trim_end = [&] {
    while (!before.empty() && (before.back() == ' ' || before.back() == '\t' || before.back() == '\n' ||
                               before.back() == '\r'))
      before.remove_suffix(1);
  };
  trim_end();
  const auto last_line = [&] {
    const std::size_t nl = before.find_last_of('\n');
    return nl == std::string_view::npos ? before : before.substr(nl + 1);
  };
  if (text::trim(last_line()).starts_with("```")) {
    before.remove_suffix(last_line().size());
    trim_end();
  }
  const std::string line = lower_ascii(last_line());
  for (std::string_view word : {"example", "e.g.", "for instance", "\u05dc\u05d3\u05d5\u05d2\u05de",
                                "\u05dc\u05de\u05e9\u05dc"})
    if (line.find(word) != std::string::npos) return true;
  return false;
}

struct Pick {
  bool example;
  std::size_t length;
  std::size_t at;
  json::Value value;
};

// The rule written beside json_in_text: not an example, then longer, then later.
bool better(const Pick& a, const Pick& b) {
  if (a.example != b.example) return !a.example;
  if (a.length != b.length) return a.length > b.length;
  return a.at > b.at;
}

// The objects and arrays of a text that read as JSON, outermost first (a bracket that starts none is looked
// into), each weighed as it is found: only the best of each test and the first value are kept.
class Search {
 public:
  Search(std::string_view text, std::vector<const AnswerFits*> tests)
      : text_(text), tests_(std::move(tests)), best_(tests_.size()),
        work_(kWorkFloor + kWorkPerByte * text.size()) {}

  void run() {
    std::size_t previous_end = 0;
    std::size_t i = text_.find_first_of("{[");
    while (i != std::string_view::npos && work_ > 0) {
      const std::size_t end = balanced_end(text_, i, work_);
      if (end != std::string_view::npos && spend(end - i + kWorkPerCandidate)) {
        if (auto v = json::parse_json(text_.substr(i, end - i))) {
          const std::size_t from = std::max(previous_end, i > kIntroBytes ? i - kIntroBytes : 0);
          weigh(Pick{introduced_as_example(text_.substr(from, i - from)), end - i, i, std::move(*v)});
          previous_end = end;
          i = text_.find_first_of("{[", end);
          continue;
        }
      }
      i = text_.find_first_of("{[", i + 1);
    }
  }

  // The best value of the first test that any value passed.
  std::optional<json::Value> best() {
    for (auto& pick : best_)
      if (pick) return std::move(pick->value);
    return std::nullopt;
  }
  std::optional<json::Value> first() { return std::move(first_); }

 private:
  bool spend(std::size_t amount) {
    if (amount > work_) {
      work_ = 0;
      return false;
    }
    work_ -= amount;
    return true;
  }

  void weigh(Pick pick) {
    if (!first_) first_ = pick.value;
    for (std::size_t t = 0; t < tests_.size(); ++t) {
      if (!*tests_[t] || !(*tests_[t])(pick.value)) continue;
      if (!best_[t] || better(pick, *best_[t])) best_[t] = std::move(pick);
      return;
    }
  }

  std::string_view text_;
  std::vector<const AnswerFits*> tests_;
  std::vector<std::optional<Pick>> best_;
  std::optional<json::Value> first_;
  std::size_t work_;
};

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
  Search search(answer, {&fits, &fits_loosely});
  search.run();
  if (auto v = search.best()) return std::move(*v);
  if (auto v = search.first()) return std::move(*v);
  return std::unexpected(std::move(whole.error()));
}

std::optional<json::Value> fitting_json_in(std::string_view text, const AnswerFits& fits) {
  if (auto whole = json::parse_json(text::trim(text)); whole && fits(*whole)) return std::move(*whole);
  Search search(text, {&fits});
  search.run();
  return search.best();
}

}  // namespace nolvex::worker_program

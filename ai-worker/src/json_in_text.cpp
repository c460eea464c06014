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
  std::size_t at;
  std::size_t end;  // one past the value's last byte
  json::Value value;
};

// The rule written beside json_in_text: not an example, then the later value. Length plays no part.
bool better(const Pick& a, const Pick& b) {
  if (a.example != b.example) return !a.example;
  return a.at > b.at;
}

// The objects and arrays of a text that read as JSON, outermost first (a bracket that starts none is looked
// into), each weighed as it is found: only the best of each test and the first value are kept.
class Search {
 public:
  // `ending_at`: only a value that ends there is weighed.
  Search(std::string_view text, std::vector<const AnswerFits*> tests,
         std::size_t ending_at = std::string_view::npos)
      : text_(text), tests_(std::move(tests)), best_(tests_.size()), ending_at_(ending_at),
        work_(kWorkFloor + kWorkPerByte * text.size()) {}

  void run() {
    std::size_t previous_end = 0;
    std::size_t i = text_.find_first_of("{[");
    while (i != std::string_view::npos && work_ > 0) {
      const std::size_t end = balanced_end(text_, i, work_);
      if (end != std::string_view::npos && spend(end - i + kWorkPerCandidate)) {
        if (auto v = json::parse_json(text_.substr(i, end - i))) {
          const std::size_t from = std::max(previous_end, i > kIntroBytes ? i - kIntroBytes : 0);
          weigh(Pick{introduced_as_example(text_.substr(from, i - from)), i, end, std::move(*v)});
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
    if (ending_at_ != std::string_view::npos && pick.end != ending_at_) return;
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
  std::size_t ending_at_;
  std::size_t work_;
};

// The pairs that mark a model's thinking in its text, as the chat templates of open-weight reasoning
// models write them; ASCII letters are matched in either case (the lists hold them in lower case).
struct TagPair {
  std::string_view open, close;
};
constexpr TagPair kThinkingTags[] = {
    {"<think>", "</think>"},
    {"<thinking>", "</thinking>"},
    {"<thought>", "</thought>"},
    {"<reasoning>", "</reasoning>"},
    {"<seed:think>", "</seed:think>"},
    {"[think]", "[/think]"},
    {"\u25c1think\u25b7", "\u25c1/think\u25b7"},
    {"<|start_thinking|>", "<|end_thinking|>"},
};
// Markers around the answer of a model that also marks its thinking; they are no part of the answer.
constexpr std::string_view kAnswerMarkers[] = {"<|start_response|>", "<|end_response|>"};

constexpr std::string_view kChannel = "<|channel|>";
constexpr std::string_view kMessage = "<|message|>";
// What ends a channel's message: its end, the end of the reply, a tool call, or the next message's start.
constexpr std::string_view kMessageEnds[] = {"<|end|>", "<|return|>", "<|call|>", "<|start|>", "<|channel|>"};

// The next place of one needle at or after a position that only ever grows: each needle's search goes
// through the text once, however many tags the text holds.
class NextOf {
 public:
  NextOf(std::string_view hay, std::string_view needle) : hay_(hay), needle_(needle) {}
  std::size_t at_or_after(std::size_t from) {
    if (!searched_ || (found_ != std::string_view::npos && found_ < from)) {
      found_ = hay_.find(needle_, from);
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view hay_, needle_;
  std::size_t found_ = std::string_view::npos;
  bool searched_ = false;
};

std::string without_markers(std::string_view text, std::string_view lower) {
  std::string out;
  std::vector<NextOf> markers;
  for (std::string_view m : kAnswerMarkers) markers.emplace_back(lower, m);
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = std::string_view::npos, size = 0;
    for (std::size_t k = 0; k < markers.size(); ++k)
      if (const std::size_t f = markers[k].at_or_after(pos); f < at) at = f, size = kAnswerMarkers[k].size();
    if (at == std::string_view::npos) break;
    out += text.substr(pos, at - pos);
    pos = at + size;
  }
  out += text.substr(pos);
  return out;
}

// The channel format: every message is thinking except the last of the final channel.
SplitText split_channels(std::string_view text, std::string_view lower) {
  SplitText out;
  std::optional<std::string_view> final_body;
  const auto add_thinking = [&](std::string_view t) {
    if (text::is_blank(t)) return;
    if (!out.thinking.empty()) out.thinking += '\n';
    out.thinking += t;
  };
  std::size_t at = lower.find(kChannel);
  // Before the first channel stand only markers such as <|start|>assistant, or thinking whose channel
  // header the server took away: no answer either way.
  add_thinking(text.substr(0, at));
  std::vector<NextOf> ends;
  for (std::string_view m : kMessageEnds) ends.emplace_back(lower, m);
  NextOf next_message(lower, kMessage);
  while (at != std::string_view::npos) {
    const std::size_t header = at + kChannel.size();
    const std::size_t message = next_message.at_or_after(header);
    const std::string_view head = lower.substr(header, message == std::string_view::npos ? std::string_view::npos
                                                                                           : message - header);
    const std::string_view name = head.substr(0, std::min(head.find_first_of(" \t\r\n<"), head.size()));
    if (message == std::string_view::npos) break;  // a header the model never finished: no message follows
    const std::size_t body = message + kMessage.size();
    std::size_t end = lower.size();
    for (NextOf& m : ends) end = std::min(end, m.at_or_after(body));
    const std::string_view content = text.substr(body, end - body);
    if (name == "final") {
      if (final_body) add_thinking(*final_body);  // an earlier final message is a draft of the last one
      final_body = content;
    } else {
      add_thinking(content);
    }
    at = lower.find(kChannel, end);
  }
  if (!final_body) {
    out.unfinished = "channel messages with no final channel";
    return out;
  }
  out.answer = std::string(*final_body);
  return out;
}

}  // namespace

SplitText split_thinking(std::string_view text) {
  const std::string lower = lower_ascii(text);
  if (lower.find(kChannel) != std::string::npos) return split_channels(text, lower);
  SplitText out;
  const auto add_thinking = [&](std::string_view t) {
    if (text::is_blank(t)) return;
    if (!out.thinking.empty()) out.thinking += '\n';
    out.thinking += t;
  };
  std::string answer;
  std::vector<NextOf> opens, closes;
  for (const TagPair& p : kThinkingTags) {
    opens.emplace_back(lower, p.open);
    closes.emplace_back(lower, p.close);
  }
  std::size_t pos = 0;
  for (;;) {
    // The first tag of any pair, opening or closing.
    std::size_t at = std::string::npos;
    const TagPair* pair = nullptr;
    bool opening = false;
    for (std::size_t k = 0; k < std::size(kThinkingTags); ++k) {
      if (const std::size_t f = opens[k].at_or_after(pos); f < at) at = f, pair = &kThinkingTags[k], opening = true;
      if (const std::size_t f = closes[k].at_or_after(pos); f < at) at = f, pair = &kThinkingTags[k], opening = false;
    }
    if (!pair) break;
    if (!opening) {
      // A closing tag with no opening one: all before it was thinking.
      add_thinking(answer);
      add_thinking(text.substr(pos, at - pos));
      answer.clear();
      pos = at + pair->close.size();
      continue;
    }
    answer += text.substr(pos, at - pos);
    const std::size_t inside = at + pair->open.size();
    const std::size_t close = closes[static_cast<std::size_t>(pair - kThinkingTags)].at_or_after(inside);
    if (close == std::string::npos) {
      add_thinking(answer);
      add_thinking(text.substr(inside));
      out.unfinished = "a " + std::string(text.substr(at, pair->open.size())) + " block that was never closed";
      return out;
    }
    add_thinking(text.substr(inside, close - inside));
    pos = close + pair->close.size();
  }
  answer += text.substr(pos);
  out.answer = without_markers(answer, lower_ascii(answer));
  return out;
}

std::string without_reasoning(std::string_view text) { return split_thinking(text).answer; }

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

std::optional<json::Value> json_ending(std::string_view text, const AnswerFits& fits) {
  const auto trim_end = [](std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
      s.remove_suffix(1);
    return s;
  };
  std::string_view s = trim_end(text);
  if (s.ends_with("```")) s = trim_end(s.substr(0, s.size() - 3));
  if (s.empty() || (s.back() != '}' && s.back() != ']')) return std::nullopt;
  Search search(s, {&fits}, s.size());
  search.run();
  return search.best();
}

}  // namespace nolvex::worker_program

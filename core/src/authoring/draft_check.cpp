/*
 * Reads a parsed draft into its typed view and takes it through the rules in a fixed order: each
 * question alone, the ids, each section with its questions, then the point total. Each rule
 * function returns the reason it fails or nothing, and first_broken_rule passes on the first
 * reason it gets, so the order of the calls decides which text is reported. The groups of
 * questions are pointers into the typed view, which lives until the last rule has run. Prompts and
 * choices are compared only in the form normalized_generated_text gives them.
 */
#include "authoring/draft_check.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "authoring/draft_shape.hpp"
#include "text/text.hpp"

namespace nolvex::authoring {
namespace {

// The reason a rule fails, or none.
using Broken = std::optional<std::string>;

// Several tests in passage_rules answer with this one text, so it does not tell which of them
// failed.
constexpr std::string_view kNotGrouped = "reading questions are not grouped by their passage";

// Decodes the code point at i and moves past it; a malformed sequence counts as one byte of U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // Where char is signed, bytes from 0x80 up would be negative and miss every range below, hence
  // the cast.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t length = 0;
  char32_t c = 0, least = 0;
  // 0x80 to 0xC1 cannot start a valid sequence, so those bytes leave length at 0. `least` is the
  // smallest code point that needs the chosen length.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, c = b0 & 0x1F, least = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, c = b0 & 0x0F, least = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, c = b0 & 0x07, least = 0x10000;
  }
  // The length is held against the end of the text here, before the loop reads the following
  // bytes.
  if (length == 0 || i + length > s.size()) {
    ++i;
    return U'\uFFFD';
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      // Only the first byte is passed over, so a valid character right after a broken sequence is
      // still decoded by the next call.
      ++i;
      return U'\uFFFD';
    }
    // Each following byte adds six bits: E2 80 83 goes 0x2, 0x80, 0x2003, an em space.
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses overlong forms, values past the last code point and surrogates. E0 80 A0 would decode
  // to 0x20, below its least 0x800, and so does not pass for a space.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return U'\uFFFD';
  }
  i += length;
  return c;
}

// Calls f with each word of s: the pieces between runs of Unicode white space.
template <class F>
void for_each_word(std::string_view s, F&& f) {
  // While `start` is npos the scan is between words; otherwise it is the offset where the current
  // word began.
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    // Decoding moves i past the character, so its offset is kept to end the word in front of it.
    // In " ab c" the space at 3 ends the word that began at 1, giving "ab"; "c" has no space after
    // it and is passed on after the loop.
    const std::size_t at = i;
    const bool space = text::is_white_space(next_code_point(s, i));
    if (space && start != std::string_view::npos) {
      f(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) f(s.substr(start));
}

std::size_t word_count(std::string_view s) {
  std::size_t n = 0;
  for_each_word(s, [&](std::string_view) { ++n; });
  return n;
}

// Binary fractions seldom add up exactly: 0.1 + 0.2 gives 0.30000000000000004, which still matches
// 0.3. Two equal infinities do not match, because their difference is NaN.
bool points_match(double a, double b) { return std::fabs(a - b) <= kPointsTolerance; }  // NaN never matches

// A number of the draft as the messages show it: shortest round-trip digits, no exponent, no ".0".
std::string plain_number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[400];  // the longest fixed form of a double, 5e-324, has 326 characters
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// The index comes from the draft, so it is tested for a negative value before the cast to
// unsigned. A question whose index names no section counts as not true/false and therefore needs
// four choices.
bool is_true_false_question(const GeneratedExamDraftShape& d, const DraftQuestionShape& q) {
  return q.sectionIndex >= 0 && static_cast<std::uint64_t>(q.sectionIndex) < d.sections.size() &&
         d.sections[static_cast<std::size_t>(q.sectionIndex)].type == "true_false";
}

// Grading data of the other kinds is refused first, whatever it holds: a list that is present but
// empty counts as present. Likewise an empty rubric is reported as invalid, not as missing.
Broken open_response_rules(const DraftQuestionShape& q) {
  if (q.choices || q.correctChoiceIndex || q.acceptedAnswers)
    return "an open-response question has an objective or short-answer key";
  if (!q.rubric) return "an open-response question has no rubric";
  const auto& rubric = *q.rubric;
  bool valid = rubric.size() >= 2 && rubric.size() <= 4;
  // A NaN fails the comparison with 0, so it makes the rubric invalid before the sum is taken.
  for (const auto& c : rubric) valid = valid && !text::is_blank(c.criterion) && c.points > 0;
  if (!valid) return "an open-response rubric is invalid";
  double sum = 0;
  for (const auto& c : rubric) sum += c.points;
  if (!points_match(sum, q.points)) return "open-response rubric points do not match question points";
  if (!q.modelAnswer || text::is_blank(*q.modelAnswer)) return "an open-response question has no model answer";
  return std::nullopt;
}

Broken short_answer_rules(const DraftQuestionShape& q) {
  if (q.choices || q.correctChoiceIndex || q.rubric || q.modelAnswer)
    return "a short-answer question has an objective or open-response key";
  if (!q.acceptedAnswers) return "a short-answer question has no accepted answers";
  const auto& answers = *q.acceptedAnswers;
  // Two to six answers, none of them blank; a list that is present but empty ends here and not at
  // the test for a missing one.
  bool valid = answers.size() >= 2 && answers.size() <= 6;
  for (const auto& a : answers) valid = valid && !text::is_blank(a);
  if (!valid) return "a short-answer question's accepted answers are invalid";
  return std::nullopt;
}

// A true/false section's questions are multiple choice with two choices; every other question has four.
Broken multiple_choice_rules(const GeneratedExamDraftShape& d, const DraftQuestionShape& q) {
  if (!q.choices) return "a multiple-choice question has no choices";
  if (!q.correctChoiceIndex) return "a multiple-choice question has no correct choice";
  const bool true_false = is_true_false_question(d, q);
  const std::size_t wanted = true_false ? 2 : 4;
  const auto& choices = *q.choices;
  if (choices.size() != wanted)
    return true_false ? "a question does not have 2 choices" : "a question does not have 4 choices";
  // Choices are compared in normalized form, so "Paris" and "paris." are duplicates although their
  // bytes differ.
  std::set<std::string> seen;
  for (const auto& c : choices)
    if (generated_blank_count(c) > 0 || !seen.insert(normalized_generated_text(c)).second)
      return "multiple-choice choices are duplicated or contain blanks";
  const std::int64_t index = *q.correctChoiceIndex;
  // The index counts from 0: 0 to 3 with four choices, 0 or 1 in a true/false section.
  if (index < 0 || index >= static_cast<std::int64_t>(wanted)) return "a question has an out-of-range correct choice";
  if (q.rubric || q.modelAnswer || q.acceptedAnswers)
    return "a multiple-choice question has open-response or short-answer grading data";
  return std::nullopt;
}

Broken question_rules(const GeneratedExamDraftShape& d, const DraftQuestionShape& q) {
  // There is no default case, so a type added to the enum meets no rule until it is given a case
  // here.
  switch (q.type) {
    case DraftQuestionType::open_response:
      return open_response_rules(q);
    case DraftQuestionType::short_answer:
      return short_answer_rules(q);
    case DraftQuestionType::multiple_choice:
      return multiple_choice_rules(d, q);
  }
  return std::nullopt;
}

// An attempt is graded by question id, so two questions of one draft never share one.
Broken unique_question_ids(const GeneratedExamDraftShape& d) {
  // The set holds views of the ids inside the draft, which outlives it. Ids are compared byte for
  // byte, so "q1" and "Q1" are different.
  std::set<std::string_view> ids;
  for (const auto& q : d.questions)
    if (!ids.insert(q.id).second) return "question ids are duplicated";
  return std::nullopt;
}

// Without numbered lines, a passage has as many lines as non-blank pieces between line breaks.
std::size_t passage_line_count(const DraftPassage& p) {
  if (p.lines) return p.lines->size();
  std::size_t n = 0, start = 0;
  const std::string_view t = p.text;
  // The loop goes one step past the last character so that a line without a closing break is
  // counted: in "a\nb" the pieces end at 1 and at 3, two lines.
  for (std::size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == '\r' || t[i] == '\n') {
      if (!text::is_blank(t.substr(start, i - start))) ++n;
      start = i + 1;
    }
  }
  return n;
}

// Words of paragraph n (from 1) of a passage text: CR LF pairs become LF and every LF LF pair separates two
// paragraphs. A paragraph that does not exist has no words.
std::size_t paragraph_word_count(std::string_view passage, std::int64_t n) {
  std::string t;
  t.reserve(passage.size());
  for (std::size_t i = 0; i < passage.size(); ++i) {
    // Dropping the CR of each CR LF pair lets one search find the empty lines of both styles.
    if (passage[i] == '\r' && i + 1 < passage.size() && passage[i + 1] == '\n') continue;
    t += passage[i];
  }
  std::int64_t index = 1;
  std::size_t start = 0;
  while (true) {
    // "a b\r\n\r\nc" becomes "a b\n\nc": paragraph 1 has two words, paragraph 2 has one, paragraph
    // 3 none. Four LFs in a row enclose an empty paragraph, which still takes up a number.
    const std::size_t end = t.find("\n\n", start);
    if (index == n) return word_count(std::string_view(t).substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return 0;
    start = end + 2;
    ++index;
  }
}

// Numbers must run 1, 2, 3 in list order, which is what lets question_grouped test a cited line
// against the line count alone. A list that is present but empty fails.
bool lines_contiguous(const std::vector<DraftPassageLine>& lines) {
  if (lines.empty()) return false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto& line = lines[k];
    if (line.number != static_cast<std::int64_t>(k + 1) || line.paragraph <= 0 || text::is_blank(line.text))
      return false;
  }
  return true;
}

bool question_grouped(const DraftQuestionShape& q, const DraftPassage& p, std::size_t line_count, bool ai) {
  if (q.type != DraftQuestionType::multiple_choice || !q.passageId || *q.passageId != p.id) return false;
  if (q.passageLineNumbers) {
    const auto& numbers = *q.passageLineNumbers;
    if (numbers.empty()) return false;
    std::set<std::int64_t> seen;
    // Lines may be cited in any order but only once: with five lines, 4 and 2 pass, while 2 and 2,
    // or 6, fail.
    for (const std::int64_t n : numbers)
      if (n < 1 || static_cast<std::uint64_t>(n) > line_count || !seen.insert(n).second) return false;
  }
  if (q.passageAnchor) {
    const auto& a = *q.passageAnchor;
    // Both ends of the span are included, so startWord 3 and endWord 3 mark one word. endWord is
    // at least 1 after this test, so an anchor to a paragraph that does not exist, which has no
    // words, fails the next one.
    if (a.startWord < 1 || a.endWord < a.startWord || a.paragraph < 1) return false;
    if (static_cast<std::uint64_t>(a.endWord) > paragraph_word_count(p.text, a.paragraph)) return false;
  }
  return !(ai && generated_blank_count(q.prompt) > 0);
}

Broken passage_rules(const DraftSectionShape& s, const std::vector<const DraftQuestionShape*>& questions, bool ai) {
  if (!s.passage) return "reading comprehension has no passage";
  const DraftPassage& p = *s.passage;
  // The numbering is checked before passage_line_count takes the list's size as the number of
  // lines.
  if (p.lines && !lines_contiguous(*p.lines)) return "passage lines are not stable and contiguous";
  if (p.line_mode && *p.line_mode == "fixed" && !p.lines) return "fixed passage lines are missing";
  const std::size_t line_count = passage_line_count(p);
  if (text::is_blank(p.id) || text::is_blank(p.text)) return std::string(kNotGrouped);
  if (ai && generated_blank_count(p.text) > 0) return std::string(kNotGrouped);
  for (const auto* q : questions)
    if (!question_grouped(*q, p, line_count, ai)) return std::string(kNotGrouped);
  return std::nullopt;
}

Broken section_rules(const DraftSectionShape& s, const std::vector<const DraftQuestionShape*>& questions, bool ai) {
  // The comparison is signed, so a negative itemCount matches no number of questions.
  if (static_cast<std::int64_t>(questions.size()) != s.itemCount)
    return "section \"" + s.title + "\" expected " + std::to_string(s.itemCount) + " questions, got " +
           std::to_string(questions.size());
  // Prompts must differ within their section only; the same prompt may stand in two sections.
  std::set<std::string> prompts;
  for (const auto* q : questions)
    if (!prompts.insert(normalized_generated_text(q->prompt)).second) return "a section contains duplicate prompts";
  if (ai) {
    for (const auto* q : questions) {
      if (s.type == "sentence_completion" && generated_blank_count(q->prompt) != 1)
        return "sentence completion must contain exactly one blank";
      if (s.type == "restatement") {
        // A restatement prompt has no gap, and no choice may merely repeat it in normalized form.
        // A question without choices is held to the first half alone.
        bool valid = generated_blank_count(q->prompt) == 0;
        if (valid && q->choices) {
          const std::string prompt = normalized_generated_text(q->prompt);
          for (const auto& c : *q->choices) valid = valid && normalized_generated_text(c) != prompt;
        }
        if (!valid) return "restatement format is invalid";
      }
    }
  }
  if (s.type == "reading_comprehension") return passage_rules(s, questions, ai);
  return std::nullopt;
}

Broken first_broken_rule(const json::Value& draft) {
  // Study material must not travel back inside a draft, whatever it holds.
  if (draft.is_object() && draft.contains("materialText")) return "raw material is not allowed";
  auto shape = json::read<GeneratedExamDraftShape>(draft);
  if (!shape) return std::move(shape.error());
  const GeneratedExamDraftShape& d = *shape;
  if (d.sections.empty()) return "no sections";
  for (const auto& q : d.questions)
    if (auto broken = question_rules(d, q)) return broken;
  if (auto broken = unique_question_ids(d)) return broken;

  // A question whose index names no section belongs to none; its points still count below.
  std::vector<std::vector<const DraftQuestionShape*>> members(d.sections.size());
  // Section indexes 0, 1, 0 and 5 in a draft of two sections give groups of two and one; the
  // fourth question has still been through question_rules. Draft order is kept within a group.
  for (const auto& q : d.questions)
    if (q.sectionIndex >= 0 && static_cast<std::uint64_t>(q.sectionIndex) < d.sections.size())
      members[static_cast<std::size_t>(q.sectionIndex)].push_back(&q);
  // With draftMode absent or any other text, the rules on gaps and restatements are skipped and
  // the rest still apply.
  const bool ai = d.draftMode && *d.draftMode == "ai";
  for (std::size_t i = 0; i < d.sections.size(); ++i)
    if (auto broken = section_rules(d.sections[i], members[i], ai)) return broken;

  double sum = 0;
  for (const auto& q : d.questions) sum += q.points;
  if (!points_match(sum, d.totalPoints))
    return "points sum " + plain_number(sum) + " does not match totalPoints " + plain_number(d.totalPoints);
  return std::nullopt;
}

}  // namespace

std::expected<void, Error> validate_generated_exam_draft(const json::Value& draft) {
  if (auto broken = first_broken_rule(draft)) return std::unexpected(draft_error(*broken));
  return {};
}

// A run is counted when it ends, so its length beyond three does not matter: "a ___ b ____" has
// two gaps, one closed by the space and one by the end of the text, and "__" has none.
std::size_t generated_blank_count(std::string_view text) {
  std::size_t gaps = 0, run = 0;
  for (const char c : text) {
    if (c == '_') {
      ++run;
      continue;
    }
    if (run >= 3) ++gaps;
    run = 0;
  }
  return run >= 3 ? gaps + 1 : gaps;
}

std::string normalized_generated_text(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  // Words are never empty, so an empty `joined` means the first word, which gets no space before
  // it. "Is  it so?!" becomes "is it so".
  for_each_word(text, [&](std::string_view word) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  });
  while (!joined.empty() && (joined.back() == '.' || joined.back() == '!' || joined.back() == '?')) joined.pop_back();
  return text::to_lower(joined);
}

}  // namespace nolvex::authoring

/*
 * Decides whether an exam can be taken and graded without the model, answering with the first
 * obstacle found or with nothing when there is none. Exam-wide conditions come first, then the
 * question and section totals, and last each question in turn. The later steps rely on the earlier
 * ones: the question loop dereferences both lists without testing them again. Ids already met are
 * carried from question to question to catch duplicates.
 */
#include "db/exam_readiness.hpp"

#include "text/text.hpp"

#include <cstdint>
#include <set>
#include <string>

namespace nolvex::db {
namespace {

using json::Value;

using json::member;

// The parser keeps every integer written without a sign as an unsigned one, so -1 is the only kind of
// integer refused here; 2.0 and 2e0 are floats.
std::optional<std::uint64_t> count_of(const Value* v) {
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  const auto n = v->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

bool is_filled_text(const Value& v) { return v.is_string() && !text::is_blank(v.get_ref<const std::string&>()); }

// At least `least` entries, each a non-blank text.
bool is_text_list(const Value* v, std::size_t least) {
  if (!v || !v->is_array() || v->size() < least) return false;
  for (const auto& entry : *v)
    if (!is_filled_text(entry)) return false;
  return true;
}

bool structure_holds(const Value& exam, const Value* questions, const Value* sections) {
  if (!questions || !questions->is_array() || !sections || !sections->is_array()) return false;
  if (questions->empty() || sections->empty()) return false;
  const std::uint64_t n = questions->size();
  const auto count = count_of(member(exam, "questionCount"));
  if (!count || *count != n) return false;
  // Compared against the question count as it grows, so a huge item count cannot wrap the sum.
  std::uint64_t items = 0;
  // The running total never exceeds n, so n - items cannot go below zero. With 5 questions, item
  // counts 3 and 2 pass and end at 5; with 3 and 4, the second is refused because 4 is more than
  // the 2 left.
  for (const auto& section : *sections) {
    if (!section.is_object()) return false;
    const auto c = count_of(member(section, "itemCount"));
    if (!c || *c > n - items) return false;
    items += *c;
  }
  return items == n;
}

enum class Verdict { sound, malformed, open_response };

Verdict check_question(const Value& q, std::size_t section_count, std::set<std::string>& seen_ids) {
  if (!q.is_object()) return Verdict::malformed;
  const Value* id = member(q, "id");
  if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) return Verdict::malformed;
  // The insert both tests and records the id: it reports false when an earlier question already
  // used it.
  if (!seen_ids.insert(id->get<std::string>()).second) return Verdict::malformed;
  const auto section = count_of(member(q, "sectionIndex"));
  if (!section || *section >= section_count) return Verdict::malformed;
  const Value* points = member(q, "points");
  if (!points || !points->is_number() || !(points->get<double>() > 0)) return Verdict::malformed;
  const Value* type = member(q, "type");
  if (!type || !type->is_string()) return Verdict::malformed;

  const auto& kind = type->get_ref<const std::string&>();
  if (kind == "short_answer") return is_text_list(member(q, "acceptedAnswers"), 1) ? Verdict::sound : Verdict::malformed;
  if (kind == "multiple_choice") {
    const Value* choices = member(q, "choices");
    if (!is_text_list(choices, 2)) return Verdict::malformed;
    const auto correct = count_of(member(q, "correctChoiceIndex"));
    // The index counts from zero, so four choices allow 0 to 3.
    return correct && *correct < choices->size() ? Verdict::sound : Verdict::malformed;
  }
  // Reached only after the common checks, so an open question with a repeated id or no points is
  // malformed rather than in need of the model.
  if (kind == "open_response") return Verdict::open_response;
  return Verdict::malformed;
}

}  // namespace

std::optional<Error> offline_ready_issue(const json::Value& exam) {
  const Error invalid(ErrorCode::invalid_exam);
  if (!exam.is_object()) return invalid;
  const Value* validation = member(exam, "validation");
  // The validation list must be present and empty; a missing one is refused just like one with
  // entries.
  if (!validation || !validation->is_array() || !validation->empty()) return invalid;
  // Tested before the structure, so an adaptive exam gets its own code even when its counts do not
  // add up. A null plan counts as no plan.
  if (const Value* plan = member(exam, "adaptivePlan"); plan && !plan->is_null()) return Error(ErrorCode::adaptive_exam);

  const Value* questions = member(exam, "questions");
  const Value* sections = member(exam, "sections");
  if (!structure_holds(exam, questions, sections)) return invalid;

  std::set<std::string> seen_ids;
  // The first question that is not sound settles the answer: an open response ahead of a malformed
  // question gives ai_grading_required, and the reverse order gives invalid_exam.
  for (const auto& q : *questions) {
    switch (check_question(q, sections->size(), seen_ids)) {
      case Verdict::sound: break;
      case Verdict::malformed: return invalid;
      case Verdict::open_response: return Error(ErrorCode::ai_grading_required);
    }
  }
  return std::nullopt;
}

}  // namespace nolvex::db

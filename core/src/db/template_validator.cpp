/*
 * Checks a template definition against rules in a fixed order and reports the first broken one as
 * a short code, which validate_template_definition wraps in an error. Presence and equal length of
 * the section lists are settled first, because the later pass over the sections indexes them side
 * by side. That pass also adds up the question counts, which are then compared with the declared
 * totals. Moving a rule changes which code is reported for a definition that breaks several.
 */
#include "db/template_validator.hpp"

#include "text/text.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nolvex::db {
namespace {

using json::Value;

constexpr std::array<std::string_view, 7> kSectionKinds{
    "true_false",      "restatement",         "short_answer",         "open_response",
    "multiple_choice", "sentence_completion", "reading_comprehension",
};
constexpr std::array<std::string_view, 4> kDifficulties{"easy", "medium", "hard", "mixed"};
constexpr std::array<std::string_view, 2> kLanguages{"en", "he"};

// Both ends of each range are allowed: a section may have 1 question or 30.
constexpr std::int64_t kMinSectionCount = 1, kMaxSectionCount = 30;
constexpr double kMinPoints = 1, kMaxPoints = 6, kMinOpenResponsePoints = 2;
constexpr std::size_t kGradeScaleLength = 5;
constexpr std::int64_t kMinGrade = 1, kMaxGrade = 99;

// The member's value, or null when it is absent or the value is not an object at all: both read as null.
const Value* member(const Value* object, const char* key) { return object ? json::member(*object, key) : nullptr; }

// A key holding JSON null counts as present, so an optional member written as null is checked and
// refused, not taken as left out.
bool has_key(const Value& object, const char* key) { return object.is_object() && object.contains(key); }

bool is_list(const Value* v) { return v && v->is_array(); }

using json::whole_number;

// Whole and fractional numbers both pass, so 2.5 points per question is accepted.
std::optional<double> number_of(const Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

template <std::size_t N>
bool is_one_of(const Value* v, const std::array<std::string_view, N>& texts) {
  if (!v || !v->is_string()) return false;
  // get_ref requires the value to hold a string, so the type test above must come first.
  const auto& s = v->get_ref<const std::string&>();
  for (auto t : texts)
    if (s == t) return true;
  return false;
}

bool is_filled_text(const Value* v) { return v && v->is_string() && !text::is_blank(v->get_ref<const std::string&>()); }

// Answers nothing when all rules hold. The codes are string literals, so the view stays valid
// after the definition is gone.
std::optional<std::string_view> first_broken_rule(const Value& d) {
  const Value* counts = member(&d, "sectionItemCounts");
  const Value* shortened = member(&d, "shortened");
  // Null as well when "shortened" is absent or not an object, so that case is reported as
  // shortened_counts_missing.
  const Value* short_counts = member(shortened, "sectionItemCounts");
  const Value* points = member(&d, "sectionPointsPerQuestion");
  const Value* types = member(&d, "sectionTypes");
  const Value* sections = member(&d, "sections");

  if (!is_list(counts)) return "section_counts_missing";
  if (!is_list(short_counts)) return "shortened_counts_missing";
  if (!is_list(points)) return "section_points_missing";
  if (!is_list(types)) return "section_types_missing";
  if (!is_list(sections)) return "sections_missing";

  // Past this check n is at least 1 and each index below n is valid in all the lists compared
  // here. The pass over the sections relies on that and tests no bounds of its own.
  const std::size_t n = sections->size();
  if (n == 0 || counts->size() != n || short_counts->size() != n || points->size() != n || types->size() != n)
    return "section_fields_misaligned";
  for (const auto& title : *sections)
    if (!is_filled_text(&title)) return "section_title_empty";
  for (const auto& kind : *types)
    if (!is_one_of(&kind, kSectionKinds)) return "section_type_unknown";

  const Value* language = member(&d, "contentLanguage");
  // Null counts as missing; any other value that is not a listed text, such as 5 or "fr", is
  // unknown.
  if (!language || language->is_null()) return "content_language_missing";
  if (!is_one_of(language, kLanguages)) return "content_language_unknown";

  if (has_key(d, "sectionContentLanguages")) {
    const Value* languages = member(&d, "sectionContentLanguages");
    if (!is_list(languages)) return "section_content_languages_not_array";
    if (languages->size() != n) return "section_content_languages_misaligned";
    for (const auto& l : *languages)
      if (!is_one_of(&l, kLanguages)) return "section_content_language_unknown";
  }
  if (has_key(d, "defaultFocusInstructions") && !member(&d, "defaultFocusInstructions")->is_string())
    return "default_focus_instructions_not_string";
  if (has_key(d, "requiresMaterial") && !member(&d, "requiresMaterial")->is_boolean())
    return "requires_material_not_boolean";

  if (!is_filled_text(member(&d, "timing"))) return "timing_empty";
  if (!is_filled_text(member(shortened, "timing"))) return "shortened_timing_empty";
  if (!is_one_of(member(&d, "difficulty"), kDifficulties)) return "difficulty_unknown";

  // Every rule of one section before any rule of the next.
  std::int64_t standard_total = 0, shortened_total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto count = whole_number(&(*counts)[i]);
    if (!count) return "section_count_not_integer";
    const auto short_count = whole_number(&(*short_counts)[i]);
    if (!short_count) return "shortened_count_not_integer";
    const auto section_points = number_of(&(*points)[i]);
    if (!section_points) return "section_points_not_number";
    if (*count < kMinSectionCount || *count > kMaxSectionCount || *short_count < kMinSectionCount ||
        *short_count > kMaxSectionCount)
      return "section_count_out_of_range";
    // Equal counts pass; 10 standard questions with 12 shortened ones do not.
    if (*short_count > *count) return "shortened_exceeds_standard";
    if (*section_points < kMinPoints || *section_points > kMaxPoints) return "section_points_out_of_range";
    // 1.5 points lies within the general range but is too low for an open response; exactly 2
    // passes.
    if ((*types)[i] == "open_response" && *section_points < kMinOpenResponsePoints)
      return "open_response_points_too_low";
    // Only counts already held to 1 to 30 are added, so the totals cannot overflow.
    standard_total += *count;
    shortened_total += *short_count;
  }

  const auto question_count = whole_number(member(&d, "questionCount"));
  const auto short_question_count = whole_number(member(shortened, "questionCount"));
  // Sections of 5, 10 and 5 questions need a questionCount of 20. A missing or unreadable total
  // gets the same code as a wrong one.
  if (!question_count || *question_count != standard_total || !short_question_count ||
      *short_question_count != shortened_total)
    return "question_total_mismatch";

  const auto duration = whole_number(member(&d, "durationMinutes"));
  const auto short_duration = whole_number(member(shortened, "durationMinutes"));
  if (!duration || *duration <= 0 || !short_duration || *short_duration <= 0) return "duration_invalid";

  // Without a grade scale the check ends here with success, so a rule placed further down would
  // not run for such a definition.
  if (!has_key(d, "gradeScale")) return std::nullopt;
  const Value* scale = member(&d, "gradeScale");
  if (!is_list(scale)) return "grade_scale_not_array";
  if (scale->size() != kGradeScaleLength) return "grade_scale_length";
  std::optional<std::int64_t> previous;
  for (const auto& entry : *scale) {
    const auto grade = whole_number(&entry);
    if (!grade) return "grade_scale_not_integer";
    if (*grade < kMinGrade || *grade > kMaxGrade) return "grade_scale_out_of_range";
    // Each grade must be strictly above the one before: 55, 65, 75, 85, 95 passes, while 55, 65,
    // 65 stops at the third entry. The first entry has nothing to be compared with.
    if (previous && *grade <= *previous) return "grade_scale_not_ascending";
    previous = grade;
  }
  return std::nullopt;
}

}  // namespace

Status validate_template_definition(const json::Value& definition) {
  if (auto rule = first_broken_rule(definition)) return std::unexpected(invalid_template_error(*rule));
  return {};
}

}  // namespace nolvex::db

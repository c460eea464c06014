/*
 * Checks the template validator rule by rule, with tables of small changes to one definition that
 * passes. For each case a fresh base is built, the change is applied and the result is compared
 * with an exact error code, or with success when the code is empty. Since the base breaks nothing,
 * a case with one fault tests a single rule, and a case with several faults tests which rule comes
 * first. The order of the rules is therefore part of what is fixed here, and moving a check in the
 * validator can change the expected codes.
 */
#include "db/template_validator.hpp"
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace nolvex::db {
namespace {

using json::Value;

// Two sections, the second an open response at its lowest points: every rule passes, most at a limit.
Value base_definition() {
  // The totals add up: 10 + 2 = 12 for the standard form and 5 + 1 = 6 for the shortened one. A
  // case that changes a count must therefore change the total too, unless the validator stops
  // before it reaches the totals. The optional fields, such as gradeScale and
  // sectionContentLanguages, are absent, which shows that leaving them out is allowed.
  return *json::parse_json(R"({
    "id": "new", "name": "Mine", "timing": "45 minutes", "durationMinutes": 45, "questionCount": 12,
    "difficulty": "mixed", "contentLanguage": "en",
    "sections": ["Reading", "Essay"], "sectionTypes": ["multiple_choice", "open_response"],
    "sectionItemCounts": [10, 2], "sectionPointsPerQuestion": [1, 2],
    "shortened": {"timing": "20 minutes", "durationMinutes": 20, "questionCount": 6, "sectionItemCounts": [5, 1]}
  })");
}

// Keeps number spelling as the parser sees it, so "3.0" can be tested as something other than 3.
Value parsed(const char* text) { return *json::parse_json(text); }

struct Case {
  const char* what;
  // Changes the definition in place and may replace it altogether, as the cases for a list, a text
  // and null do.
  std::function<void(Value&)> change;
  std::string code;  // "" when the definition passes
};

// Sets the standard and shortened counts with totals that add up, so only the counts themselves are tested.
std::function<void(Value&)> counts(const char* standard, const char* shortened, std::int64_t total,
                                   std::int64_t short_total) {
  // The lambda runs after this function has returned, so it captures by value. For the two texts
  // that copies only the pointers, so callers must pass strings that live long enough, such as
  // literals.
  return [=](Value& d) {
    d["sectionItemCounts"] = parsed(standard);
    d["shortened"]["sectionItemCounts"] = parsed(shortened);
    d["questionCount"] = total;
    d["shortened"]["questionCount"] = short_total;
  };
}

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Built anew for each case, so one change never carries over into the next.
    Value d = base_definition();
    c.change(d);
    const auto result = validate_template_definition(d);
    if (c.code.empty()) {
      EXPECT_TRUE(result) << c.what << ": " << result.error();
    } else {
      // The error may be read only from a failed result, so this check must be fatal. It leaves
      // run at once, and the remaining cases of the table are then not tried.
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().code, ErrorCode::invalid_template) << c.what;
      // The text carries the specific code behind a common prefix, while the enum value is the
      // same for every refusal.
      EXPECT_EQ(result.error().text, "invalid_template: " + c.code) << c.what;
    }
  }
}

// A document that is not an object is refused with the same code as one without section counts,
// rather than with a code of its own. A missing field, a null and a value of the wrong type are
// likewise treated alike: each gives the "missing" code of that field.
TEST(DbTemplateValidator, ShapeOfTheDocument) {
  run({
      {"the base", [](Value&) {}, ""},
      {"a list", [](Value& d) { d = Value::array(); }, "section_counts_missing"},
      {"a text", [](Value& d) { d = "template"; }, "section_counts_missing"},
      {"null", [](Value& d) { d = nullptr; }, "section_counts_missing"},
      {"no shortened, all else right", [](Value& d) { d.erase("shortened"); }, "shortened_counts_missing"},
      {"shortened not an object", [](Value& d) { d["shortened"] = parsed("[[5, 1]]"); }, "shortened_counts_missing"},
      {"points missing", [](Value& d) { d.erase("sectionPointsPerQuestion"); }, "section_points_missing"},
      {"types null", [](Value& d) { d["sectionTypes"] = nullptr; }, "section_types_missing"},
      {"sections a text", [](Value& d) { d["sections"] = "Reading"; }, "sections_missing"},
      {"no sections, four empty lists",
       [](Value& d) {
         // All five lists end up with the same length, zero, and are still refused as misaligned.
         // Equal lengths are not enough; there must be at least one section.
         for (const char* k : {"sections", "sectionTypes", "sectionItemCounts", "sectionPointsPerQuestion"})
           d[k] = Value::array();
         // Emptied as well, so that the shortened form does not cause the misalignment by having
         // two counts against none.
         d["shortened"]["sectionItemCounts"] = Value::array();
       },
       "section_fields_misaligned"},
      {"one type short", [](Value& d) { d["sectionTypes"].erase(1); }, "section_fields_misaligned"},
      {"one shortened count too many", [](Value& d) { d["shortened"]["sectionItemCounts"].push_back(1); },
       "section_fields_misaligned"},
      {"ignored keys of any shape",
       [](Value& d) {
         // One hint for two sections would be misaligned if this key were checked like the other
         // section lists.
         d["sectionStyleHints"] = parsed(R"(["only one"])");
         d["extended"] = 5;
         d["sectionMinutes"] = "x";
         d["scoreScalePreset"] = nullptr;
         d["somethingElse"] = parsed(R"({"a": [1]})");
         // The validator reads neither id nor name, so a number and a missing key both pass.
         // Saving a template writes its own values into these two fields.
         d["id"] = 7;
         d.erase("name");
       },
       ""},
  });
}

// Optional fields may be left out, but once present they must have the right type, and null does
// not count as absent. So the base passes without sectionContentLanguages, while null there is
// refused. The required contentLanguage differs: null and absent both give
// content_language_missing. Letter case matters for kinds, languages and difficulty alike.
TEST(DbTemplateValidator, TitlesKindsAndLanguages) {
  run({
      {"title of Unicode spaces", [](Value& d) { d["sections"][0] = "\u3000\u00a0 "; }, "section_title_empty"},
      {"title not text", [](Value& d) { d["sections"][1] = 5; }, "section_title_empty"},
      {"blank last title before an unknown first kind",
       [](Value& d) {
         // The blank title is in section 1 and the unknown kind in section 0. The title is
         // reported, so titles are checked for all sections before the first kind is looked at.
         d["sections"][1] = "";
         d["sectionTypes"][0] = "essay";
       },
       "section_title_empty"},
      {"kind in other letter case", [](Value& d) { d["sectionTypes"][0] = "Reading_Comprehension"; },
       "section_type_unknown"},
      {"kind not text", [](Value& d) { d["sectionTypes"][1] = 1; }, "section_type_unknown"},
      {"every kind",
       [](Value& d) {
         d["sections"] = parsed(R"(["a","b","c","d","e","f","g"])");
         d["sectionTypes"] = parsed(R"(["true_false","restatement","short_answer","open_response",
                                       "multiple_choice","sentence_completion","reading_comprehension"])");
         // Open responses need at least 2 points, so 2 is used for all seven sections to keep the
         // points from failing.
         d["sectionPointsPerQuestion"] = parsed("[2,2,2,2,2,2,2]");
         // The helper returns a function, which is applied to d at once. Seven counts of 1 give a
         // total of 7 in both forms.
         counts("[1,1,1,1,1,1,1]", "[1,1,1,1,1,1,1]", 7, 7)(d);
       },
       ""},
      {"language null", [](Value& d) { d["contentLanguage"] = nullptr; }, "content_language_missing"},
      {"language absent", [](Value& d) { d.erase("contentLanguage"); }, "content_language_missing"},
      {"language fr", [](Value& d) { d["contentLanguage"] = "fr"; }, "content_language_unknown"},
      {"language EN", [](Value& d) { d["contentLanguage"] = "EN"; }, "content_language_unknown"},
      {"language he", [](Value& d) { d["contentLanguage"] = "he"; }, ""},
      {"section languages null", [](Value& d) { d["sectionContentLanguages"] = nullptr; },
       "section_content_languages_not_array"},
      {"section languages one short", [](Value& d) { d["sectionContentLanguages"] = parsed(R"(["en"])"); },
       "section_content_languages_misaligned"},
      {"section language fr", [](Value& d) { d["sectionContentLanguages"] = parsed(R"(["he","fr"])"); },
       "section_content_language_unknown"},
      {"section language null", [](Value& d) { d["sectionContentLanguages"] = parsed(R"(["he",null])"); },
       "section_content_language_unknown"},
      {"section languages right", [](Value& d) { d["sectionContentLanguages"] = parsed(R"(["he","en"])"); }, ""},
      {"focus 0", [](Value& d) { d["defaultFocusInstructions"] = 0; }, "default_focus_instructions_not_string"},
      {"focus null", [](Value& d) { d["defaultFocusInstructions"] = nullptr; },
       "default_focus_instructions_not_string"},
      {"focus empty text", [](Value& d) { d["defaultFocusInstructions"] = ""; }, ""},
      {"material null", [](Value& d) { d["requiresMaterial"] = nullptr; }, "requires_material_not_boolean"},
      {"material as text", [](Value& d) { d["requiresMaterial"] = "true"; }, "requires_material_not_boolean"},
      {"material false", [](Value& d) { d["requiresMaterial"] = false; }, ""},
      {"timing blank", [](Value& d) { d["timing"] = " \t"; }, "timing_empty"},
      {"timing a number", [](Value& d) { d["timing"] = 39; }, "timing_empty"},
      {"timing the editor's dash", [](Value& d) { d["timing"] = "\u2014"; }, ""},
      {"shortened timing absent", [](Value& d) { d["shortened"].erase("timing"); }, "shortened_timing_empty"},
      {"difficulty Easy", [](Value& d) { d["difficulty"] = "Easy"; }, "difficulty_unknown"},
      {"difficulty absent", [](Value& d) { d.erase("difficulty"); }, "difficulty_unknown"},
      {"difficulty hard", [](Value& d) { d["difficulty"] = "hard"; }, ""},
  });
}

// Counts must be written as integers from 1 to 30, and a shortened count may equal the standard
// one but not exceed it. Spelling matters: 3.0 and 3e0 are refused although they equal 3. Points
// are looser and may be fractional, from 1 to 6, with a lower limit of 2 for open responses. So 1
// point in section 1 is within the general range but too low for its kind, while 7 breaks the
// general range and is reported as such.
TEST(DbTemplateValidator, SectionCountsAndPoints) {
  // Where a count breaks only its range, the totals are adjusted to fit, as in 31 + 2 = 33, so the
  // range is the only fault. For counts of the wrong type the totals need not fit, because the
  // type is refused first. The case beyond 64 bits uses 2^63, one more than the largest signed
  // value. In the last count case the shortened total stays at 11 + 1 = 12, equal to the standard
  // total, so only the comparison section by section can catch it.
  run({
      {"count 30", counts("[30, 2]", "[5, 1]", 32, 6), ""},
      {"count 31", counts("[31, 2]", "[5, 1]", 33, 6), "section_count_out_of_range"},
      {"count 0", counts("[0, 2]", "[5, 1]", 2, 6), "section_count_out_of_range"},
      {"count -1", counts("[-1, 2]", "[5, 1]", 1, 6), "section_count_out_of_range"},
      {"count 3.0", counts("[3.0, 2]", "[1, 1]", 5, 2), "section_count_not_integer"},
      {"count 3e0", counts("[3e0, 2]", "[1, 1]", 5, 2), "section_count_not_integer"},
      {"count beyond 64 bits signed", counts("[9223372036854775808, 2]", "[1, 1]", 5, 2), "section_count_not_integer"},
      {"count as text", counts(R"(["10", 2])", "[5, 1]", 12, 6), "section_count_not_integer"},
      {"shortened count 1.0", counts("[10, 2]", "[1.0, 1]", 12, 2), "shortened_count_not_integer"},
      {"shortened count 0", counts("[10, 2]", "[0, 1]", 12, 1), "section_count_out_of_range"},
      {"shortened count 1", counts("[10, 2]", "[1, 1]", 12, 2), ""},
      {"shortened equal to standard", counts("[10, 2]", "[10, 2]", 12, 12), ""},
      {"shortened one above standard", counts("[10, 2]", "[11, 1]", 12, 12), "shortened_exceeds_standard"},
      {"points 6", [](Value& d) { d["sectionPointsPerQuestion"][0] = 6; }, ""},
      {"points 6.0", [](Value& d) { d["sectionPointsPerQuestion"][0] = 6.0; }, ""},
      {"points 6.5", [](Value& d) { d["sectionPointsPerQuestion"][0] = 6.5; }, "section_points_out_of_range"},
      {"points 0.5", [](Value& d) { d["sectionPointsPerQuestion"][0] = 0.5; }, "section_points_out_of_range"},
      {"fractional points", [](Value& d) { d["sectionPointsPerQuestion"][0] = 1.5; }, ""},
      {"points as text", [](Value& d) { d["sectionPointsPerQuestion"][0] = "2"; }, "section_points_not_number"},
      {"open response 1.5", [](Value& d) { d["sectionPointsPerQuestion"][1] = 1.5; }, "open_response_points_too_low"},
      {"open response 1", [](Value& d) { d["sectionPointsPerQuestion"][1] = 1; }, "open_response_points_too_low"},
      {"open response 7", [](Value& d) { d["sectionPointsPerQuestion"][1] = 7; }, "section_points_out_of_range"},
  });
}

// Totals and durations are compared as integers by type as well as by value: 12.0 does not match a
// sum of 12, and 45.0 is no valid duration. A grade scale, when present, needs exactly five
// integers from 1 to 99, each larger than the one before.
TEST(DbTemplateValidator, TotalsDurationsAndGradeScale) {
  // Returns a change for use in a table. The inner lambda keeps its own copy of the pointer, since
  // text itself is gone once this call ends.
  const auto scale = [](const char* text) { return [=](Value& d) { d["gradeScale"] = parsed(text); }; };
  // The last case shows that the scale is checked entry by entry: the 0 in first place is refused
  // for its range before the text in second place is refused for its type.
  run({
      {"question count 12.0", [](Value& d) { d["questionCount"] = 12.0; }, "question_total_mismatch"},
      {"question count one off", [](Value& d) { d["questionCount"] = 13; }, "question_total_mismatch"},
      {"question count absent", [](Value& d) { d.erase("questionCount"); }, "question_total_mismatch"},
      {"shortened question count one off", [](Value& d) { d["shortened"]["questionCount"] = 7; },
       "question_total_mismatch"},
      {"duration 0", [](Value& d) { d["durationMinutes"] = 0; }, "duration_invalid"},
      {"duration 1", [](Value& d) { d["durationMinutes"] = 1; }, ""},
      {"duration 45.0", [](Value& d) { d["durationMinutes"] = 45.0; }, "duration_invalid"},
      {"shortened duration -1", [](Value& d) { d["shortened"]["durationMinutes"] = -1; }, "duration_invalid"},
      {"shortened duration absent", [](Value& d) { d["shortened"].erase("durationMinutes"); }, "duration_invalid"},
      {"scale right", scale("[55, 70, 80, 90, 95]"), ""},
      {"scale at both ends", scale("[1, 2, 3, 4, 99]"), ""},
      {"scale 100", scale("[1, 2, 3, 4, 100]"), "grade_scale_out_of_range"},
      {"scale 0", scale("[0, 70, 80, 90, 95]"), "grade_scale_out_of_range"},
      {"scale repeated", scale("[55, 55, 80, 90, 95]"), "grade_scale_not_ascending"},
      {"scale falling", scale("[55, 70, 80, 95, 90]"), "grade_scale_not_ascending"},
      {"scale fractional", scale("[55, 70.5, 80, 90, 95]"), "grade_scale_not_integer"},
      {"scale 55.0", scale("[55.0, 70, 80, 90, 95]"), "grade_scale_not_integer"},
      {"scale of four", scale("[55, 70, 80, 90]"), "grade_scale_length"},
      {"scale of six", scale("[50, 55, 70, 80, 90, 95]"), "grade_scale_length"},
      {"scale null", scale("null"), "grade_scale_not_array"},
      {"scale an object", scale(R"({"a": 1})"), "grade_scale_not_array"},
      {"out of range before a later non-integer", scale(R"([0, "x", 80, 90, 95])"), "grade_scale_out_of_range"},
  });
}

// A definition that breaks several rules is refused for the one that comes first.
TEST(DbTemplateValidator, TheEarliestBrokenRuleIsReported) {
  // Each case breaks two rules and names the one that must win. Where the faults lie in different
  // sections, the winner shows whether a rule runs over all sections first or section by section.
  run({
      {"no sections and no language",
       [](Value& d) {
         // Only the titles are emptied, so their length of 0 no longer matches the two entries of
         // the other lists. Lengths are compared before the language is read.
         d["sections"] = Value::array();
         d.erase("contentLanguage");
       },
       "section_fields_misaligned"},
      {"blank timing and a count out of range",
       [](Value& d) {
         d["timing"] = "";
         // 40 is above the limit of 30, but the timing is checked before any section's numbers.
         d["sectionItemCounts"][0] = 40;
       },
       "timing_empty"},
      {"section 0 out of range before section 1 not an integer",
       [](Value& d) {
         // 31 breaks the range in section 0 and 2.5 the type in section 1. If types were checked
         // for all sections first, the answer would be section_count_not_integer.
         d["sectionItemCounts"] = parsed("[31, 2.5]");
       },
       "section_count_out_of_range"},
      {"section 0 points before section 1 count",
       [](Value& d) {
         // Section 0 is finished, points included, before the count of section 1 is read: 9 points
         // is above 6 and wins over the text "2".
         d["sectionPointsPerQuestion"][0] = 9;
         d["sectionItemCounts"][1] = "2";
       },
       "section_points_out_of_range"},
      {"within a section: the shortened count's type before the standard count's range",
       [](Value& d) {
         // Both faults are in section 0. The types of both counts are settled before either range,
         // so "5" as text is reported and 40 is not.
         d["sectionItemCounts"][0] = 40;
         d["shortened"]["sectionItemCounts"][0] = "5";
       },
       "shortened_count_not_integer"},
      {"within a section: the count's type before the points' type",
       [](Value& d) {
         // Within one section the count's type comes before the points' type, so 1.5 is reported
         // ahead of the null.
         d["sectionItemCounts"][0] = 1.5;
         d["sectionPointsPerQuestion"][0] = nullptr;
       },
       "section_count_not_integer"},
      {"an unknown difficulty before a bad grade scale",
       [](Value& d) {
         // The null scale would give grade_scale_not_array on its own.
         d["difficulty"] = "extreme";
         d["gradeScale"] = nullptr;
       },
       "difficulty_unknown"},
      {"totals before durations",
       [](Value& d) {
         // A total of 1 against a sum of 12 is found before the duration of 0 is looked at.
         d["questionCount"] = 1;
         d["durationMinutes"] = 0;
       },
       "question_total_mismatch"},
  });
}

}  // namespace
}  // namespace nolvex::db

/*
 * Runs the draft check over tables of small changes to one valid draft and compares the exact
 * refusal text. The tables come from the shared drafts header, one test for each group, and `run`
 * applies a change, calls the check and compares the outcome. Two further tests work outside the
 * tables: one feeds JSON text with a key written twice, the other calls the gap counter and the
 * text normaliser directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authoring/draft_check.hpp"
#include "authoring_test_drafts.hpp"

namespace nolvex::authoring {
namespace {

using namespace test_drafts;

void run(const std::vector<DraftCase>& cases) {
  for (const auto& c : cases) {
    // A fresh draft for each case keeps one change from leaking into the next.
    Value d = base_draft();
    c.change(d);
    const auto result = validate_generated_exam_draft(d);
    if (c.reason.empty()) {
      EXPECT_TRUE(result) << c.what << ": " << result.error();
    } else {
      // The assertion must come before `error()` is read, which a passing result does not hold. On
      // failure it leaves `run`, so the rest of that table is skipped.
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().code, ErrorCode::draft_invalid) << c.what;
      EXPECT_EQ(result.error().text, "generated draft failed validation: " + c.reason) << c.what;
    }
  }
}

TEST(AuthoringDraftCheck, ReadingTextsOfTheTypedView) { run(reading_cases()); }
TEST(AuthoringDraftCheck, RulesOfEachQuestionKind) { run(question_cases()); }
TEST(AuthoringDraftCheck, SectionCountsPromptsAndModelForms) { run(section_cases()); }
TEST(AuthoringDraftCheck, ReadingPassages) { run(passage_cases()); }
TEST(AuthoringDraftCheck, PointsAndTheFirstBrokenRule) { run(order_cases()); }

// A draft comes from a model, not from our page: a key written twice keeps its last value.
TEST(AuthoringDraftCheck, RepeatedKeyKeepsItsLastValue) {
  const std::string text = json::write(base_draft());
  // The repeated key has to be spliced in as text. Here 39 follows 1.5 and the draft passes; in
  // `fraction_last` 1.5 follows 39 and is refused as no integer.
  const std::string fraction_first = "{\"durationMinutes\":1.5," + text.substr(1);
  const std::string fraction_last = text.substr(0, text.size() - 1) + ",\"durationMinutes\":1.5}";
  EXPECT_TRUE(validate_generated_exam_draft(*json::parse_json(fraction_first)));
  const auto result = validate_generated_exam_draft(*json::parse_json(fraction_last));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "generated draft failed validation: invalid type: floating point `1.5`, expected i64");
}

TEST(AuthoringDraftCheck, GapsAndNormalisedText) {
  struct Gaps {
    const char* text;
    std::size_t gaps;
  };
  // A run of three or more underscores is one gap however long it is, so ten in a row count 1,
  // while "_ _ _" has no run long enough.
  const Gaps gaps[] = {
      {"a __ b", 0}, {"a ___ b ____", 2}, {"", 0},         {"___", 1},    {"end ___", 1},
      {"_ _ _", 0},  {"__________", 1},   {"a___b___", 2}, {"＿＿＿", 0},  // full-width low lines are not '_'
  };
  for (const auto& g : gaps) EXPECT_EQ(generated_blank_count(g.text), g.gaps) << g.text;

  struct Normal {
    const char* text;
    const char* normal;
  };
  // Only closing marks are stripped: "Wait... what?!." loses its last three characters but keeps
  // the dots inside.
  const Normal normals[] = {
      {"  The Cat  sat. ", "the cat sat"},
      {"the cat sat", "the cat sat"},
      {"Why?!", "why"},
      {"Wait... what?!.", "wait... what"},
      {"\u00a0Paris\u3000\tRome\u2028", "paris rome"},  // Unicode white space, not only ASCII
      {"ΣΑΣ", "σας"},                                   // full lower case with the final sigma
      {"a?b", "a?b"},
      {"?!.", ""},
      {"", ""},
  };
  for (const auto& n : normals) EXPECT_EQ(normalized_generated_text(n.text), n.normal) << n.text;
}

}  // namespace
}  // namespace nolvex::authoring

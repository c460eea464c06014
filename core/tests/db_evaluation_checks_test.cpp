/*
 * Feeds hand-made grading results to the evaluation and narrative checks and compares the score or
 * the error text that comes back. One valid evaluation serves as the base, and most cases change a
 * place or two in it by JSON pointer, so that a refusal can be traced to a single rule. Fresh
 * evaluations are judged against the question's rubric and points; stored ones may also be a short
 * stub for a question left unanswered. No database is opened: the functions under test take plain
 * values.
 */
#include "db/evaluation_checks.hpp"
#include "db_grading_test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nolvex::db {
namespace {

using testing::parsed;
using testing::with;
using testing::dropped;

// A 5-point question graded on three criteria; the rubric's maxima are 2, 2 and 1.
StoredOpenQuestion question(std::string learner_answer = "An answer") {
  // The learner's answer matters only to the stored-evaluation cases, where a blank one decides
  // whether a stub is allowed. The maxima add up to the question's 5 points.
  return StoredOpenQuestion{"q", "Why?", {{"Idea", 2}, {"Evidence", 2}, {"Style", 1}}, "Because.",
                            std::move(learner_answer), 5};
}

// The base every case starts from, built anew on each call so that no case sees another's change.
// The points 2 + 1.5 + 0 match the score of 3.5. Its questionId differs from the question's "q"
// and it still passes, so the id is not compared.
json::Value evaluation() {
  return parsed(R"({"questionId":"whatever","criteria":[
    {"criterion":"Evidence","points":2,"comment":"Strong."},
    {"criterion":"Idea","points":1.5,"comment":"Mostly."},
    {"criterion":"Style","points":0,"comment":"Rough."}],
    "score":3.5,"overallFeedback":"Fine.","improvementAdvice":"Polish.","confidence":"high"})");
}

TEST(DbEvaluationChecks, EvaluationRules) {
  struct Case {
    const char* name;
    json::Value evaluation;
    double score;  // -1: refused with "invalid_grading_result"
  };
  // Where a case changes points it usually changes the score as well, so that the sum still agrees
  // and only the rule in its name can refuse it. Dropping Evidence with its 2 points, for example,
  // needs a score of 1.5. A score of 3.5000004 is 4e-7 off the sum and passes, but the result is
  // the sum, 3.5, not the number given.
  const Case cases[] = {
      {"criteria in another order than the rubric", evaluation(), 3.5},
      {"a criterion at its maximum", with(with(evaluation(), "/criteria/2/points", "1"), "/score", "4.5"), 4.5},
      {"a score within 1e-6 of the sum gives the sum", with(evaluation(), "/score", "3.5000004"), 3.5},
      {"a score 1e-5 off", with(evaluation(), "/score", "3.50001"), -1},
      {"a score that is a text", with(evaluation(), "/score", R"("3.5")"), -1},
      {"no score", dropped(evaluation(), "/score"), -1},
      {"a negative award", with(with(evaluation(), "/criteria/2/points", "-0.5"), "/score", "3"), -1},
      {"a criterion above its maximum by 0.01", with(with(evaluation(), "/criteria/2/points", "1.01"), "/score", "4.51"),
       -1},
      {"points that are a text", with(evaluation(), "/criteria/2/points", R"("0")"), -1},
      {"a name with a trailing space", with(evaluation(), "/criteria/0/criterion", R"("Evidence ")"), -1},
      {"a name in other letter case", with(evaluation(), "/criteria/0/criterion", R"("evidence")"), -1},
      {"a name outside the rubric", with(evaluation(), "/criteria/0/criterion", R"("Tone")"), -1},
      {"the same criterion twice", with(with(evaluation(), "/criteria/2/criterion", R"("Idea")"), "/criteria/2/points", "0"),
       -1},
      {"one criterion too few", dropped(with(evaluation(), "/score", "1.5"), "/criteria/0"), -1},
      {"criteria not a list", with(evaluation(), "/criteria", "{}"), -1},
      {"a comment of only spaces", with(evaluation(), "/criteria/1/comment", R"(" \u00a0 ")"), -1},
      {"no comment", dropped(evaluation(), "/criteria/1/comment"), -1},
      {"blank overall feedback", with(evaluation(), "/overallFeedback", R"("")"), -1},
      {"advice that is not a text", with(evaluation(), "/improvementAdvice", "[]"), -1},
      {"confidence High", with(evaluation(), "/confidence", R"("High")"), -1},
      {"confidence medium", with(evaluation(), "/confidence", R"("medium")"), -1},
      {"confidence low", with(evaluation(), "/confidence", R"("low")"), 3.5},
      {"noAnswer false is a full evaluation", with(evaluation(), "/noAnswer", "false"), 3.5},
      {"not an object", parsed("[]"), -1},
  };
  for (const auto& c : cases) {
    auto got = validated_evaluation_score(question(), c.evaluation);
    // Real scores are zero or more, which leaves -1 free to mark a refusal.
    if (c.score < 0) {
      EXPECT_EQ(got.error(), "invalid_grading_result") << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      // Exact comparison works because 3.5 and 4.5 have exact binary forms and the result is the
      // sum of the points.
      EXPECT_EQ(*got, c.score) << c.name;
    }
  }
}

TEST(DbEvaluationChecks, PointsAreComparedWithinTheTolerance) {
  // 0.1 + 0.2 is 0.30000000000000004: full marks on a 0.3-point question, and the score is the question's points.
  const StoredOpenQuestion small{"q", "p", {{"A", 0.1}, {"B", 0.2}}, "m", "answer", 0.3};
  auto full = parsed(R"({"criteria":[{"criterion":"A","points":0.1,"comment":"c"},
    {"criterion":"B","points":0.2,"comment":"c"}],"score":0.3,"overallFeedback":"f","improvementAdvice":"a",
    "confidence":"high"})");
  auto got = validated_evaluation_score(small, full);
  ASSERT_TRUE(got) << got.error();
  // The raw sum lies a hair above 0.3; the score must be exactly the question's points, so that
  // full marks compare equal to them.
  EXPECT_EQ(*got, 0.3);

  // A criterion whose own maximum is exceeded by float error only; and sums above the question's points.
  auto above = with(with(full, "/criteria/1/points", "0.2000009"), "/score", "0.3000009");
  // 0.2000009 is 9e-7 over B's maximum, inside the 1e-6 tolerance, and the excess is not passed
  // on: the score is still 0.3.
  EXPECT_EQ(*validated_evaluation_score(small, above), 0.3);
  // Now B is 2e-6 over its maximum, outside the tolerance. The score is raised to match, so a
  // disagreement with the sum is not what refuses it.
  above = with(with(full, "/criteria/1/points", "0.200002"), "/score", "0.300002");
  EXPECT_EQ(validated_evaluation_score(small, above).error(), "invalid_grading_result");

  // A rubric whose maxima add up to more than the question (a stored exam may hold one): the sum decides.
  const StoredOpenQuestion loose{"q", "p", {{"A", 2}, {"B", 2}}, "m", "answer", 3};
  // The maxima allow 4 points but the question only 3. Awards of 2 + 1 stay within it.
  auto both = parsed(R"({"criteria":[{"criterion":"A","points":2,"comment":"c"},
    {"criterion":"B","points":1,"comment":"c"}],"score":3,"overallFeedback":"f","improvementAdvice":"a",
    "confidence":"high"})");
  EXPECT_EQ(*validated_evaluation_score(loose, both), 3);
  // 1.1 is well under B's own maximum of 2, yet the total of 3.1 is more than the question is
  // worth.
  EXPECT_EQ(validated_evaluation_score(loose, with(with(both, "/criteria/1/points", "1.1"), "/score", "3.1")).error(),
            "invalid_grading_result");
}

TEST(DbEvaluationChecks, ARubricNamingOneCriterionTwiceNeverPasses) {
  const StoredOpenQuestion twice{"q", "p", {{"A", 1}, {"A", 1}}, "m", "answer", 2};
  // Repeating "A" mirrors the rubric but names a criterion twice; using "B" avoids the repeat but
  // names one the rubric lacks. Neither way can satisfy such a rubric, though points and score add
  // up in both.
  for (const char* other : {"A", "B"}) {
    auto e = parsed(R"({"criteria":[{"criterion":"A","points":1,"comment":"c"},{"criterion":")" + std::string(other) +
                    R"(","points":1,"comment":"c"}],"score":2,"overallFeedback":"f","improvementAdvice":"a",
                    "confidence":"high"})");
    EXPECT_EQ(validated_evaluation_score(twice, e).error(), "invalid_grading_result") << other;
  }
}

TEST(DbEvaluationChecks, StoredEvaluations) {
  // A stub has no criteria, feedback or confidence, so it could not pass the full rules and needs
  // its own.
  const auto stub = parsed(R"({"questionId":"q","score":0,"noAnswer":true})");
  struct Case {
    const char* name;
    std::string learner_answer;
    json::Value evaluation;
    const char* result;  // the score as text, or the error
  };
  // A stub needs three things together: noAnswer true, a score of zero and a blank learner answer.
  // A broken stub gives invalid_recheck_result, while a broken full evaluation keeps the error of
  // the full rules. noAnswer as the number 1 is not the boolean true, so the evaluation is judged
  // in full, and there a blank answer is no obstacle.
  const Case cases[] = {
      {"the stub for an unanswered question", "", stub, "0"},
      {"the stub for a blank answer", " \n", stub, "0"},
      {"a stub with -0", "", with(stub, "/score", "-0.0"), "0"},
      {"the stub for an answered question", "An answer", stub, "invalid_recheck_result"},
      {"a stub scoring 0.5", "", with(stub, "/score", "0.5"), "invalid_recheck_result"},
      {"a stub without a score", "", dropped(stub, "/score"), "invalid_recheck_result"},
      {"a full evaluation", "An answer", evaluation(), "3.5"},
      {"noAnswer of another kind is judged in full", "", with(evaluation(), "/noAnswer", "1"), "3.5"},
      {"a broken full evaluation", "An answer", with(evaluation(), "/confidence", R"("sure")"), "invalid_grading_result"},
  };
  for (const auto& c : cases) {
    auto got = persisted_evaluation_score(question(c.learner_answer), c.evaluation);
    std::string shown = got ? json::write(json::Value(*got)) : got.error().text;
    // A zero score is written as 0.0 and shortened to match the table. Only that exact text is
    // replaced, so a negative zero written with its sign would fail the "-0.0" case.
    if (shown == "0.0") shown = "0";
    EXPECT_EQ(shown, c.result) << c.name;
  }
}

TEST(DbEvaluationChecks, NarrativeRules) {
  // The extra member shows that unknown members are allowed, even when null.
  const auto good = parsed(
      R"({"strengths":"a","weaknesses":"b","mistakePatterns":"c","recommendedReview":"d","extra":null})");
  EXPECT_TRUE(validate_narrative(good));
  // The first four each spoil one of the required texts: a list, only spaces, missing, null. The
  // last two are not objects at all, and one is a text that merely spells a member's name.
  for (const auto& bad : {with(good, "/strengths", R"(["a","b"])"), with(good, "/weaknesses", R"("  ")"),
                          dropped(good, "/mistakePatterns"), with(good, "/recommendedReview", "null"), parsed("null"),
                          parsed(R"("strengths")")})
    EXPECT_EQ(validate_narrative(bad).error(), "invalid_narrative_result") << json::write(bad);
}

}  // namespace
}  // namespace nolvex::db

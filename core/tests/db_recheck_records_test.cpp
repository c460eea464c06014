/*
 * Checks the second look at one open question and the closing narrative, both done on an attempt
 * that is already graded. For each there is a function that reads the stored rows and builds the
 * model's input, and one that checks a result and writes it into the grading document. The fixture
 * plants an attempt in a chosen state; the refusal tests take a snapshot of the tables and compare
 * it after the call, so a refusal that writes shows up. The last test runs grading, re-check and
 * narrative in that order, starting from an attempt whose grading is pending.
 */
#include "db/grading_records.hpp"
#include "db/recheck_records.hpp"
#include "db_grading_test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nolvex::db {
namespace {

using testing::kObjectiveGrading;
using testing::kOpenExam;
using testing::o1_evaluation;
using testing::parsed;
using testing::with;
using testing::dropped;

// Written compact with its keys in byte order, because one test splices this text straight into
// the expected output.
const char* kStub = R"({"noAnswer":true,"questionId":"o2","score":0})";

// A re-check of o1 awarding 1 + 0.5 + 0.5 = 2 instead of 3.
json::Value o1_recheck() {
  // The criteria come as C, A, B while the rubric lists A, B, C: a result may use another order,
  // and it is stored as it came.
  return parsed(R"({"questionId":"o1","criteria":[{"criterion":"C","points":0.5,"comment":"Ok."},
    {"criterion":"A","points":1,"comment":"Less."},{"criterion":"B","points":0.5,"comment":"Weak."}],
    "score":2,"overallFeedback":"On reflection.","improvementAdvice":"Cite.","confidence":"high"})");
}

// The argument tells two narratives apart, or makes one invalid when it is blank. The keys of
// "more" are out of order so that a test can see them sorted in the stored text.
json::Value narrative(const char* strengths = "Clear writing.") {
  json::Value n = parsed(R"({"weaknesses":"w","mistakePatterns":"m","recommendedReview":"r","more":{"z":1,"a":2}})");
  n["strengths"] = strengths;
  return n;
}

class DbRecheckRecords : public testing::GradingDb {
 protected:
  // As grading leaves it: o1 answered and evaluated (3 of 4), o2 unanswered, score 1 + 3 of 1 + 4 + 2.
  void plant_graded(const std::string& answers = R"({"o1":"my answer","q1":0})") {
    json::Value doc = parsed(R"({"objective":{"earnedPoints":1,"possiblePoints":1}})");
    // One entry per open question, with its id and its first evaluation under "original"; a later
    // re-check is added beside it under "recheck".
    doc["openEnded"] = {{{"questionId", "o1"}, {"original", o1_evaluation()}},
                        {{"questionId", "o2"}, {"original", parsed(kStub)}}};
    plant("graded", answers, json::write(doc));
    // The score columns are set apart from the document. They hold 4 of 7 in advance, so a test
    // can tell a recount from a value left alone.
    sql("UPDATE attempts SET score = 4, total_points = 7");
  }
};

TEST_F(DbRecheckRecords, ThePayloadCarriesTheQuestionTheFirstEvaluationAndTheNote) {
  plant_graded();
  const std::string before = tables();
  auto payload = recheck_worker_payload(db(), "at-1", "u1", "o1", "", "ui");
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(json::write(*payload),
            R"({"contentLanguage":"he","learnerNote":"","originalEvaluation":)" + json::write(o1_evaluation()) +
                R"(,"question":{"id":"o1","learnerAnswer":"my answer","modelAnswer":"Because.","points":4.0,)"
                R"("prompt":"Why?","rubric":[{"criterion":"A","points":1.5},{"criterion":"B","points":1.5},)"
                R"({"criterion":"C","points":1.0}]},"uiLanguage":"ui"})");
  EXPECT_EQ(tables(), before);
}

TEST_F(DbRecheckRecords, ARecheckReplacesOneScoreAndKeepsTheTotal) {
  plant_graded();
  auto detail = complete_recheck_attempt(db(), "at-1", "u1", "o1", o1_recheck());
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ(score_and_total(), "graded 3.0 7.0");  // 1 + 2 (not 3) + 0
  const json::Value& entry = detail->grading_json->at("openEnded").at(0);
  EXPECT_EQ(entry.at("original"), o1_evaluation());
  EXPECT_EQ(entry.at("recheck"), o1_recheck());
  EXPECT_EQ(json::write(*detail->grading_json), grading_text());

  // Once per question, refused when asked and when stored.
  const std::string before = tables();
  EXPECT_EQ(recheck_worker_payload(db(), "at-1", "u1", "o1", "again", "en").error(), "recheck_already_used");
  // This result is a valid evaluation of o1, so the earlier re-check is the one reason left to
  // refuse it.
  EXPECT_EQ(complete_recheck_attempt(db(), "at-1", "u1", "o1", o1_evaluation()).error(), "recheck_already_used");
  EXPECT_EQ(tables(), before);

  // The narrative then summarises the re-check for o1 and the stub for o2.
  auto input = narrative_worker_payload(db(), "at-1", "u1", "he");
  ASSERT_TRUE(input) << input.error();
  // For o1 the re-check stands in for the original, which is left out of the input; o2 has no
  // re-check, so its original goes in.
  EXPECT_EQ(json::write(*input),
            R"({"openEnded":[)" + json::write(o1_recheck()) + "," + kStub + R"(],"uiLanguage":"he"})");
}

TEST_F(DbRecheckRecords, RefusedRechecks) {
  struct Case {
    const char* name;
    std::string question;
    json::Value result;
    const char* payload_error;
    const char* completion_error;
  };
  // In the first two cases the result names the question asked about, so the refusal comes from
  // the question and not from a mismatch. A null payload error marks a case whose fault lies in
  // the result alone, which the payload function doesn't get.
  const Case cases[] = {
      {"an unanswered question", "o2", with(o1_recheck(), "/questionId", R"("o2")"), "recheck_no_answer",
       "recheck_no_answer"},
      {"the choice question", "q1", with(o1_recheck(), "/questionId", R"("q1")"), "invalid_recheck_input",
       "invalid_recheck_result"},
      {"an unknown question", "o9", o1_recheck(), "invalid_recheck_input", "invalid_recheck_result"},
      {"a result naming another question", "o1", with(o1_recheck(), "/questionId", R"("o2")"), nullptr,
       "invalid_recheck_result"},
      {"a result without a question id", "o1", dropped(o1_recheck(), "/questionId"), nullptr, "invalid_recheck_result"},
      {"a criterion outside the rubric", "o1", with(o1_recheck(), "/criteria/0/criterion", R"("D")"), nullptr,
       "invalid_grading_result"},
  };
  for (const auto& c : cases) {
    // Clears the rows of the case before, since the same attempt id is used again. Attempts go
    // first because their rows name an exam.
    sql("DELETE FROM attempts; DELETE FROM exams;");
    plant_graded();
    const std::string before = tables();
    if (c.payload_error)
      EXPECT_EQ(recheck_worker_payload(db(), "at-1", "u1", c.question, "note", "en").error(), c.payload_error) << c.name;
    EXPECT_EQ(complete_recheck_attempt(db(), "at-1", "u1", c.question, c.result).error(), c.completion_error) << c.name;
    EXPECT_EQ(tables(), before) << c.name;
  }
}

TEST_F(DbRecheckRecords, RefusedByTheStoredDocuments) {
  struct Case {
    const char* name;
    std::string status, answers;
    std::optional<std::string> grading;
    const char* payload_error;
    const char* completion_error;
  };
  json::Value doc = parsed(R"({"objective":{"earnedPoints":1,"possiblePoints":1}})");
  // The same document as in plant_graded(); the cases below damage one place in it, or change what
  // is stored around it.
  doc["openEnded"] = {{{"questionId", "o1"}, {"original", o1_evaluation()}}, {{"questionId", "o2"}, {"original", parsed(kStub)}}};
  // The two functions need different things. The payload reads the entry for o1 and its original;
  // storing recounts the score, so it also needs the objective points and a valid entry for o2.
  // The stub of o2 holds only while o2 is unanswered: with "o2":"b" the same document is refused.
  // A "recheck" key counts as used even when its value is null.
  const Case cases[] = {
      {"grading pending", "grading_pending", R"({"o1":"a"})", json::write(doc), "attempt_not_graded",
       "attempt_not_graded"},
      {"graded at submission", "graded", R"({"o1":"a"})", kObjectiveGrading, "invalid_recheck_input",
       "invalid_recheck_result"},
      {"no grading document", "graded", R"({"o1":"a"})", std::nullopt, "invalid_recheck_input",
       "invalid_recheck_result"},
      {"no entry for the question", "graded", R"({"o1":"a"})", json::write(dropped(doc, "/openEnded/0")),
       "invalid_recheck_input", "invalid_recheck_result"},
      // Storing needs no first evaluation: only the input, which sends it to the model, refuses.
      {"an entry without original", "graded", R"({"o1":"a"})", json::write(dropped(doc, "/openEnded/0/original")),
       "invalid_recheck_input", nullptr},
      {"a re-check key of null", "graded", R"({"o1":"a"})", json::write(with(doc, "/openEnded/0/recheck", "null")),
       "recheck_already_used", "recheck_already_used"},
      {"objective without its points", "graded", R"({"o1":"a"})", json::write(dropped(doc, "/objective/earnedPoints")),
       nullptr, "invalid_recheck_result"},
      // The score is counted over every entry again: a stored entry that no longer holds fails the re-check.
      {"another entry naming no question", "graded", R"({"o1":"a"})",
       json::write(with(doc, "/openEnded/1/questionId", R"("o7")")), nullptr, "invalid_recheck_result"},
      {"a stub for an answered question", "graded", R"({"o1":"a","o2":"b"})", json::write(doc), nullptr,
       "invalid_recheck_result"},
      {"a stored evaluation breaking a rule", "graded", R"({"o1":"a","o2":"b"})",
       json::write(with(doc, "/openEnded/1/original", json::write(with(o1_evaluation(), "/questionId", R"("o2")")))),
       nullptr, "invalid_grading_result"},
      {"answers no longer an object", "graded", "[]", json::write(doc), "invalid_grading_input", "invalid_grading_input"},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM attempts; DELETE FROM exams;");
    plant(c.status, c.answers, c.grading);
    const std::string before = tables();
    if (c.payload_error)
      EXPECT_EQ(recheck_worker_payload(db(), "at-1", "u1", "o1", "", "en").error(), c.payload_error) << c.name;
    // Called even where the payload was refused, because storing makes its own checks and may
    // accept what the payload can't use.
    auto stored = complete_recheck_attempt(db(), "at-1", "u1", "o1", o1_recheck());
    // A null completion error means the result is stored. The tables have then changed, so the
    // comparison below must be skipped.
    if (!c.completion_error) {
      EXPECT_TRUE(stored) << c.name << ": " << stored.error();
      continue;
    }
    EXPECT_EQ(stored.error(), c.completion_error) << c.name;
    EXPECT_EQ(tables(), before) << c.name;
  }
}

TEST_F(DbRecheckRecords, TheNarrativeIsReplacedAndTheScoreStays) {
  plant_graded();
  ASSERT_TRUE(complete_narrative_attempt(db(), "at-1", "u1", narrative("First.")));
  auto detail = complete_narrative_attempt(db(), "at-1", "u1", narrative("Second."));
  ASSERT_TRUE(detail) << detail.error();
  // The second narrative takes the place of the first as a whole, and the score columns keep 4 of
  // 7. The stored keys are sorted: mistakePatterns before more, and a before z.
  EXPECT_EQ(detail->grading_json->at("narrative"), narrative("Second."));
  EXPECT_EQ(score_and_total(), "graded 4.0 7.0");
  EXPECT_NE(grading_text().find(R"("narrative":{"mistakePatterns":"m","more":{"a":2,"z":1},)"), std::string::npos);

  // The narrative is judged before the attempt is looked for.
  EXPECT_EQ(complete_narrative_attempt(db(), "nope", "u1", narrative(" ")).error(), "invalid_narrative_result");
  EXPECT_EQ(complete_narrative_attempt(db(), "nope", "u1", narrative()).error(), "attempt_not_found");
  EXPECT_EQ(complete_narrative_attempt(db(), "at-1", "", narrative()).error(), "account_id_required");
}

TEST_F(DbRecheckRecords, RefusedNarratives) {
  struct Case {
    const char* name;
    std::string status;
    std::optional<std::string> grading;
    const char* payload_error;
    const char* completion_error;  // nullptr: stored
  };
  // Building the input needs an evaluation that is an object. Storing asks for less: the grading
  // document must be an object, but its openEnded list may be empty or hold entries without a
  // usable evaluation.
  const Case cases[] = {
      {"grading pending", "grading_pending", kObjectiveGrading, "attempt_not_graded", "attempt_not_graded"},
      {"graded at submission", "graded", kObjectiveGrading, "invalid_narrative_input", nullptr},
      {"no grading document", "graded", std::nullopt, "invalid_narrative_input", "invalid_narrative_result"},
      {"a grading document that is a list", "graded", "[]", "invalid_narrative_input", "invalid_narrative_result"},
      {"an empty list", "graded", R"({"openEnded":[]})", "invalid_narrative_input", nullptr},
      {"an entry without evaluations", "graded", R"({"openEnded":[{"questionId":"o1"}]})", "invalid_narrative_input",
       nullptr},
      {"an evaluation that is a text", "graded", R"({"openEnded":[{"questionId":"o1","original":"x"}]})",
       "invalid_narrative_input", nullptr},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM attempts; DELETE FROM exams;");
    plant(c.status, R"({"o1":"a"})", c.grading);
    const std::string before = tables();
    EXPECT_EQ(narrative_worker_payload(db(), "at-1", "u1", "en").error(), c.payload_error) << c.name;
    EXPECT_EQ(tables(), before) << c.name;
    auto stored = complete_narrative_attempt(db(), "at-1", "u1", narrative());
    if (c.completion_error) {
      EXPECT_EQ(stored.error(), c.completion_error) << c.name;
      EXPECT_EQ(tables(), before) << c.name;
    } else {
      EXPECT_TRUE(stored) << c.name << ": " << stored.error();
    }
  }
}

TEST_F(DbRecheckRecords, GradingThenRecheckThenNarrative) {
  plant("grading_pending", R"({"o1":"mine","o2":""})", kObjectiveGrading);
  // The result covers o1 alone, since o2 has an empty answer. The score becomes 1 + 3 + 0 = 4, the
  // re-check brings it to 1 + 2 + 0 = 3, and the narrative leaves it there.
  ASSERT_TRUE(complete_grading_attempt(db(), "at-1", "u1", parsed(R"({"openEnded":[)" + json::write(o1_evaluation()) + "]}")));
  EXPECT_EQ(score_and_total(), "graded 4.0 7.0");
  ASSERT_TRUE(complete_recheck_attempt(db(), "at-1", "u1", "o1", o1_recheck()));
  EXPECT_EQ(score_and_total(), "graded 3.0 7.0");
  ASSERT_TRUE(complete_narrative_attempt(db(), "at-1", "u1", narrative()));
  EXPECT_EQ(score_and_total(), "graded 3.0 7.0");
}

}  // namespace
}  // namespace nolvex::db

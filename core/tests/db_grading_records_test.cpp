/*
 * Tests the two database steps of grading open-response questions: grading_worker_payload() builds
 * the request for the model, and complete_grading_attempt() checks the model's result, stores it
 * and scores the attempt. A test plants an exam and an attempt, calls one or both for attempt at-1
 * of account u1, and reads the stored text back. Both steps need an attempt in grading_pending,
 * and a completion moves it to graded, so it succeeds once. The payload step must write nothing,
 * and neither may a refused completion, which the tests show by comparing tables() before and
 * after.
 */
#include "db/grading_records.hpp"
#include "db_grading_test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nolvex::db {
namespace {

using testing::kObjectiveGrading;
using testing::kOpenExam;
using testing::o1_evaluation;
using testing::o2_evaluation;
using testing::parsed;
using testing::with;
using testing::dropped;

// Parsed and written again, so that it comes from the same writer as the exam_with() variants and
// differs from them only in the value they change. In this exam /questions/0 is o1, worth 4, and
// /questions/2 is o2, worth 2; the choice question q1, worth 1, stands between them.
const std::string kExam = json::write(parsed(kOpenExam));

// The value is JSON text, so a string carries its own quotes: "0" sets a number, R"("4")" sets a
// text.
std::string exam_with(const std::string& pointer, const std::string& value) {
  return json::write(with(parsed(kOpenExam), pointer, value));
}

// With no evaluations this still has an empty openEnded list, which is valid when nothing was
// answered. A result without the key is refused, so the two must not be confused.
json::Value result_of(std::initializer_list<json::Value> evaluations) {
  json::Value r = {{"openEnded", json::Value::array()}};
  for (const auto& e : evaluations) r["openEnded"].push_back(e);
  return r;
}

// The stored form of o1_evaluation(): the evaluation goes under "original", and its questionId is
// repeated beside it. Keys are in alphabetical order, and the additional key "extra" is kept. The
// score 3 is the sum of its criteria, 1.5 + 1 + 0.5.
const char* kO1Stored =
    R"({"original":{"confidence":"med","criteria":[{"comment":"Clear.","criterion":"A","points":1.5},)"
    R"({"comment":"Thin.","criterion":"B","points":1},{"comment":"Short.","criterion":"C","points":0.5}],)"
    R"("extra":[1],"improvementAdvice":"Add a source.","overallFeedback":"Good.","questionId":"o1","score":3},)"
    R"("questionId":"o1"})";
// What completion itself writes for an open question without a usable answer. The model never sees
// that question, so there is no evaluation to store.
const char* kO2Stub = R"({"original":{"noAnswer":true,"questionId":"o2","score":0},"questionId":"o2"})";

class DbGradingRecords : public testing::GradingDb {};

// White space decides only whether there is an answer; the text itself is sent untrimmed, with its
// leading space and newline. o2 holds only spaces and is left out, and q1 is left out because it
// is a choice question, although it has an answer.
TEST_F(DbGradingRecords, ThePayloadListsTheAnsweredQuestionsAsStored) {
  plant("grading_pending", R"({"o1":" my answer\n","q1":0,"o2":"  "})", kObjectiveGrading);
  const std::string before = tables();
  auto payload = grading_worker_payload(db(), "at-1", "u1", "any text");
  ASSERT_TRUE(payload) << payload.error();
  // Comparing the whole text also catches a key too many, such as grading data that should not
  // reach the model. Points are written as doubles, hence 4.0 and 1.0.
  EXPECT_EQ(json::write(*payload),
            R"({"contentLanguage":"he","questions":[{"id":"o1","learnerAnswer":" my answer\n",)"
            R"("modelAnswer":"Because.","points":4.0,"prompt":"Why?","rubric":[{"criterion":"A","points":1.5},)"
            R"({"criterion":"B","points":1.5},{"criterion":"C","points":1.0}]}],"uiLanguage":"any text"})");
  EXPECT_EQ(tables(), before);
}

// Only a text with something besides white space is an answer. The content language falls back to
// en when the exam has none or it is not a text; a blank text is still a text and is sent as it
// stands.
TEST_F(DbGradingRecords, WhatCountsAsAnAnswerAndWhichLanguageIsSent) {
  struct Case {
    std::string answers, content;
    // The id list and the language joined by one space. The last row expects "[]" followed by two
    // spaces: the separator and the blank language itself.
    const char* ids_and_language;
  };
  const Case cases[] = {
      {R"({"o1":"a","o2":"b"})", kExam, R"(["o1","o2"] he)"},
      {R"({"o1":5,"o2":"\u3000\t"})", kExam, R"([] he)"},  // a number; only white space
      {R"({"o1":["a"],"o2":null})", kExam, R"([] he)"},
      {R"({"O1":"a","o2 ":"b"})", kExam, R"([] he)"},  // ids are matched exactly
      {"{}", exam_with("/contentLanguage", "7"), "[] en"},
      {"{}", json::write(dropped(parsed(kOpenExam), "/contentLanguage")), "[] en"},
      {"{}", exam_with("/contentLanguage", R"(" ")"), "[]  "},
  };
  for (const auto& c : cases) {
    // Every row plants the same ids again, so the previous row must go first. Attempts refer to
    // exams by exam_id and are therefore deleted before them.
    sql("DELETE FROM attempts; DELETE FROM exams;");
    plant("grading_pending", c.answers, kObjectiveGrading, c.content);
    auto payload = grading_worker_payload(db(), "at-1", "u1", "en");
    // Fatal on purpose, since the lines below read the payload, which does not exist after an
    // error.
    ASSERT_TRUE(payload) << c.answers << ": " << payload.error();
    json::Value ids = json::Value::array();
    for (const auto& q : payload->at("questions")) ids.push_back(q.at("id"));
    EXPECT_EQ(json::write(ids) + " " + payload->at("contentLanguage").get<std::string>(), c.ids_and_language)
        << c.answers;
  }
}

// Both operations must refuse these inputs with the same code. The completion gets an empty
// result, and no row has a usable answer, so the result would fit and only the row's own defect
// can cause the refusal.
TEST_F(DbGradingRecords, QuestionsThatCannotBeGradedRefuseThePayloadAndTheCompletion) {
  struct Case {
    const char* name;
    std::string status, answers, content;
    const char* error;
  };
  // The rubric rows keep the sum right where another rule is meant: five criteria of 0.4 make 2,
  // the points of o2, so only their number is wrong. Conversely 1.5 + 1.5 + 1.0000011 exceeds the
  // 4 points of o1 by 1.1e-6, which is already too much. Where both open questions are dropped,
  // index 2 goes first, because removing index 0 would shift the later ones.
  const Case cases[] = {
      {"graded", "graded", "{}", kExam, "attempt_not_grading_pending"},
      {"in progress", "in_progress", "{}", kExam, "attempt_not_grading_pending"},
      {"answers a list", "grading_pending", "[]", kExam, "invalid_grading_input"},
      {"answers null", "grading_pending", "null", kExam, "invalid_grading_input"},
      {"answers a list, no open question", "grading_pending", "[]",
       json::write(dropped(dropped(parsed(kOpenExam), "/questions/2"), "/questions/0")), "invalid_grading_input"},
      {"one criterion", "grading_pending", "{}", exam_with("/questions/2/rubric", R"([{"criterion":"X","points":2}])"),
       "invalid_grading_input"},
      {"five criteria", "grading_pending", "{}",
       exam_with("/questions/2/rubric", R"([{"criterion":"a","points":0.4},{"criterion":"b","points":0.4},)"
                                        R"({"criterion":"c","points":0.4},{"criterion":"d","points":0.4},)"
                                        R"({"criterion":"e","points":0.4}])"),
       "invalid_grading_input"},
      {"a rubric 1.1e-6 above the points", "grading_pending", "{}", exam_with("/questions/0/rubric/2/points", "1.0000011"),
       "invalid_grading_input"},
      {"a blank criterion", "grading_pending", "{}", exam_with("/questions/0/rubric/1/criterion", R"(" ")"),
       "invalid_grading_input"},
      {"a criterion worth 0", "grading_pending", "{}",
       exam_with("/questions/2/rubric", R"([{"criterion":"X","points":2},{"criterion":"Y","points":0}])"),
       "invalid_grading_input"},
      {"a blank prompt", "grading_pending", "{}", exam_with("/questions/2/prompt", R"("\n")"), "invalid_grading_input"},
      {"no model answer", "grading_pending", "{}", json::write(dropped(parsed(kOpenExam), "/questions/0/modelAnswer")),
       "invalid_grading_input"},
      {"0 points", "grading_pending", "{}", exam_with("/questions/0/points", "0"), "invalid_grading_input"},
      {"points as a text", "grading_pending", "{}", exam_with("/questions/0/points", R"("4")"), "invalid_grading_input"},
      {"a blank id", "grading_pending", "{}", exam_with("/questions/0/id", R"("")"), "invalid_grading_input"},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM attempts; DELETE FROM exams;");
    plant(c.status, c.answers, kObjectiveGrading, c.content);
    const std::string before = tables();
    EXPECT_EQ(grading_worker_payload(db(), "at-1", "u1", "en").error(), c.error) << c.name;
    EXPECT_EQ(complete_grading_attempt(db(), "at-1", "u1", result_of({})).error(), c.error) << c.name;
    // One snapshot covers both calls, since neither may write.
    EXPECT_EQ(tables(), before) << c.name;
  }

  // Without any open-response question only the payload refuses: there is nothing to ask the model.
  sql("DELETE FROM attempts; DELETE FROM exams;");
  // Drops the whole list, so a missing "questions" key is treated like an exam without open
  // questions.
  plant("grading_pending", "{}", kObjectiveGrading, json::write(dropped(parsed(kOpenExam), "/questions")));
  EXPECT_EQ(grading_worker_payload(db(), "at-1", "u1", "en").error(), "invalid_grading_input");
  EXPECT_EQ(grading_worker_payload(db(), "nope", "u1", "en").error(), "attempt_not_found");
  // An attempt of another account gets the same error as one that does not exist. A blank account
  // id has its own error, even though the attempt id is valid.
  EXPECT_EQ(grading_worker_payload(db(), "at-1", "u2", "en").error(), "attempt_not_found");
  EXPECT_EQ(grading_worker_payload(db(), "at-1", " ", "en").error(), "account_id_required");
}

// The result lists o2 before o1 and the stored list must still follow the exam. The rest of the
// grading document survives.
TEST_F(DbGradingRecords, CompletionStoresEntriesInExamOrderAndCountsTheAwardedPoints) {
  // The old openEnded value is not even a list; completion replaces it without reading it as one.
  // "keep" stands for keys completion knows nothing about, and they must come through with their
  // values.
  plant("grading_pending", R"({"o1":"a","o2":"b","q1":1})",
        R"({"objective":{"earnedPoints":1,"possiblePoints":1},"keep":{"b":1,"a":2},"openEnded":"old"})");
  auto narrative = parsed(R"({"strengths":"s","weaknesses":"w","mistakePatterns":"m","recommendedReview":"r","x":1})");
  auto result = result_of({o2_evaluation(), o1_evaluation()});  // reverse order
  result["narrative"] = narrative;
  // Unknown keys at the top level of the result are not stored, unlike the additional "x" inside
  // the narrative, which is kept.
  result["ignored"] = true;
  auto detail = complete_grading_attempt(db(), "at-1", "u1", result);
  ASSERT_TRUE(detail) << detail.error();

  const std::string o2_stored =
      R"({"original":{"confidence":"low","criteria":[{"comment":"Yes.","criterion":"X","points":1},)"
      R"({"comment":"No.","criterion":"Y","points":0}],"improvementAdvice":"More.","overallFeedback":"Half.",)"
      R"("questionId":"o2","score":1},"questionId":"o2"})";
  // Keys come out sorted at each level, so "keep" leads and its a comes before b although it was
  // planted the other way round.
  const std::string stored = R"({"keep":{"a":2,"b":1},"narrative":)" + json::write(narrative) +
                             R"(,"objective":{"earnedPoints":1,"possiblePoints":1},"openEnded":[)" + kO1Stored + "," +
                             o2_stored + "]}";
  EXPECT_EQ(grading_text(), stored);
  EXPECT_EQ(score_and_total(), "graded 5.0 7.0");  // 1 + 3 + 1 of 1 + 4 + 2
  EXPECT_EQ(detail->status, AttemptStatus::graded);
  // The returned detail must carry the same text as the row, so a caller need not read the attempt
  // again.
  EXPECT_EQ(json::write(*detail->grading_json), stored);
  EXPECT_EQ(detail->score, 5.0);

  // A second completion, however valid, finds the attempt graded and changes nothing.
  const std::string before = tables();
  EXPECT_EQ(complete_grading_attempt(db(), "at-1", "u1", result).error(), "attempt_not_grading_pending");
  EXPECT_EQ(tables(), before);
}

// A blank answer earns 0, but its question still counts in full: 1 + 3 + 0 earned of 1 + 4 + 2.
TEST_F(DbGradingRecords, UnansweredQuestionsGetTheStubAndCountInTheTotalOnly) {
  plant("grading_pending", R"({"o1":"answered","o2":" "})",
        R"({"objective":{"earnedPoints":1,"possiblePoints":1},"narrative":{"strengths":"kept"}})");
  // Only o1 is evaluated, because the result must cover the answered open questions and no others.
  auto detail = complete_grading_attempt(db(), "at-1", "u1", result_of({o1_evaluation()}));
  ASSERT_TRUE(detail) << detail.error();
  // Without a narrative in the result the stored one stays.
  EXPECT_EQ(grading_text(), std::string(R"({"narrative":{"strengths":"kept"},"objective":{"earnedPoints":1,)"
                                        R"("possiblePoints":1},"openEnded":[)") +
                                kO1Stored + "," + kO2Stub + "]}");
  EXPECT_EQ(score_and_total(), "graded 4.0 7.0");

  // Nothing answered: no question goes to the model, the empty result completes the grading.
  sql("DELETE FROM attempts; DELETE FROM exams;");
  // The number 7 is no answer, so o1 gets the stub as well, although its key is present.
  plant("grading_pending", R"({"o1":7})", R"({"objective":{"earnedPoints":0.5,"possiblePoints":1}})");
  EXPECT_EQ(json::write(grading_worker_payload(db(), "at-1", "u1", "en")->at("questions")), "[]");
  // The completion is needed even with nothing to ask the model, since it is what moves the
  // attempt out of grading_pending and adds both stubs.
  ASSERT_TRUE(complete_grading_attempt(db(), "at-1", "u1", result_of({})));
  EXPECT_EQ(grading_text(), std::string(R"({"objective":{"earnedPoints":0.5,"possiblePoints":1},"openEnded":[)") +
                                R"({"original":{"noAnswer":true,"questionId":"o1","score":0},"questionId":"o1"},)" +
                                kO2Stub + "]}");
  // 0.5 from the objective part plus 0 for both stubs, out of 1 + 4 + 2.
  EXPECT_EQ(score_and_total(), "graded 0.5 7.0");
}

// Each row has one thing wrong in the result or in the stored grading, and all must leave the
// attempt as it was, still pending and open to another completion.
TEST_F(DbGradingRecords, ARefusedResultStoresNothing) {
  const std::string two_answered = R"({"o1":"a","o2":"b"})";
  struct Case {
    const char* name;
    std::string answers;
    // nullopt means the attempt has no grading document at all; the text "null" is a document
    // holding JSON null. Both are refused, as there are no objective points to add to.
    std::optional<std::string> grading;
    json::Value result;
    const char* error;
  };
  // Pairs a valid evaluation of o1 with the given narrative, so only the narrative can be at
  // fault, and it has its own error code. A key holding null is refused, while leaving the key out
  // is allowed and keeps the stored narrative.
  auto narrative = [](const char* value) {
    auto r = result_of({o1_evaluation()});
    r["narrative"] = parsed(value);
    return r;
  };
  // The right number of evaluations is not enough: with only o1 answered, a single evaluation of
  // o2 or q1 is refused, as is o1 twice when o1 and o2 were answered. The score must match its
  // criteria, so 3.1 fails against 1.5 + 1 + 0.5 = 3.
  const Case cases[] = {
      {"no openEnded", R"({"o1":"a"})", kObjectiveGrading, parsed("{}"), "invalid_grading_result"},
      {"openEnded an object", R"({"o1":"a"})", kObjectiveGrading, parsed(R"({"openEnded":{}})"),
       "invalid_grading_result"},
      {"too few", two_answered, kObjectiveGrading, result_of({o1_evaluation()}), "invalid_grading_result"},
      {"too many", R"({"o1":"a"})", kObjectiveGrading, result_of({o1_evaluation(), o2_evaluation()}),
       "invalid_grading_result"},
      {"one question twice", two_answered, kObjectiveGrading, result_of({o1_evaluation(), o1_evaluation()}),
       "invalid_grading_result"},
      {"an unanswered question, count right", R"({"o1":"a"})", kObjectiveGrading, result_of({o2_evaluation()}),
       "invalid_grading_result"},
      {"the choice question", R"({"o1":"a"})", kObjectiveGrading,
       result_of({with(o1_evaluation(), "/questionId", R"("q1")")}), "invalid_grading_result"},
      {"a question id that is a number", R"({"o1":"a"})", kObjectiveGrading,
       result_of({with(o1_evaluation(), "/questionId", "1")}), "invalid_grading_result"},
      {"no question id", R"({"o1":"a"})", kObjectiveGrading, result_of({dropped(o1_evaluation(), "/questionId")}),
       "invalid_grading_result"},
      {"a criterion outside the rubric", R"({"o1":"a"})", kObjectiveGrading,
       result_of({with(o1_evaluation(), "/criteria/0/criterion", R"("Z")")}), "invalid_grading_result"},
      {"a score off its criteria", R"({"o1":"a"})", kObjectiveGrading,
       result_of({with(o1_evaluation(), "/score", "3.1")}), "invalid_grading_result"},
      {"no grading document", R"({"o1":"a"})", std::nullopt, result_of({o1_evaluation()}), "invalid_grading_result"},
      {"a grading document of JSON null", R"({"o1":"a"})", "null", result_of({o1_evaluation()}),
       "invalid_grading_result"},
      {"the earlier form without objective", R"({"o1":"a"})", R"({"earnedPoints":1,"possiblePoints":1})",
       result_of({o1_evaluation()}), "invalid_grading_result"},
      {"objective without possible points", R"({"o1":"a"})", R"({"objective":{"earnedPoints":1}})",
       result_of({o1_evaluation()}), "invalid_grading_result"},
      {"earned points as a text", R"({"o1":"a"})", R"({"objective":{"earnedPoints":"1","possiblePoints":1}})",
       result_of({o1_evaluation()}), "invalid_grading_result"},
      {"a narrative of null", R"({"o1":"a"})", kObjectiveGrading, narrative("null"), "invalid_narrative_result"},
      {"a blank strength", R"({"o1":"a"})", kObjectiveGrading,
       narrative(R"({"strengths":" ","weaknesses":"w","mistakePatterns":"m","recommendedReview":"r"})"),
       "invalid_narrative_result"},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM attempts; DELETE FROM exams;");
    plant("grading_pending", c.answers, c.grading);
    const std::string before = tables();
    EXPECT_EQ(complete_grading_attempt(db(), "at-1", "u1", c.result).error(), c.error) << c.name;
    EXPECT_EQ(tables(), before) << c.name;
  }
}

// Renaming o2 to o1 makes the one stored answer belong to both questions, so the payload lists
// two. Completion then refuses, because a result may not name the same id twice.
TEST_F(DbGradingRecords, OpenQuestionsSharingAnIdCanNeverBeCompleted) {
  plant("grading_pending", R"({"o1":"a"})", kObjectiveGrading, exam_with("/questions/2/id", R"("o1")"));
  EXPECT_EQ(grading_worker_payload(db(), "at-1", "u1", "en")->at("questions").size(), 2u);
  // Fits the rubric of the second question, with X and Y at 1 each and a score of 2, so the
  // repeated id is the only reason left to refuse.
  auto same = with(with(o1_evaluation(), "/criteria", R"([{"criterion":"X","points":1,"comment":"c"},)"
                                                      R"({"criterion":"Y","points":1,"comment":"c"}])"),
                   "/score", "2");
  EXPECT_EQ(complete_grading_attempt(db(), "at-1", "u1", result_of({o1_evaluation(), same})).error(),
            "invalid_grading_result");
}

// In doubles 0.1 + 0.2 gives 0.30000000000000004, slightly above the 0.3 the question is worth.
// Neither the rubric check nor the score check may refuse that rounding step, and it must not
// reach the stored score.
TEST_F(DbGradingRecords, FullMarksMadeOfFractionsAreFullMarks) {
  // o2 is dropped and the objective part earned 0, so the final score is that of o1 alone.
  plant("grading_pending", R"({"o1":"a"})", R"({"objective":{"earnedPoints":0,"possiblePoints":1}})",
        json::write(dropped(with(parsed(kOpenExam), "/questions/0",
                                 R"({"id":"o1","type":"open_response","sectionIndex":1,"points":0.3,"prompt":"p",)"
                                 R"("modelAnswer":"m","rubric":[{"criterion":"A","points":0.1},)"
                                 R"({"criterion":"B","points":0.2}]})"),
                            "/questions/2")));
  auto full = parsed(R"({"questionId":"o1","criteria":[{"criterion":"A","points":0.1,"comment":"c"},)"
                     R"({"criterion":"B","points":0.2,"comment":"c"}],"score":0.30000000000000004,)"
                     R"("overallFeedback":"f","improvementAdvice":"a","confidence":"high"})");
  auto detail = complete_grading_attempt(db(), "at-1", "u1", result_of({full}));
  ASSERT_TRUE(detail) << detail.error();
  // EXPECT_EQ compares doubles exactly, so the raw sum of the criteria would fail here. The total
  // is 1 + 0.3.
  EXPECT_EQ(detail->score, 0.3);  // not 0.30000000000000004
  EXPECT_EQ(detail->total_points, 1.3);
}

}  // namespace
}  // namespace nolvex::db

/*
 * Table-driven tests of offline_ready_issue(), which takes an exam document and returns either
 * nothing or an issue whose text is a code. Rows start from ready_exam(), a document that passes,
 * alter it by JSON pointer through with() or without(), and go to run() with the expected code. A
 * row with a single change ties the refusal to that change, while a row with two faults shows
 * which rule speaks first. Read together, the tables fix the precedence: validation, then the
 * adaptive plan, then the questions in document order.
 */
#include "db/exam_readiness.hpp"
#include "db_exam_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nolvex::db {
namespace {

using json::Value;
using testing::parsed;
using testing::ready_exam;
using testing::with;
using testing::without;

// Rows own their documents. with() and without() take the document by value, so an edit in one row
// cannot leak into the next.
struct Case {
  const char* what;
  Value exam;
  std::string code;  // "" when the exam is ready
};

// A missing issue becomes "", so ready and refused documents go through the same comparison.
// EXPECT_EQ is not fatal: the remaining rows still run after a failure, and `what` tells which one
// failed.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const auto issue = offline_ready_issue(c.exam);
    EXPECT_EQ(issue ? issue->text : std::string(), c.code) << c.what;
  }
}

// Validation passes only as an empty list. What the list holds does not matter, so even [null]
// counts as a problem. The plan is tested for being null or absent, not for being true, which is
// why false still gives adaptive_exam.
TEST(DbExamReadiness, TheDocumentAndItsValidationAndPlan) {
  // Sound apart from its plan, so the rows that add a second fault to it show the precedence: a
  // validation problem beats the plan, and the plan beats malformed questions.
  const Value adaptive = with(ready_exam(), "/adaptivePlan", R"({"mode": "blocks"})");
  run({
      {"the fixture", ready_exam(), ""},
      {"keys no rule reads are ignored", with(ready_exam(), "/rules", "7"), ""},
      {"an array", parsed("[]"), "invalid_exam"},
      {"a text", parsed(R"("exam")"), "invalid_exam"},
      {"null", parsed("null"), "invalid_exam"},
      {"no validation", without(ready_exam(), "/validation"), "invalid_exam"},
      {"validation not a list", with(ready_exam(), "/validation", "{}"), "invalid_exam"},
      {"one problem", with(ready_exam(), "/validation", R"([{"code": "invalid_points"}])"), "invalid_exam"},
      {"a problem outranks the plan", with(adaptive, "/validation", "[null]"), "invalid_exam"},
      {"no validation outranks the plan", without(adaptive, "/validation"), "invalid_exam"},
      {"adaptive", adaptive, "adaptive_exam"},
      {"any plan but null", with(ready_exam(), "/adaptivePlan", "false"), "adaptive_exam"},
      {"the plan outranks malformed questions", with(adaptive, "/questions", R"("none")"), "adaptive_exam"},
      {"a null plan is no plan", with(ready_exam(), "/adaptivePlan", "null"), ""},
      {"no plan key", without(ready_exam(), "/adaptivePlan"), ""},
  });
}

// In the fixture questionCount, the length of questions and the sum of itemCount (2 + 1) are all
// 3. Counts must be written as integers: 3.0 and 3e0 equal 3 but are refused. The row that sets
// /sections/2 adds a third element, because the fixture has only indexes 0 and 1.
TEST(DbExamReadiness, CountsMustAgree) {
  run({
      {"questionCount written 3.0", with(ready_exam(), "/questionCount", "3.0"), "invalid_exam"},
      {"questionCount written 3e0", with(ready_exam(), "/questionCount", "3e0"), "invalid_exam"},
      {"questionCount as text", with(ready_exam(), "/questionCount", R"("3")"), "invalid_exam"},
      {"questionCount missing", without(ready_exam(), "/questionCount"), "invalid_exam"},
      {"questionCount above the questions", with(ready_exam(), "/questionCount", "4"), "invalid_exam"},
      {"items add up to 4", with(ready_exam(), "/sections/1/itemCount", "2"), "invalid_exam"},
      {"itemCount written 1.0", with(ready_exam(), "/sections/1/itemCount", "1.0"), "invalid_exam"},
      {"itemCount negative", with(ready_exam(), "/sections/1/itemCount", "-1"), "invalid_exam"},
      {"itemCount missing", without(ready_exam(), "/sections/1/itemCount"), "invalid_exam"},
      // 2^64 - 1 plus 4 would wrap to 3 in 64 bits.
      {"items that wrap to the count",
       with(with(ready_exam(), "/sections/0/itemCount", "18446744073709551615"), "/sections/1/itemCount", "4"),
       "invalid_exam"},
      {"an empty section is fine",
       with(ready_exam(), "/sections", R"([{"itemCount": 2}, {"itemCount": 1}, {"itemCount": 0}])"), ""},
      {"a section that is not an object", with(ready_exam(), "/sections/2", "3"), "invalid_exam"},
      {"no questions", with(with(ready_exam(), "/questions", "[]"), "/questionCount", "0"), "invalid_exam"},
      {"no sections", with(ready_exam(), "/sections", "[]"), "invalid_exam"},
      {"questions not a list", with(ready_exam(), "/questions", "{}"), "invalid_exam"},
      {"sections missing", without(ready_exam(), "/sections"), "invalid_exam"},
  });
}

// Ids are compared exactly and are not trimmed, so "  " is a usable id and "q1 " differs from
// "q1". sectionIndex must be an integer from 0 to the number of sections less one, here 0 or 1.
// Points must be above 0 but may be fractional, as the 0.5 of q2 shows. The true_false row changes
// only the type: the valid choices and correct index of q2 do not save it.
TEST(DbExamReadiness, EachQuestion) {
  run({
      {"not an object", with(ready_exam(), "/questions/1", R"("q2")"), "invalid_exam"},
      {"id missing", without(ready_exam(), "/questions/1/id"), "invalid_exam"},
      {"id empty", with(ready_exam(), "/questions/1/id", R"("")"), "invalid_exam"},
      {"id of spaces is an id", with(ready_exam(), "/questions/1/id", R"("  ")"), ""},
      {"id a number", with(ready_exam(), "/questions/1/id", "2"), "invalid_exam"},
      {"the same id twice", with(ready_exam(), "/questions/2/id", R"("q1")"), "invalid_exam"},
      {"ids differing by a trailing space", with(ready_exam(), "/questions/2/id", R"("q1 ")"), ""},
      {"sectionIndex at the number of sections", with(ready_exam(), "/questions/2/sectionIndex", "2"), "invalid_exam"},
      {"sectionIndex -1", with(ready_exam(), "/questions/2/sectionIndex", "-1"), "invalid_exam"},
      {"sectionIndex 1.0", with(ready_exam(), "/questions/2/sectionIndex", "1.0"), "invalid_exam"},
      {"points 0", with(ready_exam(), "/questions/2/points", "0"), "invalid_exam"},
      {"points below 0", with(ready_exam(), "/questions/2/points", "-0.5"), "invalid_exam"},
      {"points as text", with(ready_exam(), "/questions/2/points", R"("2")"), "invalid_exam"},
      {"type missing", without(ready_exam(), "/questions/2/type"), "invalid_exam"},
      {"true_false", with(ready_exam(), "/questions/1/type", R"("true_false")"), "invalid_exam"},
      {"type case matters", with(ready_exam(), "/questions/0/type", R"("Multiple_choice")"), "invalid_exam"},
  });
}

TEST(DbExamReadiness, AnswerKeysByKind) {
  run({
      {"one blank accepted answer among others",
       with(ready_exam(), "/questions/2/acceptedAnswers", R"(["word", "\u3000 "])"), "invalid_exam"},
      {"no accepted answers", with(ready_exam(), "/questions/2/acceptedAnswers", "[]"), "invalid_exam"},
      {"accepted answers missing", without(ready_exam(), "/questions/2/acceptedAnswers"), "invalid_exam"},
      {"an accepted answer that is not text", with(ready_exam(), "/questions/2/acceptedAnswers", R"(["a", 1])"),
       "invalid_exam"},
      {"one choice", with(ready_exam(), "/questions/1/choices", R"(["yes"])"), "invalid_exam"},
      {"a blank choice", with(ready_exam(), "/questions/0/choices", R"(["a", "b", " ", "d"])"), "invalid_exam"},
      {"correct index at the number of choices", with(ready_exam(), "/questions/1/correctChoiceIndex", "2"),
       "invalid_exam"},
      {"correct index -1", with(ready_exam(), "/questions/1/correctChoiceIndex", "-1"), "invalid_exam"},
      {"correct index 0.0", with(ready_exam(), "/questions/1/correctChoiceIndex", "0.0"), "invalid_exam"},
      {"correct index missing", without(ready_exam(), "/questions/1/correctChoiceIndex"), "invalid_exam"},
      {"a multiple-choice question needs no accepted answers",
       with(ready_exam(), "/questions/0/acceptedAnswers", "[]"), ""},
  });
}

// The first finding in question order decides the code, so swapping the two questions changes the
// answer. An open question has its own id and points checked before it asks for the model. Each
// replacement leaves three questions, so the counts still agree.
TEST(DbExamReadiness, AnOpenResponseQuestionNeedsTheModelOnceEverythingBeforeItIsSound) {
  // Has no prompt, model answer or rubric, and still yields ai_grading_required: their absence is
  // no fault for this check.
  const std::string open = R"({"id": "essay", "type": "open_response", "sectionIndex": 1, "points": 4})";
  // Its only fault is the missing acceptedAnswers; id, section and points are all acceptable.
  const std::string broken = R"({"id": "bad", "type": "short_answer", "sectionIndex": 1, "points": 1})";
  run({
      {"open first, malformed second", with(with(ready_exam(), "/questions/0", open), "/questions/1", broken),
       "ai_grading_required"},
      {"malformed first, open second", with(with(ready_exam(), "/questions/0", broken), "/questions/1", open),
       "invalid_exam"},
      {"open last", with(ready_exam(), "/questions/2", open), "ai_grading_required"},
      {"open with points 0", with(with(ready_exam(), "/questions/2", open), "/questions/2/points", "0"),
       "invalid_exam"},
      {"open with an id taken before it", with(with(ready_exam(), "/questions/2", open), "/questions/2/id", R"("q1")"),
       "invalid_exam"},
  });
}

}  // namespace
}  // namespace nolvex::db

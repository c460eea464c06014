/*
 * Reads stored attempts back in two ways and compares the results with what was planted: one
 * attempt in full through get_attempt, and an account's attempts as summaries through
 * list_attempts. Rows are mostly planted with raw SQL, so a test can then spoil a single column
 * before reading. The two readers differ in strictness: a damaged document or a wrongly typed
 * column fails the detail, while the list shows null or drops the row. Some tests compare whole
 * JSON texts, which makes key order and number form part of the contract.
 */
#include "db/attempt_records.hpp"
#include "db/attempt_start.hpp"
#include "db_exam_test_support.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace nolvex::db {
namespace {

using testing::parsed;

// Helpers throw when setup fails instead of using ASSERT macros, which need a function returning
// void; the exception ends the test at once.
class DbAttemptRecords : public testing::ExamDb {
 protected:
  // An exam and its attempt planted as given; the attempt's other columns take their defaults.
  void plant(const std::string& attempt, const std::string& account, const std::string& started_at,
             const std::string& content_text = "{}", const std::string& status = "in_progress") {
    // The exam id is derived from the attempt id, so "at-1" belongs to "exam-of-at-1". Tests rely
    // on this to reach the exam row, and each planted attempt gets an exam of its own.
    const std::string exam = "exam-of-" + attempt;
    auto e = conn().execute(
        "INSERT INTO exams (id, account_id, template_id, topic, language, content_json, created_at) "
        "VALUES (?1, ?2, 'tpl', 'Topic', 'he', ?3, '2024-01-01 00:00:00')",
        {exam, account, content_text});
    auto a = conn().execute(
        "INSERT INTO attempts (id, exam_id, account_id, status, started_at, duration_seconds) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 600)",
        {attempt, exam, account, status, started_at});
    // Both inserts have run by now, so a failure of either one is caught here.
    if (!e || !a) throw std::runtime_error("plant failed");
  }
  std::vector<AttemptSummary> listed(const std::string& account) {
    auto list = list_attempts(db(), account);
    if (!list) throw std::runtime_error("list failed: " + list.error().text);
    std::vector<AttemptSummary> summaries;
    // Elements are dereferenced and copied, so the summaries stay valid after the local list is
    // gone.
    for (const auto& s : *list) summaries.push_back(*s);
    return summaries;
  }
  std::vector<std::string> listed_ids(const std::string& account) {
    std::vector<std::string> ids;
    for (const auto& s : listed(account)) ids.push_back(s.id);
    return ids;
  }
};

TEST_F(DbAttemptRecords, TheDetailWritesEveryKeyInOrder) {
  // The content is planted with "b" before "a" and expected back with "a" first: parsed objects
  // are written with sorted keys.
  plant("at-1", "u1", "2024-03-01 09:00:00", R"({"b":[1,2.5],"a":"x"})", "graded");
  // Numbers inside documents keep their form, so 12.0 stays 12.0 and the content's 1 stays 1,
  // while the score column, set to 7, is written as 7.0.
  sql("UPDATE attempts SET submitted_at = '2024-03-01 09:30:00', elapsed_seconds = 1800, "
      "answers_json = '{\"q2\":\"b\",\"q1\":0}', question_flags_json = '{\"q1\":true}', "
      "passage_marks_json = '[]', grading_json = '{\"objective\":{\"earnedPoints\":7}}', score = 7, "
      "total_points = 10.5, adaptive_state_json = '{\"hiddenLevel\":50}', timer_state_json = '{\"left\":12.0}'");
  auto d = get_attempt(db(), "at-1", "u1");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(json::to_text(*d),
            R"({"id":"at-1","exam_id":"exam-of-at-1","account_id":"u1","status":"graded",)"
            R"("started_at":"2024-03-01 09:00:00","submitted_at":"2024-03-01 09:30:00","duration_seconds":600,)"
            R"("elapsed_seconds":1800,"answers_json":{"q1":0,"q2":"b"},"question_flags_json":{"q1":true},)"
            R"("passage_marks_json":[],"grading_json":{"objective":{"earnedPoints":7}},"score":7.0,)"
            R"("total_points":10.5,"adaptive_state_json":{"hiddenLevel":50},"timer_state_json":{"left":12.0},)"
            R"("exam":{"id":"exam-of-at-1","account_id":"u1","template_id":"tpl","topic":"Topic","language":"he",)"
            R"("content_json":{"a":"x","b":[1,2.5]},"created_at":"2024-01-01 00:00:00"},"revision":0})");

  // A nullable column holding the text "null" is null like a NULL one.
  sql("UPDATE attempts SET grading_json = 'null', adaptive_state_json = ' null ', timer_state_json = NULL, "
      "score = NULL");
  // The searched fragment spans neighbouring keys. total_points was not touched by the second
  // update, so its 10.5 must still stand between the nulls.
  const std::string text = json::to_text(*get_attempt(db(), "at-1", "u1"));
  EXPECT_NE(text.find(R"("grading_json":null,"score":null,"total_points":10.5,"adaptive_state_json":null,)"
                      R"("timer_state_json":null,)"),
            std::string::npos)
      << text;
}

TEST_F(DbAttemptRecords, OnlyTheAccountsOwnAttemptIsFound) {
  plant("at-1", "u1", "2024-03-01 09:00:00");
  struct Case {
    std::string attempt, account, error;
  };
  // Ids are matched exactly: a trailing space or another letter case finds nothing. Another
  // account's attempt gives the same error as an unknown id, and a blank account is refused as
  // missing.
  const Case cases[] = {
      {"at-1", "u2", "attempt_not_found"},
      {"at-1", "u1 ", "attempt_not_found"},
      {"AT-1", "u1", "attempt_not_found"},
      {"", "u1", "attempt_not_found"},
      {"at-1", " ", "account_id_required"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(get_attempt(db(), c.attempt, c.account).error(), c.error) << c.attempt << "/" << c.account;
  EXPECT_TRUE(listed("u2").empty());
  // Proves that the attempt does exist, so the refusals above came from the keys and not from a
  // failed plant.
  EXPECT_TRUE(get_attempt(db(), "at-1", "u1"));
}

TEST_F(DbAttemptRecords, ADamagedDocumentFailsTheDetailButNotTheList) {
  // Each text is cut off at a different length, so the parser's messages, which give the position,
  // tell the three documents apart.
  const std::string content = "{\"cut\":", marks = "{", timer = "[1,";
  plant("at-1", "u1", "2024-03-01 09:00:00", content);
  sql("UPDATE attempts SET passage_marks_json = '" + marks + "', timer_state_json = '" + timer + "'");
  // The expected message comes from the parser itself, so the test fixes which document is
  // reported and not how the error is worded.
  auto reader_message = [](const std::string& text) { return json::parse_json(text).error(); };
  // Documents are parsed in a fixed order; the first refused one is reported.
  auto d = get_attempt(db(), "at-1", "u1");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().code, ErrorCode::json);
  EXPECT_EQ(d.error().text, reader_message(marks));
  // Repairing the reported document uncovers the next one: passage marks first, then timer state,
  // then the exam content.
  sql("UPDATE attempts SET passage_marks_json = '{}'");
  EXPECT_EQ(get_attempt(db(), "at-1", "u1").error(), reader_message(timer));
  sql("UPDATE attempts SET timer_state_json = NULL");
  EXPECT_EQ(get_attempt(db(), "at-1", "u1").error(), reader_message(content));

  // The list does not read those documents; its content values are null.
  const auto list = listed("u1");
  ASSERT_EQ(list.size(), 1u);
  // These three values come from the exam content, which is still cut off at this point.
  EXPECT_FALSE(list[0].template_name || list[0].grade_scale || list[0].rules_mode);
}

TEST_F(DbAttemptRecords, AColumnOfTheWrongTypeFailsTheDetail) {
  plant("at-1", "u1", "2024-03-01 09:00:00");
  // SQLite keeps text that is not a number as text, even in a numeric column, so the wrong type
  // really is stored. It is reported with code sql, unlike a document that fails to parse, which
  // gives json.
  sql("UPDATE attempts SET score = 'seven'");
  auto d = get_attempt(db(), "at-1", "u1");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().code, ErrorCode::sql);
  EXPECT_EQ(d.error().text, "column 10 (`score`) holds Text, not Real");
}

TEST_F(DbAttemptRecords, EveryStatusNewestStartFirstThenIdDescending) {
  // The three attempts with the same start are planted in the order b, a, c, so neither insertion
  // order nor ascending ids could produce the expected c, b, a.
  plant("at-b", "u1", "2024-03-01 09:00:00", "{}", "graded");
  plant("at-a", "u1", "2024-03-01 09:00:00", "{}", "paused");
  plant("at-c", "u1", "2024-03-01 09:00:00", "{}", "grading_pending");
  plant("at-new", "u1", "2024-03-02 00:00:00");
  plant("at-old", "u1", "2024-02-29 23:59:59");
  plant("at-theirs", "u2", "2024-03-05 00:00:00");
  EXPECT_EQ(listed_ids("u1"), (std::vector<std::string>{"at-new", "at-c", "at-b", "at-a", "at-old"}));
  // An unknown account has an empty list, whereas an empty account id is an error.
  EXPECT_TRUE(listed("nobody").empty());
  EXPECT_EQ(list_attempts(db(), "").error(), "account_id_required");

  std::vector<std::string> statuses;
  // Statuses follow the order of the ids checked above; the first and last are the plant default,
  // in_progress.
  for (const auto& s : listed("u1")) statuses.push_back(std::string(json::enum_name(s.status)));
  EXPECT_EQ(statuses, (std::vector<std::string>{"in_progress", "grading_pending", "graded", "paused", "in_progress"}));
}

TEST_F(DbAttemptRecords, TheSummaryWritesEveryKeyInOrder) {
  // Goes through start_attempt, so ids and start time are generated and have to be spliced into
  // the expected text. The content has no gradeScale; the scale expected below is the default one
  // added at the start.
  auto started = start_attempt(db(), StartAttemptPayload{"u1", "tpl-1", "Climate", "en",
                                                         parsed(R"({"templateName":"Mock A","rules":{"mode":"flexible"}})"),
                                                         2340, std::nullopt});
  ASSERT_TRUE(started) << started.error();
  sql("UPDATE attempts SET status = 'graded', submitted_at = '2030-01-01 00:00:00', score = 8, total_points = 9.5");
  EXPECT_EQ(json::to_text(listed("u1")),
            R"([{"id":")" + started->attempt_id + R"(","exam_id":")" + started->exam_id +
                R"(","account_id":"u1","status":"graded","started_at":")" + started->started_at +
                R"(","submitted_at":"2030-01-01 00:00:00","duration_seconds":2340,"elapsed_seconds":0,)"
                R"("score":8.0,"total_points":9.5,"template_id":"tpl-1","template_name":"Mock A","topic":"Climate",)"
                R"("language":"en","grade_scale":[55.0,70.0,80.0,90.0,95.0],"rules_mode":"flexible"}])");
}

TEST_F(DbAttemptRecords, ValuesTakenFromTheExamContent) {
  struct Case {
    const char* content;
    const char* shown;  // template_name, grade_scale and rules_mode as written
  };
  // A scale is taken whole or not at all: [55,null] gives null, not [55.0], while an empty list
  // stays [] and is distinct from null. An object in place of a text is shown as its JSON text
  // with the stored key order, "b" before "a". In the content lacking its last brace, even the
  // values before the cut are not used.
  const Case cases[] = {
      {R"({"templateName":"מבחן","gradeScale":[55,70,80,90,95],"rules":{"mode":"flexible"}})",
       R"("מבחן",[55.0,70.0,80.0,90.0,95.0],"flexible")"},
      {R"({"gradeScale":[55.5,70,80]})", R"(null,[55.5,70.0,80.0],null)"},
      {R"({"gradeScale":[]})", R"(null,[],null)"},
      {R"({"gradeScale":["55","70"]})", R"(null,null,null)"},
      {R"({"gradeScale":[55,null]})", R"(null,null,null)"},
      {R"({"gradeScale":"55,70"})", R"(null,null,null)"},
      {R"({"gradeScale":{"0":55}})", R"(null,null,null)"},
      {R"({"templateName":{"b":1,"a":[true]}})", R"("{\"b\":1,\"a\":[true]}",null,null)"},
      {R"({"templateName":null,"rules":null})", R"(null,null,null)"},
      {R"({"rules":{"mode":["x"]}})", R"(null,null,"[\"x\"]")"},
      {R"({"templateName":"Mock","gradeScale":[1,2,3,4,5],"rules":{"mode":"flexible"})", R"(null,null,null)"},
      {R"(["templateName"])", R"(null,null,null)"},
      // Numbers and booleans where a text or a list belongs are shown as null.
      {R"({"templateName":5,"gradeScale":7,"rules":{"mode":true}})", R"(null,null,null)"},
      {R"({"templateName":1.5,"gradeScale":false,"rules":{"mode":0}})", R"(null,null,null)"},
  };
  for (const auto& c : cases) {
    // The attempt has to go along with its exam here: the next case plants "at-1" again and
    // expects exactly one row.
    sql("DELETE FROM exams");
    plant("at-1", "u1", "2024-03-01 09:00:00", c.content);
    const auto list = listed("u1");
    ASSERT_EQ(list.size(), 1u) << c.content;
    const AttemptSummary& s = list[0];
    // An absent value is written as null, so the three parts always join into one comparable text.
    const std::string shown =
        json::to_text(s.template_name) + "," + json::to_text(s.grade_scale) + "," + json::to_text(s.rules_mode);
    EXPECT_EQ(shown, c.shown) << c.content;
  }
}

// The list must not fail as a whole for one odd value, nor repair it.
TEST_F(DbAttemptRecords, UnexpectedStoredValuesAreShownAsNullOrTheRowLeftOut) {
  plant("at-1", "u1", "2024-03-01 09:00:00");
  plant("at-2", "u1", "2024-03-02 09:00:00");
  plant("at-3", "u1", "2024-03-03 09:00:00");
  plant("at-4", "u1", "2024-03-04 09:00:00");
  // The damage to at-1 and at-2 sits in columns that may be null, so those rows stay. A duration
  // that is not a number and a topic whose byte FF is not valid UTF-8 cost at-3 and at-4 their
  // place in the list.
  sql("UPDATE attempts SET score = 'seven', total_points = X'00', submitted_at = 12 WHERE id = 'at-1';"
      "UPDATE attempts SET submitted_at = X'41' WHERE id = 'at-2';"
      "UPDATE attempts SET duration_seconds = 'ten minutes' WHERE id = 'at-3';"
      "UPDATE exams SET topic = CAST(X'FF' AS TEXT) WHERE id = 'exam-of-at-4';");
  // Compared again at the end, to show that listing leaves the odd values as they are stored.
  const std::string before = tables();
  ::testing::internal::CaptureStderr();
  auto list = list_attempts(db(), "u1");
  const std::string report = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]->id, "at-2");
  // A blob is not taken for text, even though its byte 41 would be a readable letter.
  EXPECT_FALSE((*list)[0]->submitted_at);
  EXPECT_EQ((*list)[1]->id, "at-1");
  EXPECT_FALSE((*list)[1]->score || (*list)[1]->total_points);
  // An integer stored in a text column reads back as text; it is shown as the engine gives it.
  EXPECT_EQ((*list)[1]->submitted_at, "12");
  // A row left out is not lost silently: the captured stderr names the attempt, and for at-3 the
  // column too.
  EXPECT_NE(report.find("\"at-3\""), std::string::npos) << report;
  EXPECT_NE(report.find("`duration_seconds`"), std::string::npos) << report;
  EXPECT_NE(report.find("\"at-4\""), std::string::npos) << report;
  EXPECT_EQ(tables(), before);
}

TEST_F(DbAttemptRecords, APoisonedLockIsReportedBeforeAnyCheck) {
  // The exception passes through with() to the caller and leaves the lock poisoned for later
  // calls.
  EXPECT_THROW((void)db().with([](Connection&) -> Result<int> { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
  const std::string poisoned = "poisoned lock: another task failed inside";
  // Each call below also carries arguments that would be refused by themselves, so getting the
  // lock's message proves it is looked at first.
  EXPECT_EQ(get_attempt(db(), "", "").error(), poisoned);
  EXPECT_EQ(list_attempts(db(), "").error(), poisoned);
  EXPECT_EQ(start_attempt(db(), StartAttemptPayload{"", "", "", "", {}, -1, std::nullopt}).error(), poisoned);
  EXPECT_EQ(start_saved_exam(db(), StartSavedExamPayload{"", "", -1}).error(), poisoned);
}

}  // namespace
}  // namespace nolvex::db

/*
 * Starts attempts in both possible ways, from content handed in through start_attempt and from a
 * stored exam through start_saved_exam, and checks what reaches the database. Both ways put the
 * account's current grade scale into the exam content and add an attempt row. Tests therefore read
 * content_json back with SQL and compare the written text. For refusals, a snapshot from tables()
 * is taken beforehand and must still match afterwards, since a failed start may leave nothing
 * behind.
 */
#include "db/account_prefs.hpp"
#include "db/attempt_records.hpp"
#include "db/attempt_start.hpp"
#include "db/saved_exams.hpp"
#include "db_exam_test_support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>

namespace nolvex::db {
namespace {

using testing::parsed;
using testing::ready_exam;
using testing::with;

// Fixes template, topic and language, so that a test spells out just the account, the duration and
// any document it is about.
StartAttemptPayload fresh(std::string account, std::int64_t duration, json::Value content = ready_exam(),
                          std::optional<json::Value> adaptive = std::nullopt) {
  return StartAttemptPayload{std::move(account), "tpl-1", "Climate", "en", std::move(content), duration,
                             std::move(adaptive)};
}

class DbAttemptStart : public testing::ExamDb {
 protected:
  // For starts that must succeed; tests expecting a refusal call start_attempt directly to see the
  // error.
  StartedAttempt started(const StartAttemptPayload& p) {
    auto s = start_attempt(db(), p);
    if (!s) throw std::runtime_error("start failed: " + s.error().text);
    return *s;
  }
  // A saved exam planted as it stands: saving would refuse the documents some tests need.
  void plant_exam(const std::string& id, const std::string& account, const std::string& content_text) {
    auto r = conn().execute(
        "INSERT INTO exams (id, account_id, template_id, topic, language, content_json) "
        "VALUES (?1, ?2, 't', 'x', 'en', ?3)",
        {id, account, content_text});
    if (!r) throw std::runtime_error(r.error().message);
  }
  // The exam must exist, because the optional result is dereferenced without a check.
  std::string content_of(const std::string& exam_id) {
    return *text("SELECT content_json FROM exams WHERE id = '" + exam_id + "'");
  }
};

TEST_F(DbAttemptStart, TheAccountIsCheckedBeforeTheDuration) {
  // One saved exam serves all cases below, because a refused start leaves it unstarted.
  plant_exam("e-saved", "u1", json::write(ready_exam()));
  struct Case {
    std::string account;
    std::int64_t duration;
    std::string error;  // "" when started
  };
  // With an empty account and -1 both wrong, the account error wins. A no-break space counts as
  // blank, and a duration of 0 is allowed. The successful case must stay last, since a saved exam
  // can be started only once.
  const Case cases[] = {
      {"", -1, "account_id_required"},
      {"\u00a0", 0, "account_id_required"},
      {"u1", -1, "invalid_duration"},
      {"u1", INT64_MIN, "invalid_duration"},
      {"u1", 0, ""},
  };
  for (const auto& c : cases) {
    auto a = start_attempt(db(), fresh(c.account, c.duration));
    EXPECT_EQ(a ? std::string() : a.error().text, c.error) << "start_attempt " << c.account << " " << c.duration;
  }
  for (const auto& c : cases) {
    const std::string before = tables();
    auto s = start_saved_exam(db(), StartSavedExamPayload{c.account, "e-saved", c.duration});
    EXPECT_EQ(s ? std::string() : s.error().text, c.error) << "start_saved_exam " << c.account << " " << c.duration;
    if (!s) EXPECT_EQ(tables(), before);
  }
  // The duration is checked before the exam is looked up.
  EXPECT_EQ(start_saved_exam(db(), StartSavedExamPayload{"u1", "no-such-exam", -1}).error(), "invalid_duration");
}

TEST_F(DbAttemptStart, TheContentTakesTheAccountsGradeScaleOfTheMoment) {
  // Never saved preferences: the default scale replaces the content's own.
  const StartedAttempt a = started(fresh("u1", 600));
  EXPECT_EQ(content_of(a.exam_id), json::write(with(ready_exam(), "/gradeScale", "[55.0,70.0,80.0,90.0,95.0]")));
  // Checked against literal text as well, to pin that whole numbers are stored as 55.0 and not 55.
  EXPECT_NE(content_of(a.exam_id).find(R"("gradeScale":[55.0,70.0,80.0,90.0,95.0])"), std::string::npos);

  AccountPrefs prefs;
  // The content for this start is an empty object, so the scale is added as a new key; the whole
  // number 50 is stored as 50.0.
  prefs.gradeScale = {50, 60.5, 70, 80, 90};
  ASSERT_TRUE(set_account_prefs(db(), "u1", prefs));
  const StartedAttempt b = started(fresh("u1", 600, json::Value::object()));
  EXPECT_EQ(content_of(b.exam_id), R"({"gradeScale":[50.0,60.5,70.0,80.0,90.0]})");
  // The first exam keeps the scale it started with.
  EXPECT_NE(content_of(a.exam_id).find(R"("gradeScale":[55.0,70.0,80.0,90.0,95.0])"), std::string::npos);

  // A stored scale is copied as stored, unchecked.
  sql("UPDATE settings SET value = '{\"gradeScale\":[10,20,30]}' WHERE account_id = 'u1'");
  // Three steps instead of five pass through, written as 10.0, 20.0 and 30.0, and they replace
  // even a gradeScale that was a string.
  EXPECT_EQ(content_of(started(fresh("u1", 0, parsed(R"({"gradeScale":"mine"})"))).exam_id),
            R"({"gradeScale":[10.0,20.0,30.0]})");
}

TEST_F(DbAttemptStart, ContentThatIsNotAnObjectIsStoredUnchanged) {
  // Without an object there is no key to hold a scale, so none is added.
  for (const char* content : {R"([1,2.0,{"b":1,"a":2}])", R"("an exam")", "null", "7"}) {
    const StartedAttempt a = started(fresh("u1", 0, parsed(content)));
    EXPECT_EQ(content_of(a.exam_id), json::write(parsed(content))) << content;
  }
  // Unchanged refers to the value, not to the original spelling: keys still come out sorted, "a"
  // before "b".
  EXPECT_EQ(content_of(started(fresh("u1", 0, parsed(R"([{"b":1,"a":2}])"))).exam_id), R"([{"a":2,"b":1}])");
}

TEST_F(DbAttemptStart, AnyContentAndAnAdaptiveStateAsGiven) {
  // An adaptive plan and an open question are both grounds for start_saved_exam to refuse, yet
  // start_attempt accepts them.
  const json::Value adaptive_exam = with(ready_exam(), "/adaptivePlan", R"({"blocks":[]})");
  const json::Value open_exam = with(ready_exam(), "/questions/0/type", R"("open_response")");
  const StartedAttempt with_state = started(fresh("u1", 60, adaptive_exam, parsed(R"({"z":[1.0],"a":null})")));
  // A JSON null as adaptive state and no state at all both end up as SQL NULL, so the column never
  // holds the text "null" here.
  const StartedAttempt null_state = started(fresh("u1", 60, open_exam, parsed("null")));
  const StartedAttempt no_state = started(fresh("u1", 60, parsed("{}")));
  auto state_of = [&](const StartedAttempt& a) {
    return text("SELECT adaptive_state_json FROM attempts WHERE id = '" + a.attempt_id + "'");
  };
  EXPECT_EQ(state_of(with_state), R"({"a":null,"z":[1.0]})");
  EXPECT_EQ(state_of(null_state), std::nullopt);
  EXPECT_EQ(state_of(no_state), std::nullopt);
}

TEST_F(DbAttemptStart, ANewAttemptReadsBackAsNothingDoneYet) {
  const StartedAttempt s = started(fresh("u1", 2340));
  // The form of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  // regex_match requires the whole id to fit.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(s.exam_id, uuid)) << s.exam_id;
  EXPECT_TRUE(std::regex_match(s.attempt_id, uuid)) << s.attempt_id;
  EXPECT_EQ(json::to_text(s), R"({"exam_id":")" + s.exam_id + R"(","attempt_id":")" + s.attempt_id +
                                  R"(","started_at":")" + s.started_at + R"("})");

  // Reads through get_attempt, so the start and the detail have to agree on the column defaults.
  auto d = get_attempt(db(), s.attempt_id, "u1");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->started_at, s.started_at);
  EXPECT_EQ(d->status, AttemptStatus::in_progress);
  EXPECT_EQ(d->duration_seconds, 2340);
  EXPECT_EQ(d->elapsed_seconds, 0);
  // The three documents a learner fills in start as empty objects, not as null, unlike the
  // optional values checked next.
  for (const json::Value* empty : {&d->answers_json, &d->question_flags_json, &d->passage_marks_json})
    EXPECT_EQ(json::write(*empty), "{}");
  EXPECT_FALSE(d->submitted_at || d->grading_json || d->score || d->total_points || d->timer_state_json ||
               d->adaptive_state_json);
  EXPECT_EQ(d->exam.id, s.exam_id);
  EXPECT_EQ(d->exam.template_id, "tpl-1");
}

// One transaction: an attempt that cannot be written takes its new exam with it.
TEST_F(DbAttemptStart, AnAttemptInsertThatFailsLeavesNoExamBehind) {
  // RAISE(ABORT) undoes just the failing insert and keeps the transaction open, so the exam
  // written before it disappears only if start_attempt rolls back.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON attempts BEGIN SELECT RAISE(ABORT, 'attempts are closed'); END");
  const std::string before = tables();
  EXPECT_EQ(start_attempt(db(), fresh("u1", 60)).error(), "attempts are closed");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM exams"), 0);
  // A transaction left open would carry over into the next call on this connection.
  EXPECT_FALSE(conn().in_transaction());

  // A saved exam keeps its earlier content and stays unstarted.
  plant_exam("e-saved", "u1", json::write(ready_exam()));
  // A new snapshot is needed because the planted exam was added after the first one.
  const std::string planted = tables();
  EXPECT_EQ(start_saved_exam(db(), StartSavedExamPayload{"u1", "e-saved", 60}).error(), "attempts are closed");
  EXPECT_EQ(tables(), planted);
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(DbAttemptStart, UnreadablePreferencesStopTheStartBeforeAnythingIsWritten) {
  // The stored preferences break off after the key, so the grade scale cannot be read.
  sql("INSERT INTO settings (account_id, key, value) VALUES ('u1', 'preferences', '{\"gradeScale\":')");
  plant_exam("e-saved", "u1", json::write(ready_exam()));
  const std::string before = tables();
  // The message from the first call is the expected one for the second, which shows that both ways
  // report the same parser error.
  const std::string message = start_attempt(db(), fresh("u1", 60)).error().text;
  EXPECT_NE(message.find("EOF while parsing"), std::string::npos) << message;
  EXPECT_EQ(start_saved_exam(db(), StartSavedExamPayload{"u1", "e-saved", 60}).error(), message);
  EXPECT_EQ(tables(), before);
}

TEST_F(DbAttemptStart, ASavedExamStartsOnceWithTheAccountsScale) {
  auto saved = save_exam(db(), SaveExamPayload{"u1", "tpl-1", "Climate", "en", ready_exam()});
  ASSERT_TRUE(saved) << saved.error();
  // Uses the id returned by save_exam; the started attempt must point to that same exam and not to
  // a copy.
  auto s = start_saved_exam(db(), StartSavedExamPayload{"u1", saved->id, 0});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->exam_id, saved->id);
  // Needs no WHERE clause, as this is the only attempt in the table.
  EXPECT_EQ(*text("SELECT started_at FROM attempts"), s->started_at);
  EXPECT_EQ(content_of(saved->id), json::write(with(ready_exam(), "/gradeScale", "[55.0,70.0,80.0,90.0,95.0]")));
  // An exam with an attempt is no longer listed as unstarted.
  EXPECT_TRUE(list_unstarted_exams(db(), "u1")->empty());

  const std::string after = tables();
  // A second start gets the same answer as an unknown id, and nothing is written.
  EXPECT_EQ(start_saved_exam(db(), StartSavedExamPayload{"u1", saved->id, 0}).error(), "saved_exam_not_found");
  EXPECT_EQ(tables(), after);
}

TEST_F(DbAttemptStart, ASavedExamIsCheckedAgainAndARefusalLeavesItAsItWas) {
  plant_exam("e-theirs", "u2", json::write(ready_exam()));
  // Each of the next three differs from a ready exam in a single value, so the error can be traced
  // to that value.
  plant_exam("e-adaptive", "u1", json::write(with(ready_exam(), "/adaptivePlan", "{}")));
  plant_exam("e-open", "u1", json::write(with(ready_exam(), "/questions/1/type", R"("open_response")")));
  plant_exam("e-invalid", "u1", json::write(with(ready_exam(), "/questionCount", "3.0")));
  plant_exam("e-cut", "u1", R"({"questions":[)");
  struct Case {
    const char* exam;
    std::string error;
  };
  // Another account's exam is reported just like a missing one. The cut text {"questions":[ is 14
  // characters long, which gives column 14 in the parser's message.
  const Case cases[] = {
      {"e-theirs", "saved_exam_not_found"},
      {"no-such-exam", "saved_exam_not_found"},
      {"e-adaptive", "adaptive_exam"},
      {"e-open", "ai_grading_required"},
      {"e-invalid", "invalid_exam"},
      {"e-cut", "EOF while parsing a list at line 1 column 14"},
  };
  // One snapshot covers all cases, because none of them may write anything.
  const std::string before = tables();
  for (const auto& c : cases)
    EXPECT_EQ(start_saved_exam(db(), StartSavedExamPayload{"u1", c.exam, 60}).error(), c.error) << c.exam;
  EXPECT_EQ(tables(), before);
  EXPECT_FALSE(conn().in_transaction());
}

}  // namespace
}  // namespace nolvex::db

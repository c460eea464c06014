/*
 * Checks how an exam is saved, listed and deleted while no attempt has been made on it, and how
 * the lookup indexes fare when a file is opened. A save checks the account, then the document,
 * writes the row and reads it back; the list leaves out exams that have an attempt, and a delete
 * refuses them. The calls go through a DbState, whose lock is also tested for poisoning. The index
 * test opens its own files, since it needs a second open over an object planted in between.
 */
#include "db/saved_exams.hpp"
#include "db_exam_test_support.hpp"
#include "json/record.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace nolvex::db {
namespace {

using testing::parsed;
using testing::ready_exam;
using testing::with;

SaveExamPayload payload(std::string account, json::Value content = ready_exam()) {
  return SaveExamPayload{std::move(account), "tpl-1", "Climate", "en", std::move(content)};
}

class DbSavedExams : public testing::ExamDb {
 protected:
  // Throws on failure, so a failed setup ends the test with the store's message and is not
  // mistaken for the result under test.
  StoredExam saved(const SaveExamPayload& p) {
    auto e = save_exam(db(), p);
    if (!e) throw std::runtime_error("save failed: " + e.error().text);
    return *e;
  }
  std::vector<std::string> listed_ids(const std::string& account) {
    auto list = list_unstarted_exams(db(), account);
    if (!list) throw std::runtime_error("list failed: " + list.error().text);
    std::vector<std::string> ids;
    for (const auto& e : *list) ids.push_back(e->id);
    return ids;
  }
};

TEST_F(DbSavedExams, ASaveAnswersTheNewRowWithTheContentAsSent) {
  const json::Value content = with(ready_exam(), "/questions/0/points", "1.0");
  const StoredExam e = saved(payload("u1", content));
  // The pattern is a version 4 UUID: the third group starts with 4, the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(e.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << e.id;
  EXPECT_TRUE(std::regex_match(e.created_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << e.created_at;
  // Stored compact with keys in byte order; the content keeps its own scale (a start replaces it).
  const std::string stored = *text("SELECT content_json FROM exams");
  EXPECT_EQ(stored, json::write(content));
  EXPECT_NE(stored.find(R"("gradeScale":[1,2,3,4,5])"), std::string::npos);
  EXPECT_NE(stored.find(R"("points":1.0,)"), std::string::npos);
  // The stored text is spliced in without quotes: in the answer the content is a JSON value, not a
  // string holding JSON. The list must then give the same record as the save.
  EXPECT_EQ(json::to_text(e), R"({"id":")" + e.id + R"(","account_id":"u1","template_id":"tpl-1","topic":"Climate",)"
                                  R"("language":"en","content_json":)" + stored + R"(,"created_at":")" + e.created_at +
                                  R"("})");
  EXPECT_EQ(json::to_text(*list_unstarted_exams(db(), "u1")), "[" + json::to_text(e) + "]");
}

TEST_F(DbSavedExams, ChecksRunInOrderAndARefusalWritesNothing) {
  struct Case {
    const char* what;
    SaveExamPayload p;
    std::string error;
  };
  // The first case has both a blank account and a wrong document and gets the account's code,
  // which shows what is checked first.
  const Case cases[] = {
      {"a blank account before the document", payload(" \t", parsed("[]")), "account_id_required"},
      {"not an exam", payload("u1", parsed("[]")), "invalid_exam"},
      {"adaptive", payload("u1", with(ready_exam(), "/adaptivePlan", "{}")), "adaptive_exam"},
      {"an open-response question",
       payload("u1", with(ready_exam(), "/questions/2/type", R"("open_response")")), "ai_grading_required"},
  };
  for (const auto& c : cases) EXPECT_EQ(save_exam(db(), c.p).error(), c.error) << c.what;
  EXPECT_EQ(rows("SELECT COUNT(*) FROM exams"), 0);
}

TEST_F(DbSavedExams, TextsAreStoredAsTheyComeAndTwoSavesAreTwoExams) {
  const StoredExam first = saved(SaveExamPayload{" u1", "", "", "", ready_exam()});
  const StoredExam second = saved(SaveExamPayload{" u1", "", "", "", ready_exam()});
  EXPECT_NE(first.id, second.id);
  // SQLite lets plain columns stand beside COUNT(*) and takes them from one of the rows; both rows
  // hold the same texts here. The result reads as 2, then " u1" with its leading space, then three
  // bars between empty texts.
  EXPECT_EQ(*text("SELECT COUNT(*) || account_id || '|' || template_id || '|' || topic || '|' || language FROM exams"),
            "2 u1|||");
  EXPECT_EQ(listed_ids(" u1").size(), 2u);
  EXPECT_TRUE(listed_ids("u1").empty());
}

TEST_F(DbSavedExams, NewestFirstThenIdDescendingAndStartedExamsLeaveTheList) {
  // Three exams share one second, so their order comes from the id alone: e-c, e-b, e-a. e-started
  // is the newest of u1 but has an attempt, and a paused one is enough to take it off the list.
  // e-new holds [], which is no exam, and is listed all the same: the list doesn't check the shape
  // of the content.
  sql("INSERT INTO exams (id, account_id, template_id, topic, language, content_json, created_at) VALUES "
      "('e-a', 'u1', 't', 'x', 'en', '{}', '2024-05-01 10:00:00'),"
      "('e-c', 'u1', 't', 'x', 'en', '{}', '2024-05-01 10:00:00'),"
      "('e-b', 'u1', 't', 'x', 'en', '{}', '2024-05-01 10:00:00'),"
      "('e-old', 'u1', 't', 'x', 'en', '{}', '2024-04-30 23:59:59'),"
      "('e-new', 'u1', 't', 'x', 'en', '[]', '2024-05-02 00:00:00'),"
      "('e-started', 'u1', 't', 'x', 'en', '{}', '2024-06-01 00:00:00'),"
      "('e-theirs', 'u2', 't', 'x', 'en', '{}', '2024-06-01 00:00:00');"
      "INSERT INTO attempts (id, exam_id, account_id, status, started_at, duration_seconds) "
      "VALUES ('at-1', 'e-started', 'u1', 'paused', '2024-06-01 00:00:01', 60);");
  EXPECT_EQ(listed_ids("u1"), (std::vector<std::string>{"e-new", "e-c", "e-b", "e-a", "e-old"}));
  EXPECT_EQ(listed_ids("u2"), (std::vector<std::string>{"e-theirs"}));
  EXPECT_TRUE(listed_ids("nobody").empty());
  EXPECT_EQ(list_unstarted_exams(db(), "\u2003").error(), "account_id_required");
}

TEST_F(DbSavedExams, DeleteOnlyTheAccountsUnstartedExam) {
  const StoredExam mine = saved(payload("u1"));
  const StoredExam started = saved(payload("u1"));
  const StoredExam theirs = saved(payload("u2"));
  sql("INSERT INTO attempts (id, exam_id, account_id, status, started_at, duration_seconds) "
      "VALUES ('at-1', '" + started.id + "', 'u1', 'in_progress', '2024-06-01 00:00:01', 60)");
  struct Case {
    const char* what;
    std::string account, exam;
    std::string error;
  };
  // The first three refusals carry one code, so a caller can't tell another account's exam or a
  // started one from an id that doesn't exist.
  const Case cases[] = {
      {"another account's exam", "u1", theirs.id, "saved_exam_not_found"},
      {"an unknown id", "u1", "no-such-exam", "saved_exam_not_found"},
      {"a started exam stays", "u1", started.id, "saved_exam_not_found"},
      {"a blank account", "", mine.id, "account_id_required"},
  };
  const std::string before = tables();
  for (const auto& c : cases) EXPECT_EQ(delete_unstarted_exam(db(), c.account, c.exam).error(), c.error) << c.what;
  EXPECT_EQ(tables(), before);

  EXPECT_TRUE(delete_unstarted_exam(db(), "u1", mine.id));
  EXPECT_EQ(delete_unstarted_exam(db(), "u1", mine.id).error(), "saved_exam_not_found");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM exams"), 2);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM attempts"), 1);
}

// One damaged row must not keep the account from its other saved exams, and the list never repairs it.
TEST_F(DbSavedExams, ARowThatCannotBeReadIsLeftOutAndReported) {
  const StoredExam good = saved(payload("u1"));
  // Three kinds of damage: JSON cut off in the middle, a blob where a text belongs, and a text
  // with the byte FF, which is not valid in UTF-8.
  sql("INSERT INTO exams (id, account_id, template_id, topic, language, content_json, created_at) VALUES "
      "('e-cut', 'u1', 't', 'x', 'en', '{\"questions\":[', '2024-01-01 00:00:00'),"
      "('e-blob', 'u1', 't', X'4142', 'en', '{}', '2024-01-01 00:00:00'),"
      "('e-bytes', 'u1', 't', CAST(X'4DFF' AS TEXT), 'en', '{}', '2024-01-01 00:00:00')");
  const std::string before = tables();
  ::testing::internal::CaptureStderr();
  auto list = list_unstarted_exams(db(), "u1");
  // Ends the capture, so it comes before the assertions, which may leave the test early.
  const std::string report = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front()->id, good.id);
  for (const char* id : {"\"e-cut\"", "\"e-blob\"", "\"e-bytes\""})
    EXPECT_NE(report.find(id), std::string::npos) << id << " in: " << report;
  EXPECT_NE(report.find("EOF while parsing"), std::string::npos) << report;
  EXPECT_EQ(tables(), before);
}

TEST_F(DbSavedExams, ASaveWhoseReadBackFailsLeavesNothingWritten) {
  // The trigger moves the new row to another account as part of the insert. The read-back for u1
  // then finds nothing, and the save has to take its own insert back and leave no transaction
  // open.
  sql("CREATE TRIGGER hide AFTER INSERT ON exams BEGIN "
      "UPDATE exams SET account_id = 'elsewhere' WHERE id = NEW.id; END");
  EXPECT_EQ(save_exam(db(), payload("u1")).error(), "Query returned no rows");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM exams"), 0);
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(DbSavedExams, APoisonedLockIsReportedBeforeAnyCheck) {
  // An exception that leaves the callback passes on to the caller and poisons the lock. The save
  // and the list below also have a blank account, yet they answer with the poisoning and not with
  // the account's code.
  EXPECT_THROW((void)db().with([](Connection&) -> Result<int> { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(save_exam(db(), payload("", parsed("[]"))).error(), poisoned);
  EXPECT_EQ(list_unstarted_exams(db(), "").error(), poisoned);
  EXPECT_EQ(delete_unstarted_exam(db(), "", "x").error(), poisoned);
}

// The lookup indexes' names in a file where something else took one of them: the file still opens, the
// other indexes are made, nothing foreign that may hold rows is touched, and an account keeps more than one
// saved exam (a unique index under one of the names would refuse the second).
TEST(DbLookupIndexes, AForeignObjectUnderOneOfTheirNamesIsToleratedAndNeverReliedOn) {
  // Compared with the text SQLite keeps in sqlite_master, so spacing and column order count; a
  // change to one of these indexes must be made here too.
  const std::map<std::string, std::string> ours = {
      {"attempts_exam", "CREATE INDEX attempts_exam ON attempts(exam_id, account_id)"},
      {"exams_account", "CREATE INDEX exams_account ON exams(account_id, created_at, id)"},
      {"attempts_account_list",
       "CREATE INDEX attempts_account_list ON attempts(account_id, started_at, id, exam_id, status, submitted_at, "
       "duration_seconds, elapsed_seconds, score, total_points)"}};
  struct Case {
    const char* what;
    std::string plant;    // run after the named index of ours is dropped
    std::string name;
    std::string kept;     // the object of that name afterwards: ours, or the foreign one left in place
    std::string note;     // on standard error; empty: nothing said
  };
  // A foreign index is replaced, as dropping it loses no rows; a table or a view stays and our
  // index is not made. SQLite compares names without regard to case, so ATTEMPTS_EXAM takes the
  // name attempts_exam.
  const Case cases[] = {
      {"a unique index on exams", "CREATE UNIQUE INDEX exams_account ON exams(account_id)", "exams_account",
       ours.at("exams_account"), "[db] lookup index exams_account: an index of another shape had its name; replaced"},
      {"a unique index on attempts under another case",
       "CREATE UNIQUE INDEX ATTEMPTS_EXAM ON attempts(account_id)", "attempts_exam", ours.at("attempts_exam"),
       "[db] lookup index attempts_exam: an index of another shape had its name; replaced"},
      {"a table with a row", "CREATE TABLE attempts_exam (x TEXT); INSERT INTO attempts_exam VALUES ('kept');",
       "attempts_exam", "CREATE TABLE attempts_exam (x TEXT)",
       "[db] lookup index attempts_exam: not created: a table of that name is in the way"},
      {"a view", "CREATE VIEW attempts_account_list AS SELECT 1", "attempts_account_list",
       "CREATE VIEW attempts_account_list AS SELECT 1",
       "[db] lookup index attempts_account_list: not created: a view of that name is in the way"},
      // Triggers have names of their own: one named so is in nobody's way.
      {"a trigger", "CREATE TRIGGER exams_account AFTER INSERT ON exams BEGIN SELECT 1; END", "exams_account",
       ours.at("exams_account"), ""},
      {"nothing foreign: the index of an earlier open", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const auto file = dir / "nolvex.sqlite3";
    // The first open makes the tables and our indexes. Its connection isn't kept; the open further
    // down is the one that meets the planted object.
    ASSERT_TRUE(open_database(file));
    if (!c.name.empty()) {
      auto planting = testing::raw(file);
      testing::run_sql(planting, "DROP INDEX " + c.name + "; " + c.plant);
    }
    ::testing::internal::CaptureStderr();
    auto conn = open_database(file);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(said, c.note.empty() ? "" : c.note + "\n");

    DbState db(std::move(*conn));
    for (const auto& [name, sql] : ours) {
      auto found = db.with([&](Connection& cn) -> Result<std::optional<std::string>> {
        // NOCASE finds the object planted in capitals. Triggers are left out because one case
        // plants a trigger that shares its name with our index, and the query would match both.
        return sql_result(cn.query_value<std::optional<std::string>>(
            "SELECT sql FROM sqlite_master WHERE name = ?1 COLLATE NOCASE AND type <> 'trigger'", {name}));
      });
      ASSERT_TRUE(found) << name << ": " << found.error();
      // The named object must be the one the case says is kept; the other two must be ours, so one
      // name in the way doesn't stop the rest.
      EXPECT_EQ(*found, name == c.name ? c.kept : sql) << name;
    }
    ASSERT_TRUE(save_exam(db, payload("u1"))) << "first exam";
    auto second = save_exam(db, payload("u1"));
    EXPECT_TRUE(second) << second.error();
    EXPECT_EQ(list_unstarted_exams(db, "u1")->size(), 2u);
    // Only the case with a table puts a row in. An error, such as a missing table, reads as "gone"
    // and fails the comparison.
    if (c.plant.find("INSERT INTO") != std::string::npos) {
      auto row = db.with([&](Connection& cn) { return sql_result(cn.query_value<std::string>("SELECT x FROM " + c.name)); });
      EXPECT_EQ(row.value_or("gone"), "kept") << "the foreign table's row";
    }
  }
}

}  // namespace
}  // namespace nolvex::db

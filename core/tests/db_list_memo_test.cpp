// The exam home's lists and the progress snapshot keep what they worked out of each row's documents between
// calls. What they answer on a connection that has seen every change must be exactly what a connection that
// has seen nothing answers, over a varied database and through every kind of change: graded, open, paused
// and pending attempts, adaptive and fixed exams, damaged rows, several accounts, rechecks, content saved
// again, deletions, a rolled-back write, and a write by another connection.
#include "db/attempt_records.hpp"
#include "db/memo_warm_up.hpp"
#include "db/progress_snapshot.hpp"
#include "db/saved_exams.hpp"
#include "db_exam_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace nolvex::db {
namespace {

const char* kContent = R"({"templateName":" Mock A ","gradeScale":[50,60,70,80,90],"rules":{"mode":"strict"},
  "sections":[{"type":"multiple_choice","itemCount":2},{"type":"open_response","itemCount":1}],
  "questions":[{"id":"m1","type":"multiple_choice","sectionIndex":0,"points":1},
               {"id":"m2","type":"multiple_choice","sectionIndex":0,"points":1},
               {"id":"o1","type":"open_response","sectionIndex":1,"points":3}]})";

const char* kGrading = R"({"objective":{"earnedPoints":1,"possiblePoints":2,"sections":[],"questions":[
  {"question":{"id":"m1","sectionIndex":0},"chosenChoiceIndex":0,"correct":true},
  {"question":{"id":"m2","sectionIndex":0},"correct":false}]},
  "openEnded":[{"questionId":"o1","original":{"score":1}}]})";

class DbListMemo : public testing::ExamDb {
 protected:
  // One exam and, unless status is empty, one attempt of it. Values are SQL expressions, so that a damaged
  // row can hold what the operations would never write.
  void plant(const std::string& id, const std::string& account, const std::string& content,
             const std::string& status = "'graded'", const std::string& grading = "NULL",
             const std::string& score = "3.0", const std::string& submitted = "'2026-01-02 10:00:00'",
             const std::string& template_id = "'t1'") {
    sql("INSERT INTO exams (id, account_id, template_id, topic, language, content_json, created_at) VALUES ('e-" +
        id + "', '" + account + "', " + template_id + ", 'Topic', 'en', " + content + ", '2026-01-01 0" +
        std::to_string(planted_ % 10) + ":00:00')");
    ++planted_;
    if (status.empty()) return;
    sql("INSERT INTO attempts (id, exam_id, account_id, status, started_at, submitted_at, duration_seconds, "
        "elapsed_seconds, grading_json, score, total_points) VALUES ('" + id + "', 'e-" + id + "', '" + account +
        "', " + status + ", '2026-01-01 12:00:00', " + submitted + ", 600, 120, " + grading + ", " + score +
        ", 5.0)");
  }

  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char ch : text) out += ch == '\'' ? std::string("''") : std::string(1, ch);
    return out + "'";
  }

  void plant_varied() {
    const std::string content = quoted(kContent), grading = quoted(kGrading);
    const std::string adaptive = quoted(json::write(
        testing::with(testing::parsed(kContent), "/adaptivePlan", R"({"mode":"checkpoint"})")));
    const std::string odd_plan = quoted(json::write(
        testing::with(testing::parsed(kContent), "/adaptivePlan", R"({"mode":"sideways"})")));
    const std::string recheck = quoted(json::write(
        testing::with(testing::parsed(kGrading), "/openEnded/0/recheck", R"({"score":3,"noAnswer":true})")));
    for (const std::string account : {"u1", "u2"}) {
      const std::string p = account + "-";
      plant(p + "graded", account, content, "'graded'", grading);
      plant(p + "same-second", account, content, "'graded'", grading, "4.0");
      plant(p + "rechecked", account, content, "'graded'", recheck, "2.5", "'2026-01-03 10:00:00'");
      plant(p + "adaptive", account, adaptive, "'graded'", grading, "1.0", "'2026-01-04 10:00:00'");
      plant(p + "odd-plan", account, odd_plan, "'graded'", grading);
      plant(p + "open", account, content, "'in_progress'", "NULL", "NULL", "NULL");
      plant(p + "paused", account, content, "'paused'", "NULL", "NULL", "NULL");
      plant(p + "pending", account, content, "'grading_pending'", "NULL", "NULL", "'2026-01-05 10:00:00'");
      plant(p + "no-grading", account, content, "'graded'");
      plant(p + "bad-content", account, "'{not json'", "'graded'", grading);
      plant(p + "bad-grading", account, content, "'graded'", "'[1,'");
      plant(p + "blob-content", account, "x'7b7d'", "'graded'", grading);
      plant(p + "text-score", account, content, "'graded'", grading, "'three'");
      plant(p + "number-template", account, content, "'graded'", grading, "3.0", "'2026-01-02 10:00:00'", "7");
      plant(p + "bad-date", account, content, "'graded'", grading, "3.0", "'yesterday'");
      plant(p + "other-shape", account,
            quoted(json::write(testing::with(testing::parsed(kContent), "/sections/0/itemCount", "3"))),
            "'graded'", grading, "5.0", "'2026-01-06 10:00:00'");
      plant(p + "saved", account, content, "");
      plant(p + "saved-bad", account, "'[oops'", "");
      plant(p + "saved-scale-text", account,
            quoted(json::write(testing::with(testing::parsed(kContent), "/gradeScale", R"("high")"))), "");
    }
  }

  // Every answer of the three operations for both accounts, errors included, as text.
  static std::string answers(Connection& c) {
    std::string all;
    for (const std::string account : {"u1", "u2", " u1"}) {
      auto list = list_attempt_rows(c, account);
      all += list ? json::to_text(*list) : "error " + list.error().text;
      all += "\n";
      auto saved = list_unstarted_exam_rows(c, account);
      all += saved ? json::to_text(*saved) : "error " + saved.error().text;
      all += "\n";
      // The kept answer text of each saved exam is the one its record writes.
      if (saved) {
        std::vector<StoredExam> plain;
        for (const auto& e : *saved) plain.push_back(*e);
        if (json::to_text(plain) != json::to_text(*saved)) all += "kept text differs from the record's\n";
      }
      auto progress = get_local_progress_row(c, account);
      all += progress ? json::to_text(*progress) : "error " + progress.error().text;
      all += "\n";
    }
    return all;
  }

  std::string warm() { return answers(conn()); }
  std::string cold() {
    auto fresh = testing::raw(dir_ / "nolvex.sqlite3");
    return answers(fresh);
  }

  void expect_same(const std::string& after) {
    const std::string fresh = cold();
    EXPECT_EQ(warm(), fresh) << "after: " << after;
  }

  int planted_ = 0;
};

TEST_F(DbListMemo, AConnectionThatSawEveryChangeAnswersAsAFreshOne) {
  plant_varied();
  const std::string first = warm();
  // The fixture reaches what it is meant to: kept and skipped attempts, and saved exams listed.
  EXPECT_NE(first.find("\"completed_attempts\":"), std::string::npos);
  EXPECT_NE(first.find("e-u1-saved"), std::string::npos);
  EXPECT_NE(first.find("\"rules_mode\":\"strict\""), std::string::npos);
  expect_same("nothing");

  const std::vector<std::pair<std::string, std::string>> changes{
      {"a recheck of one attempt (its unanswered count shows in the activity)",
       "UPDATE attempts SET grading_json = json_set(grading_json, '$.openEnded[0].recheck', "
       "json('{\"score\":2,\"noAnswer\":true}')), score = 4.5 WHERE id = 'u1-graded'"},
      {"content saved again (an adaptive block)",
       "UPDATE exams SET content_json = json_set(content_json, '$.templateName', 'Renamed', '$.rules.mode', "
       "'flexible', '$.gradeScale', json('[1,2,3,4,5]')) WHERE id = 'e-u1-adaptive'"},
      {"a damaged document mended", "UPDATE exams SET content_json = json('{}') WHERE id = 'e-u1-bad-content'"},
      {"a sound document damaged", "UPDATE attempts SET grading_json = 'nope' WHERE id = 'u2-graded'"},
      {"an open attempt graded",
       "UPDATE attempts SET status = 'graded', submitted_at = '2026-01-09 10:00:00', score = 1.0, grading_json = "
       "(SELECT grading_json FROM attempts WHERE id = 'u1-graded') WHERE id = 'u1-open'"},
      {"a saved exam started",
       "INSERT INTO attempts (id, exam_id, account_id, status, started_at, duration_seconds) "
       "VALUES ('u1-started', 'e-u1-saved', 'u1', 'in_progress', '2026-01-10 10:00:00', 600)"},
      {"an attempt deleted", "DELETE FROM attempts WHERE id = 'u1-same-second'"},
      {"an exam and its attempts deleted", "DELETE FROM exams WHERE id = 'e-u1-rechecked'"},
      {"an exam replaced under the same id",
       "DELETE FROM exams WHERE id = 'e-u2-adaptive'; INSERT INTO exams (id, account_id, template_id, topic, "
       "language, content_json) SELECT 'e-u2-adaptive', 'u2', 't2', 'Topic', 'en', content_json FROM exams "
       "WHERE id = 'e-u2-graded'; INSERT INTO attempts (id, exam_id, account_id, status, started_at, "
       "submitted_at, duration_seconds, grading_json, score, total_points) SELECT 'u2-adaptive', 'e-u2-adaptive', "
       "'u2', 'graded', started_at, submitted_at, 600, grading_json, 2.0, 5.0 FROM attempts WHERE id = "
       "'u1-graded'"},
      {"a score damaged", "UPDATE attempts SET score = 'x' WHERE id = 'u2-graded'"},
  };
  for (const auto& [what, statement] : changes) {
    sql(statement);
    expect_same(what);
  }

  // A write that rolls back, with the lists read inside it.
  auto rolled = db().with([&](Connection& c) -> Status {
    return transact(c, [&](Connection& t) -> Status {
      if (auto r = t.execute("UPDATE attempts SET grading_json = '{}' WHERE id = 'u1-adaptive'"); !r)
        return std::unexpected(sql_error(r.error()));
      if (auto r = t.execute("UPDATE exams SET content_json = '[]' WHERE id = 'e-u1-graded'"); !r)
        return std::unexpected(sql_error(r.error()));
      (void)answers(t);
      return std::unexpected(Error(ErrorCode::io, "undo"));
    });
  });
  ASSERT_FALSE(rolled);
  expect_same("a rolled-back write read inside its transaction");

  // Another connection to the same file: this one's row hooks never see its change.
  {
    auto other = testing::raw(dir_ / "nolvex.sqlite3");
    testing::run_sql(other,
                     "UPDATE exams SET content_json = json_set(content_json, '$.templateName', 'Elsewhere') "
                     "WHERE account_id = 'u1' AND json_valid(content_json)");
    testing::run_sql(other,
                     "UPDATE attempts SET grading_json = json_set(grading_json, '$.objective.questions[0].correct', "
                     "json('false')) WHERE account_id = 'u1' AND json_valid(grading_json)");
  }
  expect_same("a write by another connection");
  EXPECT_NE(warm().find("Elsewhere"), std::string::npos);
}

// The statements the lists run on the state's connection that read a document.
std::vector<std::string> document_reads(Connection& c, const std::function<void()>& lists) {
  std::vector<std::string> reads;
  c.set_trace([&](std::string_view sql) {
    if (sql.find("content_json") != std::string_view::npos || sql.find("grading_json") != std::string_view::npos)
      reads.emplace_back(sql);
  });
  lists();
  c.set_trace({});
  return reads;
}

// Warmed up by the background work, a connection that has read nothing answers the lists without reading a
// single document, and answers them as a fresh connection does.
TEST_F(DbListMemo, AWarmedUpConnectionReadsNoDocumentAndAnswersAsAFreshOne) {
  plant_varied();
  warm_document_memo(db());
  std::string answered;
  auto& c = conn();
  EXPECT_EQ(document_reads(c, [&] { answered = answers(c); }), std::vector<std::string>{});
  EXPECT_EQ(answered, cold());
}

// Rows found by another connection are kept only while this one has neither written nor seen another
// connection's write since the finding began.
TEST_F(DbListMemo, FoundRowsAreKeptOnlyWithoutAWriteSinceTheyWereLookedFor) {
  plant("a", "u1", quoted(kContent), "'graded'", quoted(kGrading));
  const auto found = [] { return std::vector<FoundRow<int>>{{RowMemo::Table::attempts, 1, 1, "a", 7}}; };
  const auto mark = [&](Connection& c) {
    c.memo().sync(c);
    return c.memo().mark();
  };
  const auto kept = [&](Connection& c) {
    return kept_or_read<int>(c.memo().slot<KeptRows<int>>(), 1, RowStamp{0, 0, 1, "a"}, true,
                             []() -> SqlResult<int> { return 0; });
  };
  auto& c = conn();
  auto rows = found();
  const auto before_own = mark(c);
  sql("UPDATE attempts SET score = 4.0 WHERE id = 'a'");
  EXPECT_FALSE(keep_found_rows(c, before_own, rows));
  const auto before_other = mark(c);
  auto other = testing::raw(dir_ / "nolvex.sqlite3");
  testing::run_sql(other, "UPDATE exams SET topic = 'x'");
  rows = found();
  EXPECT_FALSE(keep_found_rows(c, before_other, rows));
  EXPECT_EQ(*kept(c), 0) << "nothing was kept";
  const auto quiet = mark(c);
  rows = found();
  EXPECT_TRUE(keep_found_rows(c, quiet, rows));
}

// Writes while the background work runs, by this connection alone and by it and another one to the file: what
// it found before a write is never kept after it, so the lists still answer as a fresh connection does. In the
// rounds where only this connection writes nothing empties the memo behind its back: what is kept there must
// have been refused for the connection's own commits.
TEST_F(DbListMemo, WritesDuringTheWarmUpLeaveNothingStale) {
  // Enough rows that the work takes a while: copies of one graded attempt, of an open one and of a saved exam.
  plant("model", "u1", quoted(kContent), "'graded'", quoted(kGrading));
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
      "INSERT INTO exams (id, account_id, template_id, topic, language, content_json, created_at) "
      "SELECT 'e-' || i, 'u' || (i % 2), 't1', 'Topic', 'en', (SELECT content_json FROM exams WHERE id = 'e-model'), "
      "'2026-01-01 10:00:00' FROM n;"
      "INSERT INTO attempts (id, exam_id, account_id, status, started_at, submitted_at, duration_seconds, "
      "elapsed_seconds, grading_json, score, total_points) SELECT 'a-' || substr(id, 3), id, account_id, "
      "CASE WHEN substr(id, 3) % 3 = 0 THEN 'in_progress' ELSE 'graded' END, '2026-01-01 12:00:00', "
      "'2026-01-02 10:00:00', 600, 120, (SELECT grading_json FROM attempts WHERE id = 'model'), 3.0, 5.0 "
      "FROM exams WHERE id LIKE 'e-%' AND substr(id, 3) % 5 <> 0");
  for (int round = 0; round < 4; ++round) {
    const bool others_write = round % 2 == 1;
    std::atomic<bool> warming{true};
    std::thread warm([&] {
      warm_document_memo(db());
      warming = false;
    });
    int writes = 0;
    do {
      const std::string n = std::to_string(1 + (writes * 97 + round * 31) % 1500), w = std::to_string(writes);
      auto written = db().with([&](Connection& c) -> Status {
        testing::run_sql(c, "UPDATE attempts SET score = " + w + ", grading_json = json_set(grading_json, "
                            "'$.objective.questions[0].correct', json('false')) WHERE id = 'a-" + n + "'");
        testing::run_sql(c, "UPDATE exams SET content_json = json_set(content_json, '$.templateName', 'Renamed " + w +
                            "') WHERE id = 'e-" + n + "'");
        return {};
      });
      ASSERT_TRUE(written) << written.error();
      if (others_write) {
        auto other = testing::raw(dir_ / "nolvex.sqlite3");
        testing::run_sql(other, "UPDATE exams SET topic = 'Topic " + w + "' WHERE id = 'e-" +
                                    std::to_string(1500 - writes % 1500) + "'");
      }
      ++writes;
    } while (warming);
    warm.join();
    expect_same(std::string(others_write ? "this and another connection" : "only this connection") +
                " wrote during the warm-up, round " + std::to_string(round + 1));
  }
}

// A list reads the file at one moment. Another connection (a second instance of the program, the developer
// tool) deletes the very rows a list is reading, at the moment the list has read their keys and starts on the
// first row: the list never fails, and it answers the file as it stood when it began.
TEST_F(DbListMemo, AListAnswersTheFileAtOneMomentWhileAnotherConnectionDeletesItsRows) {
  plant_varied();
  const auto text = [](const auto& answer) { return answer ? json::to_text(*answer) : "error " + answer.error().text; };
  struct Case {
    const char* name;
    std::string first_row;  // the statement that reads one row after the keys
    std::string remove;
    std::function<std::string(DbState&)> state_answer;
    std::function<std::string(Connection&)> fresh_answer;
  };
  const std::vector<Case> cases{
      {"attempts", "FROM attempts a JOIN exams e ON e.id = a.exam_id WHERE a.rowid = ?1",
       "DELETE FROM attempts WHERE account_id = 'u1'",
       [&](DbState& d) { return text(list_attempts(d, "u1")); },
       [&](Connection& c) { return text(list_attempt_rows(c, "u1")); }},
      {"saved exams", "FROM exams WHERE rowid = ?1",
       "DELETE FROM exams WHERE account_id = 'u2' AND id NOT IN (SELECT exam_id FROM attempts)",
       [&](DbState& d) { return text(list_unstarted_exams(d, "u2")); },
       [&](Connection& c) { return text(list_unstarted_exam_rows(c, "u2")); }},
      {"progress", "FROM attempts a, exams e WHERE a.rowid = ?1",
       "DELETE FROM attempts WHERE account_id = 'u2'",
       [&](DbState& d) { return text(get_local_progress(d, "u2")); },
       [&](Connection& c) { return text(get_local_progress_row(c, "u2")); }},
  };
  // A second instance opens the file as start-up does while this one has it open.
  auto second = open_database(dir_ / "nolvex.sqlite3");
  ASSERT_TRUE(second) << second.error();
  Connection& other = *second;
  // The delete is tried once, at that moment, and not waited for: it either lands there or is refused.
  sqlite3_busy_timeout(other.handle(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = testing::raw(dir_ / "nolvex.sqlite3");
    const std::string before = c.fresh_answer(fresh);
    bool tried = false, deleted = false;
    conn().set_trace([&](std::string_view sql) {
      if (tried || sql.find(c.first_row) == std::string_view::npos) return;
      tried = true;
      deleted = other.execute_batch(c.remove).has_value();
    });
    const std::string answered = c.state_answer(db());
    conn().set_trace({});
    ASSERT_TRUE(tried) << "the list never read a row after its keys";
    EXPECT_EQ(answered, before);
    if (!deleted) ASSERT_TRUE(other.execute_batch(c.remove)) << "refused only while the list read";
    const std::string after = c.fresh_answer(fresh);
    EXPECT_NE(after, before) << "the delete changed nothing the list shows";
    EXPECT_EQ(c.state_answer(db()), after);
  }
}

// A file written by a build that did not make the lookup indexes opens with them and answers the same lists.
TEST_F(DbListMemo, AFileWithoutTheLookupIndexesGetsThemAndAnswersTheSame) {
  plant_varied();
  const std::string before = cold();
  sql("DROP INDEX attempts_exam; DROP INDEX attempts_account_list; DROP INDEX exams_account;");
  state_.reset();
  auto reopened = open_database(dir_ / "nolvex.sqlite3");
  ASSERT_TRUE(reopened) << reopened.error();
  state_.emplace(std::move(*reopened));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('attempts_exam', 'attempts_account_list', "
                 "'exams_account')"),
            3);
  EXPECT_EQ(rows("PRAGMA user_version"), 15);
  EXPECT_EQ(warm(), before);
}

}  // namespace
}  // namespace nolvex::db

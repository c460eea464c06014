/*
 * The tests write exams and graded attempts straight into a test database with SQL, read them back
 * through get_local_progress, and compare the result field by field or as JSON text. Planted holds
 * one exam and its attempt with valid defaults, so a test changes only the value it is about,
 * mostly by JSON pointer, and hands the result to plant. Tests that plant unrelated situations one
 * after another empty both tables in between, since every row left behind would join the next
 * snapshot. The last test skips the database and feeds the tallying functions directly.
 */
#include "db/account_prefs.hpp"
#include "db/progress_snapshot.hpp"
#include "db_exam_test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nolvex::db {
namespace {

using testing::parsed;
using testing::with;
using testing::without;

// Two choice questions and one 3-point open response.
const char* kSnapshotContent = R"({"templateName":"  Mock A ","gradeScale":[50,60,70,80,90],"adaptivePlan":null,
  "sections":[{"type":"multiple_choice","itemCount":2},{"type":"open_response","itemCount":1}],
  "questions":[{"id":"m1","type":"multiple_choice","sectionIndex":0,"points":1},
               {"id":"m2","type":"multiple_choice","sectionIndex":0,"points":1},
               {"id":"o1","type":"open_response","sectionIndex":1,"points":3}]})";

// m1 right, m2 wrong, o1 awarded 1.
const char* kSnapshotGrading = R"({"objective":{"earnedPoints":1,"possiblePoints":2,"sections":[],"questions":[
  {"question":{"id":"m1","sectionIndex":0},"chosenChoiceIndex":0,"correct":true},
  {"question":{"id":"m2","sectionIndex":0},"chosenChoiceIndex":1,"correct":false}]},
  "openEnded":[{"questionId":"o1","original":{"score":1}}]})";

// The defaults describe an attempt that is counted. The score columns and the grading document are
// stored separately, so a test that edits the grading must also set score if the two are meant to
// agree.
struct Planted {
  std::string template_id = "t1";
  std::string content = kSnapshotContent;
  std::string grading = kSnapshotGrading;
  std::string submitted = "datetime('now', '-1 days')";  // an SQL expression
  // 2 of 5 matches the default documents: m1 gives 1 and o1 gives 1, out of 1 + 1 + 3 possible
  // points.
  double score = 2, total = 5;
  int duration = 600, elapsed = 100;
  std::string account = "u1";
};

class DbProgressSnapshot : public testing::ExamDb {
 protected:
  // Writes an exam named "exam-" plus the id and one graded attempt on it. Attempts therefore
  // never share an exam row; what links them for the cohort is template_id and the content. A
  // failed insert throws, because otherwise a missing row could pass for an attempt the snapshot
  // left out.
  void plant(const std::string& id, const Planted& p) {
    auto e = conn().execute(
        "INSERT INTO exams (id, account_id, template_id, topic, language, content_json) "
        "VALUES (?1, ?2, ?3, 'Topic', 'en', ?4)",
        {"exam-" + id, p.account, p.template_id, p.content});
    // The submission time is spliced into the statement text because a bound value would be stored
    // as plain text and not evaluated. It takes no placeholder, so ?4 to ?8 belong to the columns
    // from duration_seconds onward.
    auto a = conn().execute(
        "INSERT INTO attempts (id, exam_id, account_id, status, started_at, submitted_at, duration_seconds, "
        "elapsed_seconds, grading_json, score, total_points) VALUES (?1, ?2, ?3, 'graded', '2024-01-01 00:00:00', " +
            p.submitted + ", ?4, ?5, ?6, ?7, ?8)",
        {id, "exam-" + id, p.account, p.duration, p.elapsed, p.grading, p.score, p.total});
    // Both inserts have run by now. If the exam insert failed, its error is the one reported,
    // since the attempt depends on it.
    if (!e || !a) throw std::runtime_error("plant failed: " + (e ? a.error().message : e.error().message));
  }

  // Unwraps the result, turning an error into an exception that fails the test with the error's
  // text. Tests that expect an error call get_local_progress themselves.
  LocalProgressSnapshot snapshot(const std::string& account = "u1") {
    auto s = get_local_progress(db(), account);
    if (!s) throw std::runtime_error(s.error().text);
    return *s;
  }
  std::string snapshot_text() { return json::to_text(snapshot()); }
  // Reads back the stored time, because datetime('now', ...) is evaluated during the insert and
  // the test cannot know the value beforehand. A missing row or a NULL gives an empty text.
  std::string submitted_at(const std::string& id) {
    return text("SELECT submitted_at FROM attempts WHERE id = '" + id + "'").value_or("");
  }
};

// Three attempts that fall into different parts of the snapshot: "older" is in the cohort but
// outside the 30 days, "latest" is in everything, and "other" is recent but has another template,
// so it reaches the two activity blocks but neither the cohort nor the question types.
TEST_F(DbProgressSnapshot, TheWholeSnapshot) {
  Planted old;
  old.submitted = "datetime('now', '-40 days')";
  plant("older", old);

  // The latest: m2 left unanswered, o1 re-checked from 1 to 3; untimed.
  Planted latest;
  latest.grading = json::write(with(with(parsed(kSnapshotGrading), "/objective/questions/1/chosenChoiceIndex", "null"),
                                    "/openEnded/0/recheck", R"({"score":3})"));
  // One point for m1 plus the 3 of the re-check, which takes the place of the original 1.
  latest.score = 4;
  latest.duration = 0;
  latest.elapsed = 7;
  plant("latest", latest);

  // Another template, graded in the earlier form (the objective grading is the whole document).
  Planted other;
  other.template_id = "t2";
  other.content = R"({"templateName":"Other","sections":[{"type":"short_answer","itemCount":1}]})";
  // The question carries no chosen answer, so it counts as unanswered as well as wrong.
  other.grading = R"({"earnedPoints":0,"possiblePoints":1,"sections":[],"questions":[{"question":{"sectionIndex":0},"correct":false}]})";
  other.submitted = "datetime('now', '-10 days')";
  other.score = 0;
  other.total = 1;
  other.elapsed = 0;
  plant("other", other);

  // Open responses earn 1 + 3 of 6, and 66.7 is rounded to 67. Timing is 7 seconds over 3
  // questions, rounded to 2, with no percentage because the duration is 0. The 30 days hold 3 + 1
  // questions, 2 of them unanswered; the lifetime holds 3 + 3 + 1, again with 2 unanswered, and 2
  // / 7 stays unrounded, unlike the percentages by type. Active time over the lifetime is 100 + 7
  // + 0. Cohort scores run from oldest to latest.
  EXPECT_EQ(snapshot_text(),
            R"({"latest":{"score":4.0,"total_points":5.0,"submitted_at":")" + submitted_at("latest") +
                R"(","template_name":"Mock A","question_count":3,"grade_scale":[50.0,60.0,70.0,80.0,90.0]},)"
                R"("cohort":{"template_name":"Mock A","question_count":3,"comparable_count":2,)"
                R"("scores":[{"score":2.0,"total_points":5.0},{"score":4.0,"total_points":5.0}]},)"
                R"("question_types":[{"question_type":"multiple_choice","score_kind":"questions","earned":2.0,)"
                R"("possible":4.0,"percent":50.0},{"question_type":"open_response","score_kind":"points",)"
                R"("earned":4.0,"possible":6.0,"percent":67.0}],)"
                R"("timing":{"active_seconds":7,"seconds_per_question":2,"time_used_percent":null},)"
                R"("vocabulary":null,)"
                R"("activity_30_days":{"completed_attempts":2,"total_questions":4,"answered_questions":2,)"
                R"("unanswered_questions":2,"unanswered_rate":50.0,"active_seconds":7},)"
                R"("activity_lifetime":{"completed_attempts":3,"total_questions":7,"answered_questions":5,)"
                R"("unanswered_questions":2,"unanswered_rate":28.57142857142857,"active_seconds":107}})");
}

// Another account's attempt is present, so the empty result also shows that rows are filtered by
// account.
TEST_F(DbProgressSnapshot, AnAccountWithoutGradedAttempts) {
  Planted theirs;
  theirs.account = "u2";
  plant("theirs", theirs);
  // With no questions the rate is 0.0, not null and not a division by zero. Both activity blocks
  // are present even when everything else is null or empty.
  const std::string nothing = R"({"completed_attempts":0,"total_questions":0,"answered_questions":0,)"
                              R"("unanswered_questions":0,"unanswered_rate":0.0,"active_seconds":0})";
  EXPECT_EQ(snapshot_text(), R"({"latest":null,"cohort":null,"question_types":[],"timing":null,"vocabulary":null,)"
                             R"("activity_30_days":)" +
                                 nothing + R"(,"activity_lifetime":)" + nothing + "}");
  // An id made only of whitespace is refused with an error, unlike an unknown account, which gets
  // an empty snapshot.
  EXPECT_EQ(get_local_progress(db(), " \t").error(), "account_id_required");
  // The id is used as given: a padded one is another account.
  EXPECT_FALSE(snapshot("u2 ").latest);
  EXPECT_TRUE(snapshot("u2").latest);
}

// Each case departs from a counted attempt in one respect. An attempt that does not qualify is
// left out without failing the snapshot.
TEST_F(DbProgressSnapshot, WhichAttemptsCount) {
  const json::Value content = parsed(kSnapshotContent);
  const json::Value grading = parsed(kSnapshotGrading);
  // Both helpers change one place in a fresh copy and leave the parsed base untouched for the next
  // case. The value is JSON text, so a string needs its own quotes inside the raw literal.
  auto c = [&](const char* pointer, const char* value) { return json::write(with(content, pointer, value)); };
  auto g = [&](const char* pointer, const char* value) { return json::write(with(grading, pointer, value)); };
  // The sql member runs after planting and covers what the inserts cannot express, such as NULL
  // columns or text in a number column. Empty means there is nothing to run.
  struct Case {
    const char* name;
    std::string content, grading, sql;
    bool counted;
  };
  // The unchanged documents go through the same parse and write as the edited ones, so the "as
  // planted" case shows that this round trip alone does not get an attempt rejected.
  const std::string base_c = json::write(content), base_g = json::write(grading);
  // Item counts must be positive integers written as such, so 2.0 is refused, and their sum must
  // fit 64 bits: 18446744073709551615 is accepted as the only section but overflows once the other
  // section adds 1. SQLite reads 1e999 as infinity. Damage to the grade scale or the question list
  // does not exclude an attempt, while an unknown plan mode does. An open-ended entry needs an
  // object as its original or its re-check; an empty one is enough, and a null re-check falls back
  // to the original.
  const Case cases[] = {
      {"as planted", base_c, base_g, "", true},
      {"no grading document", base_c, base_g, "UPDATE attempts SET grading_json = NULL", false},
      {"no score", base_c, base_g, "UPDATE attempts SET score = NULL", false},
      {"an infinite score", base_c, base_g, "UPDATE attempts SET score = 1e999", false},
      {"total points 0", base_c, base_g, "UPDATE attempts SET total_points = 0", false},
      {"total points below 0", base_c, base_g, "UPDATE attempts SET total_points = -5", false},
      {"no submission time", base_c, base_g, "UPDATE attempts SET submitted_at = NULL", false},
      {"a submission time that is no time", base_c, base_g, "UPDATE attempts SET submitted_at = 'yesterday'", false},
      {"not graded", base_c, base_g, "UPDATE attempts SET status = 'grading_pending'", false},
      {"content that is not JSON", base_c, base_g, "UPDATE exams SET content_json = '{\"a\":'", false},
      {"grading that is not JSON", base_c, base_g, "UPDATE attempts SET grading_json = '[1,]'", false},
      {"a lone surrogate escape", base_c, base_g,
       "UPDATE attempts SET grading_json = replace(grading_json, '\"o1\"', '\"\\ud800\"')", false},
      // Columns of another type leave the row out (and say so on standard error) rather than fail the screen.
      {"a score that is a text", base_c, base_g, "UPDATE attempts SET score = 'four'", false},
      {"a duration that is a text", base_c, base_g, "UPDATE attempts SET duration_seconds = 'long'", false},
      {"a blank template name", c("/templateName", R"(" \u3000")"), base_g, "", false},
      {"a template name that is a number", c("/templateName", "7"), base_g, "", false},
      {"no sections", c("/sections", "[]"), base_g, "", false},
      {"an item count of 0", c("/sections/1/itemCount", "0"), base_g, "", false},
      {"an item count of 2.0", c("/sections/0/itemCount", "2.0"), base_g, "", false},
      {"a negative item count", c("/sections/0/itemCount", "-2"), base_g, "", false},
      {"an empty section type", c("/sections/0/type", R"("")"), base_g, "", false},
      {"a section type of a space", c("/sections/0/type", R"(" ")"), base_g, "", true},
      {"item counts past 64 bits", c("/sections/0/itemCount", "18446744073709551615"), base_g, "", false},
      {"the largest item count", c("/sections", R"([{"type":"a","itemCount":18446744073709551615}])"), base_g, "",
       true},
      {"a checkpoint plan", c("/adaptivePlan", R"({"mode":"checkpoint"})"), base_g, "", true},
      {"a section plan", c("/adaptivePlan", R"({"mode":"section"})"), base_g, "", true},
      {"no plan", json::write(without(content, "/adaptivePlan")), base_g, "", true},
      {"another plan mode", c("/adaptivePlan", R"({"mode":"block"})"), base_g, "", false},
      {"a plan without a mode", c("/adaptivePlan", "{}"), base_g, "", false},
      {"a plan that is a text", c("/adaptivePlan", R"("checkpoint")"), base_g, "", false},
      {"a grade scale with a text", c("/gradeScale", R"([50,"60"])"), base_g, "", true},
      {"questions that are no list", c("/questions", "{}"), base_g, "", true},
      {"an objective of null", base_c, g("/objective", "null"), "", false},
      {"the earlier form", base_c, json::write(grading.at("objective")), "", true},
      {"objective without sections", base_c, json::write(without(grading, "/objective/sections")), "", false},
      {"objective questions not a list", base_c, g("/objective/questions", "{}"), "", false},
      {"earned points as a text", base_c, g("/objective/earnedPoints", R"("1")"), "", false},
      {"no open-ended entries", base_c, json::write(without(grading, "/openEnded")), "", true},
      {"open-ended null", base_c, g("/openEnded", "null"), "", false},
      {"open-ended an object", base_c, g("/openEnded", "{}"), "", false},
      {"open-ended empty", base_c, g("/openEnded", "[]"), "", true},
      {"an entry without evaluation", base_c, g("/openEnded/0", R"({"questionId":"o1"})"), "", false},
      {"an entry that is a number", base_c, g("/openEnded/0", "5"), "", false},
      {"an evaluation that is a text", base_c, g("/openEnded/0/original", R"("good")"), "", false},
      {"a re-check of null over the original", base_c, g("/openEnded/0/recheck", "null"), "", true},
      {"a re-check without the original", base_c, g("/openEnded/0", R"({"questionId":"o1","recheck":{}})"), "",
       true},
  };
  for (const auto& k : cases) {
    // Every case plants the id "a" again, and the UPDATE statements have no WHERE clause, so the
    // tables may hold just this one attempt and its exam. Attempts go first because they refer to
    // exams.
    sql("DELETE FROM attempts; DELETE FROM exams;");
    Planted p;
    p.content = k.content;
    p.grading = k.grading;
    plant("a", p);
    if (!k.sql.empty()) sql(k.sql);
    const auto s = snapshot();
    // Checked in two places, because a rejected attempt must vanish from the lifetime count as
    // well as from latest.
    EXPECT_EQ(s.activity_lifetime.completed_attempts, k.counted ? 1u : 0u) << k.name;
    EXPECT_EQ(s.latest.has_value(), k.counted) << k.name;
  }
}

TEST_F(DbProgressSnapshot, TheThirtyDaysEndAtTheDatabasesOwnTime) {
  // Both rows are dated from one reading of the database's clock; the run counts only when the snapshot read
  // the same second (the clock may tick in between).
  for (int tries = 0; tries < 20; ++tries) {
    sql("DELETE FROM attempts; DELETE FROM exams;");
    const std::string now = std::to_string(rows("SELECT unixepoch('now')"));
    Planted on, before;
    // 2592000 is 30 times 86400 seconds. An attempt exactly that old is still inside the window,
    // and one a second older is out.
    on.submitted = "datetime(" + now + " - 2592000, 'unixepoch')";
    before.submitted = "datetime(" + now + " - 2592001, 'unixepoch')";
    before.elapsed = 50;
    plant("on-the-boundary", on);
    plant("a-second-earlier", before);
    const auto s = snapshot();
    // If the second is still the same after the snapshot, the snapshot read it too. Had the clock
    // ticked, the row on the boundary could already be 2592001 seconds old and drop out, so the
    // try is discarded and both rows are planted anew.
    if (std::to_string(rows("SELECT unixepoch('now')")) != now) continue;
    EXPECT_EQ(s.activity_30_days.completed_attempts, 1u);
    // Only the default 100 seconds of the boundary row; the lifetime below adds the other row's
    // 50.
    EXPECT_EQ(s.activity_30_days.active_seconds, 100);
    EXPECT_EQ(s.activity_lifetime.completed_attempts, 2u);
    EXPECT_EQ(s.activity_lifetime.active_seconds, 150);
    return;
  }
  FAIL() << "the clock ticked during every try";
}

TEST_F(DbProgressSnapshot, TimingOfTheLatestAttempt) {
  struct Case {
    int elapsed, duration;
    const char* sections;
    const char* timing;
  };
  // An elapsed time of zero or less gives no timing at all. Halves round up: 7 / 2 = 3.5 becomes
  // 4, 5 / 2 = 2.5 becomes 3, and 5 / 8 = 62.5 percent becomes 63. A result may round to 0 seconds
  // per question, and the percentage is not capped at 100. The divisor is the sum of the item
  // counts, not the length of the question list, which keeps its three entries in every case.
  const Case cases[] = {
      {0, 600, R"([{"type":"a","itemCount":2}])", "null"},
      {-5, 600, R"([{"type":"a","itemCount":2}])", "null"},
      {7, 0, R"([{"type":"a","itemCount":2}])", R"({"active_seconds":7,"seconds_per_question":4,"time_used_percent":null})"},
      {5, 8, R"([{"type":"a","itemCount":2}])", R"({"active_seconds":5,"seconds_per_question":3,"time_used_percent":63.0})"},
      {30, 45, R"([{"type":"a","itemCount":1}])", R"({"active_seconds":30,"seconds_per_question":30,"time_used_percent":67.0})"},
      {1, 3, R"([{"type":"a","itemCount":1},{"type":"b","itemCount":2}])",
       R"({"active_seconds":1,"seconds_per_question":0,"time_used_percent":33.0})"},
      {900, 600, R"([{"type":"a","itemCount":2}])",
       R"({"active_seconds":900,"seconds_per_question":450,"time_used_percent":150.0})"},
  };
  for (const auto& k : cases) {
    sql("DELETE FROM attempts; DELETE FROM exams;");
    Planted p;
    p.content = json::write(with(parsed(kSnapshotContent), "/sections", k.sections));
    p.elapsed = k.elapsed;
    p.duration = k.duration;
    plant("a", p);
    EXPECT_EQ(json::to_text(snapshot().timing), k.timing) << k.elapsed << "/" << k.duration;
  }
}

TEST_F(DbProgressSnapshot, QuestionTypes) {
  // One type gathering choice results first and open-response points later keeps the kind it began with.
  Planted mixed;
  // Only the section's type changes; o1 itself still says open_response. Its points land under
  // multiple_choice, so the section decides the type.
  mixed.content = json::write(with(with(parsed(kSnapshotContent), "/sections/1/type", R"("multiple_choice")"),
                                   "/questions/2/points", "4"));
  mixed.grading = json::write(with(parsed(kSnapshotGrading), "/openEnded/0/original/score", "2.5"));
  plant("mixed", mixed);
  // One right choice of 2 plus 2.5 of 4 points makes 3.5 of 6, which is 58.3 percent, rounded to
  // 58.
  EXPECT_EQ(json::to_text(snapshot().question_types),
            R"([{"question_type":"multiple_choice","score_kind":"questions","earned":3.5,"possible":6.0,)"
            R"("percent":58.0}])");

  // Open responses worth nothing leave no type behind; an entry naming no known question adds no points but
  // is still a graded question.
  sql("DELETE FROM attempts; DELETE FROM exams;");
  Planted zero;
  zero.content = json::write(with(parsed(kSnapshotContent), "/questions/2/points", "0"));
  // The "-" at the end of the pointer appends to the list, so o9 comes after o1.
  zero.grading = json::write(with(parsed(kSnapshotGrading), "/openEnded/-", R"({"questionId":"o9","original":{"score":3}})"));
  plant("zero", zero);
  auto s = snapshot();
  EXPECT_EQ(json::to_text(s.question_types),
            R"([{"question_type":"multiple_choice","score_kind":"questions","earned":1.0,"possible":2.0,)"
            R"("percent":50.0}])");
  // m1, m2, o1 and the unknown o9, although neither o1 nor o9 shows up among the types.
  EXPECT_EQ(s.activity_lifetime.total_questions, 4u);

  // A score that is not a number adds nothing to what was earned.
  sql("DELETE FROM attempts; DELETE FROM exams;");
  Planted text_score;
  // The points of o1 still count as possible, so the type appears with 0 of 3.
  text_score.grading = json::write(with(parsed(kSnapshotGrading), "/openEnded/0/original/score", R"("3")"));
  plant("text-score", text_score);
  EXPECT_EQ(json::to_text(snapshot().question_types),
            R"([{"question_type":"multiple_choice","score_kind":"questions","earned":1.0,"possible":2.0,)"
            R"("percent":50.0},{"question_type":"open_response","score_kind":"points","earned":0.0,"possible":3.0,)"
            R"("percent":0.0}])");
}

// Attempts compare with the latest one only if template id, total item count and plan mode all
// agree. Each of the three middle attempts breaks just one of these. The submission times are
// spread over different days so that the renamed attempt is clearly the latest.
TEST_F(DbProgressSnapshot, OnlyTheSameExamShapeIsComparable) {
  Planted p;
  p.submitted = "datetime('now', '-5 days')";
  plant("same", p);
  Planted other_count = p;
  other_count.content = json::write(with(parsed(kSnapshotContent), "/sections/0/itemCount", "3"));
  other_count.submitted = "datetime('now', '-4 days')";
  plant("other-count", other_count);
  Planted other_mode = p;
  other_mode.content = json::write(with(parsed(kSnapshotContent), "/adaptivePlan", R"({"mode":"section"})"));
  other_mode.submitted = "datetime('now', '-3 days')";
  plant("other-mode", other_mode);
  Planted other_template = p;
  other_template.template_id = "t9";
  other_template.submitted = "datetime('now', '-2 days')";
  plant("other-template", other_template);
  Planted renamed = p;  // the name is shown, not compared
  renamed.content = json::write(with(parsed(kSnapshotContent), "/templateName", R"("Renamed")"));
  renamed.submitted = "datetime('now', '-1 days')";
  renamed.score = 3;
  plant("latest", renamed);

  const auto s = snapshot();
  ASSERT_TRUE(s.cohort);
  EXPECT_EQ(json::to_text(*s.cohort), R"({"template_name":"Renamed","question_count":3,"comparable_count":2,)"
                                      R"("scores":[{"score":2.0,"total_points":5.0},{"score":3.0,"total_points":5.0}]})");
  // Being left out of the cohort does not take an attempt out of the activity counts.
  EXPECT_EQ(s.activity_lifetime.completed_attempts, 5u);
}

TEST_F(DbProgressSnapshot, VocabularyFollowsTheStudyPreferences) {
  // Picks the nth word that belongs to no account, in id order, so the test does not depend on
  // particular built-in ids. It throws if there are fewer than n + 1 of them.
  const auto builtin = [&](int n) {
    return text("SELECT id FROM wb_words WHERE account_id IS NULL ORDER BY id LIMIT 1 OFFSET " + std::to_string(n))
        .value();
  };
  // For u1 the learned words are the first built-in one and own-1. The second built-in word has
  // state 0, and "theirs" belongs to u2, so it does not count even though u1 has a learned state
  // for it. The personal words are own-1 and own-2, learned or not.
  sql("INSERT INTO wb_words (id, account_id, english, english_key, translations_json, source) VALUES "
      "('own-1', 'u1', 'Zebra', 'zebra', '[\"z\"]', 'user'), ('own-2', 'u1', 'Yak', 'yak', '[\"y\"]', 'user'), "
      "('theirs', 'u2', 'Zebra', 'zebra', '[\"z\"]', 'user');"
      "INSERT INTO wb_word_state (account_id, word_id, learned) VALUES "
      "('u1', '" + builtin(0) + "', 1), ('u1', '" + builtin(1) + "', 0), ('u1', 'own-1', 1), ('u1', 'theirs', 1), "
      "('u2', '" + builtin(2) + "', 1), ('u2', 'theirs', 1)");
  // No preferences have been set for u1 yet, so the block is absent despite the words and states
  // above.
  EXPECT_FALSE(snapshot().vocabulary);

  AccountPrefs prefs;
  prefs.englishFocus = true;
  ASSERT_TRUE(set_account_prefs(db(), "u1", prefs));
  EXPECT_EQ(json::to_text(snapshot().vocabulary), R"({"learned_words":2,"personal_words":2})");

  // Preferences that cannot be read are no English focus.
  sql("UPDATE settings SET value = '{\"englishFocus\":' WHERE account_id = 'u1'");
  EXPECT_FALSE(snapshot().vocabulary);
}

TEST_F(DbProgressSnapshot, TalliesMergeByTypeInTheOrderTheyFirstAppear) {
  std::vector<ProgressTypeTally> t;
  // The third call finds "b" again and adds to it: 1 + 0.5 earned and 1 + 2 possible. Its kind,
  // points, is ignored in favour of the first one, and "b" stays ahead of "a".
  add_type_tally(t, "b", ScoreKind::questions, 1, 1);
  add_type_tally(t, "a", ScoreKind::points, 2, 3);
  add_type_tally(t, "b", ScoreKind::points, 0.5, 2);
  EXPECT_EQ(t, (std::vector<ProgressTypeTally>{{"b", ScoreKind::questions, 1.5, 3}, {"a", ScoreKind::points, 2, 3}}));

  json::JsonTape tape;
  // Section indexes look up the type names passed in below. The first question gives "short" 1 of
  // 1. The second is unanswered because its answer is null, and the text "true" earns nothing, so
  // "open" gets 0 of 1. The index 1.0 and the missing question object match no type, yet both
  // entries have a chosen index and count as answered. The bare 7 is graded and unanswered, which
  // makes 5 graded and 2 unanswered.
  ASSERT_TRUE(tape.read(R"({"earnedPoints":0,"possiblePoints":1,"sections":[],"questions":[
    {"question":{"sectionIndex":1},"chosenAnswer":"x","correct":true},
    {"question":{"sectionIndex":2},"chosenAnswer":null,"correct":"true"},
    {"question":{"sectionIndex":1.0},"chosenChoiceIndex":0},
    {"chosenChoiceIndex":2,"correct":true},
    7]})"));
  const auto p = exam_grade_progress(tape.root(), {"mc", "short", "open"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->graded_questions, 5u);
  EXPECT_EQ(p->unanswered_questions, 2u);
  EXPECT_EQ(p->tallies, (std::vector<ProgressTypeTally>{{"short", ScoreKind::questions, 1, 1},
                                                        {"open", ScoreKind::questions, 0, 1}}));
  // An object in place of the sections list makes the whole grading unusable, even though the type
  // names come from the second argument.
  ASSERT_TRUE(tape.read(R"({"earnedPoints":0,"possiblePoints":1,"sections":{},"questions":[]})"));
  EXPECT_FALSE(exam_grade_progress(tape.root(), {}));
}

}  // namespace
}  // namespace nolvex::db

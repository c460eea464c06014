// The attempt lifecycle: every move of the status table and the refusal of every other, what autosave,
// pause and submit store, the order of their checks, and discarding with the exam.
#include "db/adaptive_state.hpp"
#include "db/attempt_lifecycle.hpp"
#include "db/attempt_start.hpp"
#include "db/saved_exams.hpp"
#include "db_exam_test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace nolvex::db {
namespace {

using testing::outcome;
using testing::parsed;
using testing::ready_exam;
using testing::with;

// Takes attempts through start, autosave, pause, resume, submit and discard on a real test
// database, and checks each result by its outcome text and the columns stored. An empty outcome
// means success. The fixture wraps the calls with fixed arguments and can set a status or exam
// content directly by SQL, which gives tests a starting point without going through the calls.
// Saves may carry a revision, the number of the stored state they were made from; the two-page
// test replays interleaved saves to show what that protects. Refused calls must leave tables()
// unchanged.
const json::Value kNoFlags = json::Value::object();
// The smallest grading used here: "objective" has to be an object, while other members are
// optional.
const json::Value kObjective = parsed(R"({"objective":{"earnedPoints":1.5,"possiblePoints":3}})");

// The members are public because the lambdas of the status table reach them through a
// DbAttemptLifecycle reference. Protected access through a base reference would not compile inside
// a TEST_F body, whose class derives from this one. db is made public for the same use.
class DbAttemptLifecycle : public testing::ExamDb {
 public:
  using ExamDb::db;
  // Each call makes a new attempt in progress with revision 0. Without an adaptive state that
  // column stays NULL.
  std::string start(const std::string& account = "u1", const json::Value& content = ready_exam(),
                    std::optional<json::Value> adaptive = std::nullopt) {
    auto s = start_attempt(db(), StartAttemptPayload{account, "tpl", "Topic", "en", content, 600, adaptive});
    if (!s) throw std::runtime_error("start failed: " + s.error().text);
    return s->attempt_id;
  }
  std::string start_adaptive(const std::string& account = "u1") {
    return start(account, ready_exam(), parsed(R"({"blockIndex":0,"hiddenLevel":50,"pausedForGeneration":true})"));
  }
  // Goes around the checks of the lifecycle, so an attempt can be put into any status, even one
  // that no call would lead to from where it is.
  void set_status(const std::string& attempt, const std::string& status) {
    auto r = conn().execute("UPDATE attempts SET status = ?1 WHERE id = ?2", {status, attempt});
    if (!r) throw std::runtime_error(r.error().message);
  }
  // One column of the attempt as SQL quotes it, or "gone" when the row is not there.
  std::string column(const std::string& attempt, const std::string& name) {
    // The optional query tells an absent row from a NULL column: a NULL is quoted as the word
    // NULL, an absent row becomes "gone".
    auto r = conn().query_optional("SELECT quote(" + name + ") FROM attempts WHERE id = ?1", {attempt},
                                   [](const Row& row) { return row.get<std::string>(0); });
    if (!r) throw std::runtime_error(r.error().message);
    return r->value_or("gone");
  }
  std::string status(const std::string& attempt) { return column(attempt, "status"); }
  // Replaces the exam behind an attempt after it was started, so the text need not be content that
  // a start would take, or even JSON.
  void set_content(const std::string& attempt, const std::string& content_text) {
    auto r = conn().execute("UPDATE exams SET content_json = ?1 WHERE id = (SELECT exam_id FROM attempts WHERE id = ?2)",
                            {content_text, attempt});
    if (!r) throw std::runtime_error(r.error().message);
  }

  // Sends neither a timer state, marks nor a revision, so it is stored whatever the revision is.
  Status autosave(const std::string& attempt, const std::string& account = "u1") {
    return update_attempt_answers(db(), attempt, account, parsed(R"({"q1":1})"), kNoFlags, 30, std::nullopt,
                                  std::nullopt);
  }
  // Sends no elapsed time, so the stored one stays.
  Status submit(const std::string& attempt, const std::string& account = "u1") {
    return submit_attempt(db(), attempt, account, parsed(R"({"q1":3})"), kNoFlags, kObjective, 1.5, 3, std::nullopt,
                          std::nullopt);
  }
  Status block(const std::string& attempt, const std::string& account = "u1") {
    return submit_adaptive_block(
        db(), SubmitAdaptiveBlockPayload{attempt, account, parsed("{}"), kNoFlags, std::nullopt, 40, 60, 1, true});
  }
};

// Runs seven calls from four statuses, each of the 28 pairs on an attempt of its own, so no result
// depends on an earlier one.
TEST_F(DbAttemptLifecycle, EveryMoveOfTheStatusTable) {
  using Op = std::function<Status(DbAttemptLifecycle&, const std::string&)>;
  // "after" lists the results in the order of the statuses array below; the two have to be changed
  // together.
  struct Move {
    const char* name;
    Op run;
    // The status after the call from in_progress, paused, grading_pending and graded; "" is refused with
    // "attempt_not_found", "gone" is deleted.
    std::array<const char*, 4> after;
  };
  // Reading one row: resume_attempt leaves an attempt in progress as it is, takes a paused one
  // back to in progress, and is refused for the other two. A new call that changes the status
  // needs a row here.
  const Move moves[] = {
      {"update_attempt_answers", [](auto& t, auto& a) { return t.autosave(a); }, {"'in_progress'", "", "", ""}},
      {"pause_attempt",
       [](auto& t, auto& a) {
         return pause_attempt(t.db(), a, "u1", parsed("{}"), kNoFlags, 10, std::nullopt, std::nullopt);
       },
       {"'paused'", "", "", ""}},
      {"resume_attempt", [](auto& t, auto& a) { return resume_attempt(t.db(), a, "u1"); },
       {"'in_progress'", "'in_progress'", "", ""}},
      {"submit_attempt", [](auto& t, auto& a) { return t.submit(a); }, {"'graded'", "", "", ""}},
      {"discard_attempt", [](auto& t, auto& a) { return discard_attempt(t.db(), a, "u1"); },
       {"gone", "gone", "", ""}},
      {"submit_adaptive_block", [](auto& t, auto& a) { return t.block(a); }, {"'in_progress'", "", "", ""}},
      {"continue_adaptive_attempt", [](auto& t, auto& a) { return continue_adaptive_attempt(t.db(), a, "u1"); },
       {"'in_progress'", "", "", ""}},
  };
  const char* statuses[] = {"in_progress", "paused", "grading_pending", "graded"};
  for (const auto& move : moves) {
    for (std::size_t from = 0; from < 4; ++from) {
      // Adaptive, because the two adaptive calls refuse a fixed attempt or would turn it into an
      // adaptive one. The other calls take it all the same.
      const std::string attempt = start_adaptive();
      set_status(attempt, statuses[from]);
      const std::string before = tables();
      const std::string want = move.after[from];
      const std::string error = outcome(move.run(*this, attempt));
      // For example pause_attempt from paused has "" in the table, so the error must be
      // "attempt_not_found" and the tables unchanged. From in_progress the error must be empty and
      // the status 'paused'.
      EXPECT_EQ(error, want.empty() ? "attempt_not_found" : "") << move.name << " from " << statuses[from];
      if (want.empty())
        EXPECT_EQ(tables(), before) << move.name << " from " << statuses[from];
      else
        EXPECT_EQ(status(attempt), want) << move.name << " from " << statuses[from];
    }
  }
}

TEST_F(DbAttemptLifecycle, ACallThatComesTooLateChangesNothing) {
  const std::string a = start();
  ASSERT_EQ(outcome(pause_attempt(db(), a, "u1", parsed("{}"), kNoFlags, 10, std::nullopt, std::nullopt)), "");
  const std::string paused = tables();
  // Sends 11 seconds where 10 are stored, so a second pause that got through would show in the
  // tables.
  EXPECT_EQ(outcome(pause_attempt(db(), a, "u1", parsed("{}"), kNoFlags, 11, std::nullopt, std::nullopt)),
            "attempt_not_found");
  EXPECT_EQ(outcome(autosave(a)), "attempt_not_found");
  EXPECT_EQ(outcome(submit(a)), "attempt_not_found");
  EXPECT_EQ(tables(), paused);

  ASSERT_EQ(outcome(resume_attempt(db(), a, "u1")), "");
  ASSERT_EQ(outcome(resume_attempt(db(), a, "u1")), "");  // already in progress: nothing to do
  ASSERT_EQ(outcome(submit(a)), "");
  const std::string graded = tables();
  // All four calls run, left to right, while the list is built and before the loop body starts.
  // The tables are compared once, after all of them.
  for (const std::string& error : {outcome(submit(a)), outcome(autosave(a)), outcome(resume_attempt(db(), a, "u1")),
                                   outcome(discard_attempt(db(), a, "u1"))})
    EXPECT_EQ(error, "attempt_not_found");
  EXPECT_EQ(tables(), graded);
}

// Answers, flags and marks are replaced at every save, while the elapsed time and the timer state
// change only when sent.
TEST_F(DbAttemptLifecycle, AutosaveReplacesTheWorkAndKeepsWhatWasNotSent) {
  const std::string a = start();
  const json::Value marks = parsed(
      R"({"m1":{"kind":"line","id":"m1","passageId":"p","paragraph":2,"startOffset":0,"endOffset":9}})");
  ASSERT_EQ(outcome(update_attempt_answers(db(), a, "u1", parsed(R"({"q2":"b","q1":[2.0]})"),
                                           parsed(R"({"q1":{"note":"check"}})"), 45,
                                           parsed(R"({"remaining":555,"mode":"countdown"})"), marks)),
            "");
  // Keys are stored sorted, whatever the order they were sent in, and 2.0 stays a number with a
  // fraction.
  EXPECT_EQ(column(a, "answers_json"), R"('{"q1":[2.0],"q2":"b"}')");
  EXPECT_EQ(column(a, "question_flags_json"), R"('{"q1":{"note":"check"}}')");
  EXPECT_EQ(column(a, "elapsed_seconds"), "45");
  EXPECT_EQ(column(a, "timer_state_json"), R"('{"mode":"countdown","remaining":555}')");
  EXPECT_EQ(column(a, "passage_marks_json"), "'" + json::write(marks) + "'");

  // No elapsed time or timer state: the stored ones stay. No marks: the marks are cleared.
  ASSERT_EQ(outcome(update_attempt_answers(db(), a, "u1", parsed("null"), kNoFlags, std::nullopt, std::nullopt,
                                           std::nullopt)),
            "");
  // This is the JSON text null, not an SQL NULL, which quote() would show without the quotes.
  EXPECT_EQ(column(a, "answers_json"), "'null'");
  EXPECT_EQ(column(a, "question_flags_json"), "'{}'");
  EXPECT_EQ(column(a, "elapsed_seconds"), "45");
  EXPECT_EQ(column(a, "timer_state_json"), R"('{"mode":"countdown","remaining":555}')");
  EXPECT_EQ(column(a, "passage_marks_json"), "'{}'");

  // Zero is a time like any other and replaces the 45; only an absent time keeps it.
  ASSERT_EQ(outcome(update_attempt_answers(db(), a, "u1", parsed("{}"), kNoFlags, 0, std::nullopt, std::nullopt)), "");
  EXPECT_EQ(column(a, "elapsed_seconds"), "0");

  // A pause sets the elapsed time as given and keeps an unsent timer state.
  ASSERT_EQ(outcome(pause_attempt(db(), a, "u1", parsed("{}"), kNoFlags, 7, std::nullopt, marks)), "");
  EXPECT_EQ(column(a, "elapsed_seconds"), "7");
  EXPECT_EQ(column(a, "timer_state_json"), R"('{"mode":"countdown","remaining":555}')");
  EXPECT_EQ(column(a, "passage_marks_json"), "'" + json::write(marks) + "'");
  // Neither autosaves nor a pause give a fixed attempt an adaptive state.
  EXPECT_EQ(column(a, "adaptive_state_json"), "NULL");
}

// Autosave and pause share one order of checks: account, elapsed time, flags, marks, then the
// attempt itself. The same rows therefore serve both calls.
TEST_F(DbAttemptLifecycle, TheChecksOfASaveComeInOrder) {
  const std::string a = start();
  const json::Value bad_flags = parsed("[]");
  // A mark with none of its members, which is refused although the outer value is an object.
  const json::Value bad_marks = parsed(R"({"m":{}})");
  const std::string before = tables();
  struct Case {
    std::string account;
    std::optional<std::int64_t> elapsed;
    json::Value flags;
    std::optional<json::Value> marks;
    std::string attempt;
    std::string error;
  };
  // The first row is wrong in four ways and reports only the account. The row without an elapsed
  // time shows that its absence is no error in an autosave.
  const Case cases[] = {
      {" ", -1, bad_flags, bad_marks, a, "account_id_required"},
      {"u1", -1, bad_flags, bad_marks, a, "invalid_elapsed"},
      {"u1", std::numeric_limits<std::int64_t>::min(), kNoFlags, std::nullopt, a, "invalid_elapsed"},
      {"u1", 1, bad_flags, bad_marks, a, "invalid_question_flags"},
      {"u1", std::nullopt, kNoFlags, bad_marks, a, "invalid_passage_marks"},
      {"u1", 1, kNoFlags, std::nullopt, "no-such-attempt", "attempt_not_found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(update_attempt_answers(db(), c.attempt, c.account, parsed("{}"), c.flags, c.elapsed,
                                             std::nullopt, c.marks)),
              c.error)
        << "autosave " << c.error;
    // A pause takes a plain number, so an absent time is sent as 0, which passes the check and
    // lets the later ones answer.
    EXPECT_EQ(outcome(pause_attempt(db(), c.attempt, c.account, parsed("{}"), c.flags, c.elapsed.value_or(0),
                                    std::nullopt, c.marks)),
              c.error)
        << "pause " << c.error;
  }
  EXPECT_EQ(tables(), before);
}

// A page's view of the attempt: what it last read or saved, and the revision that was.
struct PageView {
  // The starting values match a newly started attempt: no answers, no time, revision 0. The order
  // of the fields matters, because a page is refilled from a plain list of values below.
  json::Value answers = json::Value::object();
  std::int64_t elapsed = 0;
  std::int64_t revision = 0;
};

// A save is stored only if the revision it carries is the stored one, and storing it adds one. The
// first save carries 0 and makes it 1, so a second save that still carries 0 is refused.
TEST_F(DbAttemptLifecycle, ASaveMadeFromAnOlderStateIsRefusedAndChangesNothing) {
  const std::string a = start_adaptive();
  auto revision = [&] { return get_attempt(db(), a, "u1")->revision; };
  auto save = [&](std::optional<std::int64_t> rev, std::int64_t elapsed = 30) {
    return outcome(update_attempt_answers(db(), a, "u1", parsed(R"({"q1":1})"), kNoFlags, elapsed, std::nullopt,
                                          std::nullopt, rev));
  };
  ASSERT_EQ(revision(), 0);
  ASSERT_EQ(save(0), "");
  ASSERT_EQ(revision(), 1);
  const std::string saved = tables();
  // Five seconds instead of 30, so that a save stored by mistake would change the tables.
  EXPECT_EQ(save(0, 5), "revision_conflict");
  EXPECT_EQ(tables(), saved);
  // The checks of the work come first; a revision never turns a closed attempt into a conflict.
  EXPECT_EQ(save(0, -1), "invalid_elapsed");
  // An attempt that does not exist is reported as such even though a revision was sent.
  EXPECT_EQ(outcome(update_attempt_answers(db(), "no-such-attempt", "u1", parsed("{}"), kNoFlags, 1, std::nullopt,
                                           std::nullopt, 0)),
            "attempt_not_found");
  // Without a revision a save is stored whatever the revision, and moves it on like any other.
  ASSERT_EQ(save(std::nullopt), "");
  EXPECT_EQ(revision(), 2);

  // Every other change of the work or the status moves the revision too, so a save from before it is
  // refused (a paused attempt takes no save at all); the waiting flag of an adaptive exam and resuming an
  // attempt already in progress do not move it.
  struct Change {
    const char* name;
    std::function<Status()> run;
    // How far the call moves the revision. Where that is 0 the refusal is left empty and not
    // looked at.
    std::int64_t moves;
    const char* refusal;
  };
  // The rows run one after another on the same attempt, so their order matters: resuming in
  // progress has to come before the pause, and the last row needs the pause before it. The
  // revision goes from 2 to 3 with the block, stays at 3 for two rows, then becomes 4 and 5.
  const Change changes[] = {
      {"submit_adaptive_block", [&] { return block(a); }, 1, "revision_conflict"},
      {"continue_adaptive_attempt", [&] { return continue_adaptive_attempt(db(), a, "u1"); }, 0, ""},
      {"resume_attempt in progress", [&] { return resume_attempt(db(), a, "u1"); }, 0, ""},
      {"pause_attempt", [&] { return pause_attempt(db(), a, "u1", parsed("{}"), kNoFlags, 40, std::nullopt, std::nullopt); },
       1, "attempt_not_found"},
      {"resume_attempt paused", [&] { return resume_attempt(db(), a, "u1"); }, 1, "revision_conflict"},
  };
  for (const auto& change : changes) {
    const std::int64_t before = revision();
    ASSERT_EQ(outcome(change.run()), "") << change.name;
    EXPECT_EQ(revision(), before + change.moves) << change.name;
    // The revision from before is still current after these calls, so the save below would succeed
    // and move it.
    if (change.moves == 0) continue;
    const std::string changed = tables();
    // After the pause both the status and the revision speak against the save, and the status is
    // what is told.
    EXPECT_EQ(save(before), change.refusal) << change.name;
    EXPECT_EQ(tables(), changed) << change.name;
  }
  ASSERT_EQ(outcome(submit(a)), "");
  // Even the current revision does not help once the attempt is submitted.
  EXPECT_EQ(save(revision()), "attempt_not_found");
}

// Two pages take the same attempt, each adding an answer and a second with every save; a page whose save is
// refused loads the stored attempt and goes on from there. In every order of their saves the stored work
// only grows. The same pages without revisions send it back.
TEST_F(DbAttemptLifecycle, TwoPagesSavingOneAttemptNeverSendTheStoredWorkBack) {
  // Plays one order of saves on a new attempt and returns true as soon as the stored time or the
  // number of stored answers falls. The order has one letter per save, naming the page that makes
  // it.
  auto goes_back = [&](const std::string& order, bool with_revisions) {
    const std::string a = start();
    PageView pages[2];
    std::int64_t stored_elapsed = 0;
    std::size_t stored_answers = 0;
    for (std::size_t step = 0; step < order.size(); ++step) {
      PageView& page = pages[order[step] - 'A'];
      // The key is the page's letter and the step, such as "B3", so no two saves add the same key
      // and the number of answers shows whether any were lost.
      page.answers[std::string(1, order[step]) + std::to_string(step)] = static_cast<std::int64_t>(step);
      ++page.elapsed;
      const std::string error =
          outcome(update_attempt_answers(db(), a, "u1", page.answers, kNoFlags, page.elapsed, std::nullopt,
                                         std::nullopt, with_revisions ? std::optional(page.revision) : std::nullopt));
      auto now = get_attempt(db(), a, "u1");
      if (error.empty()) {
        // Without taking over the new revision, the page's own next save would be refused.
        page.revision = now->revision;
      } else {
        EXPECT_EQ(error, "revision_conflict") << order;
        // The page drops what it had, including the answer just added, and continues from the
        // stored work. Its next save carries the current revision.
        page = PageView{now->answers_json, now->elapsed_seconds, now->revision};
      }
      // Equal values are fine, since a refused save leaves the stored work as it was.
      if (now->elapsed_seconds < stored_elapsed || now->answers_json.size() < stored_answers) return true;
      stored_elapsed = now->elapsed_seconds;
      stored_answers = now->answers_json.size();
    }
    return false;
  };
  std::vector<std::string> orders;
  // Has to start sorted: next_permutation stops after the last arrangement, so a later start would
  // skip the ones before it. Three saves for each page give 20 different orders.
  std::string order = "AAABBB";
  do orders.push_back(order);
  while (std::next_permutation(order.begin(), order.end()));
  bool any_back_without = false;
  for (const auto& o : orders) {
    EXPECT_FALSE(goes_back(o, true)) << o;
    // The call stands to the left of the "or", so every order is played even after one has already
    // gone back.
    any_back_without = goes_back(o, false) || any_back_without;
  }
  // Shows that the check can fail at all. In "AAABBB" page A stores three seconds and three
  // answers, then B, still at its starting values, overwrites them with one of each.
  EXPECT_TRUE(any_back_without);
}

// One question whose type is exactly "open_response" makes the attempt wait for grading; otherwise
// it is graded at once.
TEST_F(DbAttemptLifecycle, SubmittingDecidesGradedOrGradingPendingByExactType) {
  struct Case {
    const char* questions;  // the content's "questions"; nullptr: no such member
    std::string want;       // the status after, or the error
  };
  // Another letter case, a trailing space, a list as type or no type at all do not count. An
  // element that is not an object is refused even after an open question was found, so finding one
  // does not end the check.
  const Case cases[] = {
      {nullptr, "'graded'"},
      {"[]", "'graded'"},
      {R"([{"type":"multiple_choice"},{"type":"open_response"}])", "'grading_pending'"},
      {R"([{"type":"Open_Response"}])", "'graded'"},
      {R"([{"type":"open_response "}])", "'graded'"},
      {R"([{"type":["open_response"]}])", "'graded'"},
      {R"([{}])", "'graded'"},
      {R"({"0":{"type":"open_response"}})", "invalid_exam_content"},
      {R"([{"type":"open_response"},3])", "invalid_exam_content"},
      {R"("open_response")", "invalid_exam_content"},
  };
  for (const auto& c : cases) {
    const std::string a = start();
    json::Value content = ready_exam();
    if (c.questions)
      content["questions"] = parsed(c.questions);
    else
      content.erase("questions");
    // Planted after the start, so the submit is the first call here to read the changed questions.
    set_content(a, json::write(content));
    const std::string before = tables();
    const std::string error = outcome(submit(a));
    // As the Case says, "want" holds two kinds of text: a status comes with quotes, an error
    // without.
    if (c.want.starts_with("'")) {
      EXPECT_EQ(error, "") << (c.questions ? c.questions : "(none)");
      EXPECT_EQ(status(a), c.want) << (c.questions ? c.questions : "(none)");
    } else {
      EXPECT_EQ(error, c.want) << c.questions;
      EXPECT_EQ(tables(), before) << c.questions;
    }
  }
  // Content that is not an object has no questions to grade by the model; content that is not JSON fails
  // with the reader's message.
  const std::string listed = start();
  set_content(listed, R"([{"type":"open_response"}])");
  EXPECT_EQ(outcome(submit(listed)), "");
  EXPECT_EQ(status(listed), "'graded'");
  const std::string cut = start();
  // The text is 14 characters long, which is where the reader runs out.
  set_content(cut, R"({"questions":[)");
  EXPECT_EQ(outcome(submit(cut)), "EOF while parsing a list at line 1 column 14");
}

TEST_F(DbAttemptLifecycle, WhatASubmitStores) {
  const std::string a = start();
  // Leaves 80 seconds and a timer state in the row, so it can be seen below that a submit without
  // them keeps both.
  ASSERT_EQ(outcome(update_attempt_answers(db(), a, "u1", parsed("{}"), kNoFlags, 80, parsed(R"({"left":1})"),
                                           std::nullopt)),
            "");
  ASSERT_EQ(outcome(submit_attempt(db(), a, "u1", parsed(R"({"q1":3})"), parsed(R"({"q3":{"note":"n"}})"),
                                   parsed(R"({"objective":{"possiblePoints":3,"earnedPoints":1.5},"extra":[]})"), 1.5,
                                   3, std::nullopt, std::nullopt)),
            "");
  EXPECT_EQ(status(a), "'graded'");
  EXPECT_NE(column(a, "submitted_at"), "NULL");
  EXPECT_EQ(column(a, "elapsed_seconds"), "80");  // the last autosaved time
  EXPECT_EQ(column(a, "timer_state_json"), R"('{"left":1}')");
  // The grading is stored whole, with the additional member, and its keys are sorted at both
  // levels.
  EXPECT_EQ(column(a, "grading_json"), R"('{"extra":[],"objective":{"earnedPoints":1.5,"possiblePoints":3}}')");
  EXPECT_EQ(column(a, "score"), "1.5");
  // Given as the integer 3 but stored as a real number, hence 3.0.
  EXPECT_EQ(column(a, "total_points"), "3.0");
  EXPECT_EQ(column(a, "question_flags_json"), R"('{"q3":{"note":"n"}}')");

  const std::string b = start();
  ASSERT_EQ(outcome(submit_attempt(db(), b, "u1", parsed("{}"), kNoFlags, parsed(R"({"objective":{}})"), 0, 0, 0,
                                   std::nullopt)),
            "");
  EXPECT_EQ(column(b, "elapsed_seconds"), "0");
  // An empty "objective" object is enough; no points have to be in it.
  EXPECT_EQ(column(b, "grading_json"), R"('{"objective":{}}')");
}

// A submit checks the account, the grading, the elapsed time, the attempt and its exam content,
// then flags, marks and last the status. The attempt is read early because its content decides the
// new status, so an unknown id gives "Query returned no rows" here and not "attempt_not_found" as
// in an autosave.
TEST_F(DbAttemptLifecycle, TheChecksOfASubmitComeInOrder) {
  const std::string a = start();
  const std::string paused = start();
  set_status(paused, "paused");
  const std::string broken = start();
  set_content(broken, R"({"questions":{}})");
  // A note has to be text; the number 7 makes the flags invalid.
  const json::Value bad_flags = parsed(R"({"q1":{"note":7}})");
  const json::Value bad_marks = parsed("[]");
  struct Case {
    std::string attempt;
    std::string account;
    std::string grading;
    std::optional<std::int64_t> elapsed;
    json::Value flags;
    std::optional<json::Value> marks;
    std::string error;
  };
  // Each fault is reported while later ones are still present. The unknown attempt, for instance,
  // first reports its elapsed time of -1, and with 1 second the failed lookup comes before the bad
  // flags and marks.
  const Case cases[] = {
      {a, "", R"({"objective":[]})", -1, bad_flags, bad_marks, "account_id_required"},
      {a, "u1", R"({"objective":[]})", -1, bad_flags, bad_marks, "invalid_grading"},
      {a, "u1", "{}", -1, kNoFlags, std::nullopt, "invalid_grading"},
      {a, "u1", R"({"objective":null})", 1, kNoFlags, std::nullopt, "invalid_grading"},
      {a, "u1", R"([{"objective":{}}])", 1, kNoFlags, std::nullopt, "invalid_grading"},
      {"no-such-attempt", "u1", R"({"objective":{}})", -1, bad_flags, bad_marks, "invalid_elapsed"},
      {"no-such-attempt", "u1", R"({"objective":{}})", 1, bad_flags, bad_marks, "Query returned no rows"},
      {a, "u2", R"({"objective":{}})", 1, kNoFlags, std::nullopt, "Query returned no rows"},
      {broken, "u1", R"({"objective":{}})", 1, bad_flags, bad_marks, "invalid_exam_content"},
      {a, "u1", R"({"objective":{}})", 1, bad_flags, bad_marks, "invalid_question_flags"},
      {a, "u1", R"({"objective":{}})", 1, kNoFlags, bad_marks, "invalid_passage_marks"},
      // Not in progress: told only after everything else has passed.
      {paused, "u1", R"({"objective":{}})", 1, bad_flags, std::nullopt, "invalid_question_flags"},
      {paused, "u1", R"({"objective":{}})", 1, kNoFlags, std::nullopt, "attempt_not_found"},
  };
  const std::string before = tables();
  for (const auto& c : cases)
    EXPECT_EQ(outcome(submit_attempt(db(), c.attempt, c.account, parsed("{}"), c.flags, parsed(c.grading), 1, 2,
                                     c.elapsed, c.marks)),
              c.error)
        << c.error << " " << c.grading;
  EXPECT_EQ(tables(), before);
}

TEST_F(DbAttemptLifecycle, DiscardingTakesTheExamAlongInOneTransaction) {
  // A saved exam that was started does not come back to the saved list.
  auto saved = save_exam(db(), SaveExamPayload{"u1", "tpl", "Topic", "en", ready_exam()});
  ASSERT_TRUE(saved) << saved.error();
  auto started = start_saved_exam(db(), StartSavedExamPayload{"u1", saved->id, 0});
  ASSERT_TRUE(started) << started.error();
  // Paused first, so the discard is also shown to work for an attempt that is not in progress.
  ASSERT_EQ(outcome(pause_attempt(db(), started->attempt_id, "u1", parsed("{}"), kNoFlags, 3, std::nullopt,
                                  std::nullopt)),
            "");
  // A claimed row for the same attempt, to show below that discarding does not take it along.
  sql("INSERT INTO claimed_sittings (attempt_id, account_id, payload_json) VALUES ('" + started->attempt_id +
      "', 'u1', '{}')");
  // A second attempt of the same account, which the discard must leave alone. It is used again for
  // the failing delete.
  const std::string other = start();
  ASSERT_EQ(outcome(discard_attempt(db(), started->attempt_id, "u1")), "");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM attempts WHERE id = '" + started->attempt_id + "'"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM exams WHERE id = '" + saved->id + "'"), 0);
  // The exam was in this list before it was started. If only the attempt were deleted, the exam
  // would be without one again and could reappear here.
  EXPECT_TRUE(list_unstarted_exams(db(), "u1")->empty());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM claimed_sittings"), 1);
  EXPECT_EQ(status(other), "'in_progress'");

  // A delete that fails leaves both rows.
  sql("CREATE TRIGGER keep_exams BEFORE DELETE ON exams BEGIN SELECT RAISE(ABORT, 'exams are kept'); END");
  const std::string before = tables();
  // The trigger's own message comes through as the error. It stops the delete of the exam, and the
  // attempt has to survive with it, or an exam without its attempt would remain.
  EXPECT_EQ(outcome(discard_attempt(db(), other, "u1")), "exams are kept");
  EXPECT_EQ(tables(), before);
  // The failed discard has to end its transaction; left open, it would take in whatever the
  // connection runs next.
  EXPECT_FALSE(conn().in_transaction());
}

}  // namespace
}  // namespace nolvex::db

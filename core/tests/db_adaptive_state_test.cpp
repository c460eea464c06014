// The adaptive state: what a block submission stores, the waiting flag, the context a block job reads, and
// the save of a block that succeeds only while nothing has moved since that read.
#include "db/adaptive_state.hpp"
#include "db/attempt_lifecycle.hpp"
#include "db/attempt_start.hpp"
#include "db_exam_test_support.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace nolvex::db {
namespace {

using testing::outcome;
using testing::parsed;
using testing::ready_exam;

// Runs the adaptive calls against a real test database and checks the outcome text together with
// the stored columns. A block submission writes the new block index, level and waiting flag; a
// block job then reads a context and later hands that same context back with new content, which is
// stored only if the attempt has not moved on in between. The fixture starts attempts and reads or
// plants columns by direct SQL, so states that the calls themselves would refuse can be tested
// too. Refusals are checked by comparing tables() before and after.
SubmitAdaptiveBlockPayload block(const std::string& attempt, std::int64_t next, std::int64_t level, bool waits,
                                 std::int64_t elapsed = 60) {
  return SubmitAdaptiveBlockPayload{attempt, "u1", parsed(R"({"q1":0})"), json::Value::object(), std::nullopt,
                                    elapsed, level, next, waits};
}

// The helpers throw when their own SQL or setup fails, so a broken setup ends the test at once
// instead of showing up as a wrong value later.
class DbAdaptiveState : public testing::ExamDb {
 protected:
  // A null state starts a fixed attempt, one without adaptive state.
  std::string start(const char* state = R"({"blockIndex":0,"hiddenLevel":50,"pausedForGeneration":false})",
                    const std::string& account = "u1") {
    std::optional<json::Value> adaptive;
    if (state) adaptive = parsed(state);
    auto s = start_attempt(db(), StartAttemptPayload{account, "tpl", "Topic", "en", ready_exam(), 0, adaptive});
    if (!s) throw std::runtime_error("start failed: " + s.error().text);
    return s->attempt_id;
  }
  // SQL quote() keeps the kinds apart: text comes back in single quotes, a number bare, and an SQL
  // NULL as the word NULL. The column name is joined into the statement because a name cannot be a
  // bound parameter.
  std::string column(const std::string& attempt, const std::string& name) {
    auto r = conn().query_value<std::string>("SELECT quote(" + name + ") FROM attempts WHERE id = ?1", {attempt});
    if (!r) throw std::runtime_error(r.error().message);
    return *r;
  }
  std::string content(const std::string& attempt) {
    auto r = conn().query_value<std::string>(
        "SELECT e.content_json FROM exams e JOIN attempts a ON a.exam_id = e.id WHERE a.id = ?1", {attempt});
    if (!r) throw std::runtime_error(r.error().message);
    return *r;
  }
  // Takes a whole "column = value" piece of SQL and bypasses the checks of the lifecycle calls.
  void set(const std::string& attempt, const std::string& assignment) {
    auto r = conn().execute("UPDATE attempts SET " + assignment + " WHERE id = ?1", {attempt});
    if (!r) throw std::runtime_error(r.error().message);
  }
  AdaptiveGenerationContext context(const std::string& attempt) {
    auto c = adaptive_generation_context(db(), attempt, "u1");
    if (!c) throw std::runtime_error("context failed: " + c.error().text);
    return *c;
  }
};

TEST_F(DbAdaptiveState, ABlockSubmissionStoresExactlyTheNewState) {
  // The additional member "extra" is there to show that a submission replaces the state as a
  // whole: it is gone from the text expected below.
  const std::string a = start(R"({"blockIndex":0,"hiddenLevel":50,"pausedForGeneration":false,"extra":[1]})");
  // Stores 100 seconds and a timer state first, so that the submission, which sends 60 seconds and
  // no timer state, has something to lower and something to keep.
  ASSERT_EQ(outcome(update_attempt_answers(db(), a, "u1", parsed("{}"), json::Value::object(), 100,
                                           parsed(R"({"left":9})"), std::nullopt)),
            "");
  ASSERT_EQ(outcome(submit_adaptive_block(db(), block(a, 1, 40, true))), "");
  EXPECT_EQ(column(a, "adaptive_state_json"), R"('{"blockIndex":1,"hiddenLevel":40,"pausedForGeneration":true}')");
  EXPECT_EQ(column(a, "elapsed_seconds"), "60");  // as given, even below the stored time
  EXPECT_EQ(column(a, "timer_state_json"), R"('{"left":9}')");
  EXPECT_EQ(column(a, "answers_json"), R"('{"q1":0}')");
  EXPECT_EQ(column(a, "passage_marks_json"), "'{}'");
  EXPECT_EQ(column(a, "status"), "'in_progress'");

  // The edges of the level; a fixed attempt in progress becomes adaptive.
  ASSERT_EQ(outcome(submit_adaptive_block(db(), block(a, 0, 1, false, 0))), "");
  // The block index may also go back, here from 1 to 0.
  EXPECT_EQ(column(a, "adaptive_state_json"), R"('{"blockIndex":0,"hiddenLevel":1,"pausedForGeneration":false}')");
  const std::string fixed = start(nullptr);
  ASSERT_EQ(outcome(submit_adaptive_block(db(), block(fixed, 3, 100, false))), "");
  EXPECT_EQ(column(fixed, "adaptive_state_json"), R"('{"blockIndex":3,"hiddenLevel":100,"pausedForGeneration":false}')");
}

// Checks run in this order: account, elapsed time, level, block index, flags, marks, and last
// whether the account has such an attempt in progress. Each check hides the ones after it, so a
// page sees one error at a time.
TEST_F(DbAdaptiveState, TheChecksOfABlockSubmissionComeInOrder) {
  const std::string a = start();
  const std::string paused = start();
  set(paused, "status = 'paused'");
  struct Case {
    std::string attempt;
    std::string account;
    std::int64_t elapsed, level, next;
    const char* flags;
    const char* marks;  // nullptr: none sent
    std::string error;
  };
  // The first row is wrong in every field, and later rows put one more field right. Levels 0 and
  // 101 lie just outside the accepted 1 to 100. A paused attempt, another account's attempt and an
  // unknown id all give the same text.
  const Case cases[] = {
      {a, "\t", -1, 0, -1, "[]", "[]", "account_id_required"},
      {a, "u1", -1, 0, -1, "[]", "[]", "invalid_elapsed"},
      {a, "u1", 0, 0, -1, "[]", "[]", "invalid_hidden_level"},
      {a, "u1", 0, 101, 1, "{}", nullptr, "invalid_hidden_level"},
      {a, "u1", 0, -5, 1, "{}", nullptr, "invalid_hidden_level"},
      {a, "u1", 0, 50, -1, "[]", "[]", "invalid_block_index"},
      {a, "u1", 0, 50, std::numeric_limits<std::int64_t>::min(), "{}", nullptr, "invalid_block_index"},
      {a, "u1", 0, 50, 1, "[]", "[]", "invalid_question_flags"},
      {a, "u1", 0, 50, 1, "{}", "[]", "invalid_passage_marks"},
      {paused, "u1", 0, 50, 1, "{}", nullptr, "attempt_not_found"},
      {a, "u2", 0, 50, 1, "{}", nullptr, "attempt_not_found"},
      {"no-such-attempt", "u1", 0, 50, 1, "{}", nullptr, "attempt_not_found"},
  };
  const std::string before = tables();
  for (const auto& c : cases) {
    SubmitAdaptiveBlockPayload p{c.attempt, c.account, parsed("{}"), parsed(c.flags), std::nullopt, c.elapsed,
                                 c.level, c.next, true};
    if (c.marks) p.passageMarksJson = parsed(c.marks);
    EXPECT_EQ(outcome(submit_adaptive_block(db(), p)), c.error) << c.error;
  }
  EXPECT_EQ(tables(), before);
}

// The flag is set to false within the stored text. Other members keep their values and their
// order, unlike a block submission, which writes a new state.
TEST_F(DbAdaptiveState, ContinuingClearsOnlyTheWaitingFlag) {
  struct Case {
    const char* state;  // nullptr: not adaptive
    const char* status;
    std::string want;  // the stored state after, or the error
  };
  // In the second row the flag is absent and is added at the end. The last three rows are refused
  // because the attempt is not adaptive or not in progress.
  const Case cases[] = {
      {R"({"pausedForGeneration":true,"blockIndex":2,"hiddenLevel":55,"z":{"b":1,"a":2}})", "in_progress",
       R"('{"pausedForGeneration":false,"blockIndex":2,"hiddenLevel":55,"z":{"b":1,"a":2}}')"},
      {R"({"blockIndex":2})", "in_progress", R"('{"blockIndex":2,"pausedForGeneration":false}')"},
      {R"({"blockIndex":2,"pausedForGeneration":false})", "in_progress",
       R"('{"blockIndex":2,"pausedForGeneration":false}')"},
      {nullptr, "in_progress", "attempt_not_found"},
      {R"({"blockIndex":2,"pausedForGeneration":true})", "paused", "attempt_not_found"},
      {R"({"blockIndex":2,"pausedForGeneration":true})", "graded", "attempt_not_found"},
  };
  for (const auto& c : cases) {
    const std::string a = start(nullptr);
    // Planted as text: the database keeps the members in the order written.
    if (c.state) {
      auto r = conn().execute("UPDATE attempts SET adaptive_state_json = ?1 WHERE id = ?2", {c.state, a});
      ASSERT_TRUE(r) << r.error().message;
    }
    set(a, std::string("status = '") + c.status + "'");
    const std::string before = tables();
    const std::string error = outcome(continue_adaptive_attempt(db(), a, "u1"));
    // A wanted text that starts with a quote is a stored value as quote() shows it; anything else
    // is an error text.
    if (c.want.starts_with("'")) {
      EXPECT_EQ(error, "") << c.state;
      EXPECT_EQ(column(a, "adaptive_state_json"), c.want) << c.state;
    } else {
      EXPECT_EQ(error, c.want) << (c.state ? c.state : "(none)") << " " << c.status;
      EXPECT_EQ(tables(), before);
    }
  }
  const std::string broken = start(nullptr);
  set(broken, "adaptive_state_json = '{\"blockIndex\":'");
  // The message is SQLite's own for text that is not JSON. A blank account on the same row is
  // refused before the state is touched.
  EXPECT_EQ(outcome(continue_adaptive_attempt(db(), broken, "u1")), "malformed JSON");
  EXPECT_EQ(outcome(continue_adaptive_attempt(db(), broken, " ")), "account_id_required");
}

TEST_F(DbAdaptiveState, TheContextOfTheNextBlock) {
  // Planted through the start, because a block submission would refuse a level of -3.
  const std::string a = start(R"({"blockIndex":2,"hiddenLevel":-3,"pausedForGeneration":true})");
  const AdaptiveGenerationContext c = context(a);
  EXPECT_EQ(c.block_index, 2);
  EXPECT_EQ(c.hidden_level, -3);  // its range is the block job's concern
  // The context carries the exam twice, parsed and as the exact stored text. Writing the parsed
  // form gives that text again.
  EXPECT_EQ(json::write(c.exam_content), content(a));
  EXPECT_EQ(c.stored_content, content(a));
  EXPECT_EQ(c.attempt_id, a);
  EXPECT_EQ(column(a, "exam_id"), "'" + c.exam_id + "'");

  struct Case {
    const char* state;  // planted text; nullptr: NULL
    const char* status;
    std::string error;
  };
  // The paused and graded rows hold a valid state, so only their status can be the reason for the
  // refusal. Both numbers must be JSON integers: 1.0 and 1e1 are refused although their values are
  // whole. 9223372036854775808 is one more than a signed 64-bit integer holds. The cut text ends
  // after 14 characters, hence column 14.
  const Case cases[] = {
      {R"({"blockIndex":0,"hiddenLevel":1})", "paused", "Query returned no rows"},
      {R"({"blockIndex":0,"hiddenLevel":1})", "graded", "Query returned no rows"},
      {nullptr, "in_progress", "attempt_not_adaptive"},
      {R"({"blockIndex":)", "in_progress", "EOF while parsing an object at line 1 column 14"},
      {R"({"blockIndex":1.5,"hiddenLevel":1})", "in_progress", "invalid_adaptive_state"},
      {R"({"blockIndex":1.0,"hiddenLevel":1})", "in_progress", "invalid_adaptive_state"},
      {R"({"blockIndex":"1","hiddenLevel":1})", "in_progress", "invalid_adaptive_state"},
      {R"({"hiddenLevel":1})", "in_progress", "invalid_adaptive_state"},
      {R"({"blockIndex":-1,"hiddenLevel":1})", "in_progress", "invalid_adaptive_state"},
      {R"({"blockIndex":9223372036854775808,"hiddenLevel":1})", "in_progress", "invalid_adaptive_state"},
      {R"({"blockIndex":0,"hiddenLevel":1e1})", "in_progress", "invalid_adaptive_state"},
      {R"({"blockIndex":0})", "in_progress", "invalid_adaptive_state"},
      {"[0,1]", "in_progress", "invalid_adaptive_state"},
  };
  for (const auto& k : cases) {
    const std::string b = start();
    // Both arms are made a Param so that the null case binds SQL NULL. Without that the expression
    // would be a const char*, and the null would arrive as a text pointer.
    auto r = conn().execute("UPDATE attempts SET adaptive_state_json = ?1, status = ?2 WHERE id = ?3",
                            {k.state ? Param(k.state) : Param(nullptr), k.status, b});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(outcome(adaptive_generation_context(db(), b, "u1")), k.error) << (k.state ? k.state : "NULL");
  }
  EXPECT_EQ(outcome(adaptive_generation_context(db(), a, "u2")), "Query returned no rows");
  EXPECT_EQ(outcome(adaptive_generation_context(db(), a, "")), "account_id_required");
  // The attempt's state is still valid here, so the error below comes from reading the exam
  // content, cut off after its first character.
  auto r = conn().execute("UPDATE exams SET content_json = '{' WHERE id = ?1", {c.exam_id});
  ASSERT_TRUE(r);
  EXPECT_EQ(outcome(adaptive_generation_context(db(), a, "u1")), "EOF while parsing an object at line 1 column 1");
}

// The context works as a ticket: a save presents what was read, and is refused with
// "adaptive_block_stale" once the stored exam or the attempt has moved past it.
TEST_F(DbAdaptiveState, ABlockIsSavedOnlyOverWhatWasRead) {
  const std::string a = start();
  // The keys are out of order on purpose; the content is stored with them sorted.
  const json::Value grown = parsed(R"({"questions":[{"id":"one"}],"z":1,"a":2})");
  const json::Value other = parsed(R"({"questions":[{"id":"two"}]})");

  // Two deliveries of the same block read the same context: the first wins, the second changes nothing.
  const AdaptiveGenerationContext first = context(a);
  const AdaptiveGenerationContext second = context(a);
  ASSERT_EQ(outcome(save_adaptive_block_content(db(), first, "u1", grown)), "");
  EXPECT_EQ(content(a), R"({"a":2,"questions":[{"id":"one"}],"z":1})");
  const std::string saved = tables();
  // The first save replaced the content that this context still carries as stored_content.
  EXPECT_EQ(outcome(save_adaptive_block_content(db(), second, "u1", other)), "adaptive_block_stale");
  EXPECT_EQ(tables(), saved);

  // Read again, the same content saves (a billing confirmation twice).
  ASSERT_EQ(outcome(save_adaptive_block_content(db(), context(a), "u1", grown)), "");
  EXPECT_EQ(tables(), saved);

  // A late delivery of block 0 after the learner moved to block 1 and its content was saved.
  const AdaptiveGenerationContext late = context(a);
  // Moves the attempt from block 0 to block 1, so a context from before this line is behind in its
  // index. The save below leaves it behind in its content as well.
  ASSERT_EQ(outcome(submit_adaptive_block(db(), block(a, 1, 60, true))), "");
  const AdaptiveGenerationContext next = context(a);
  EXPECT_EQ(next.block_index, 1);
  ASSERT_EQ(outcome(save_adaptive_block_content(db(), next, "u1", other)), "");
  const std::string moved_on = tables();
  EXPECT_EQ(outcome(save_adaptive_block_content(db(), late, "u1", grown)), "adaptive_block_stale");
  EXPECT_EQ(tables(), moved_on);

  // A pause while the block was being written keeps the block: the learner resumes onto it.
  const AdaptiveGenerationContext before_pause = context(a);
  // The context has to be read before the pause, since a paused attempt gives none. The save
  // itself accepts a paused attempt.
  ASSERT_EQ(outcome(pause_attempt(db(), a, "u1", parsed("{}"), json::Value::object(), 1, std::nullopt, std::nullopt)),
            "");
  ASSERT_EQ(outcome(save_adaptive_block_content(db(), before_pause, "u1", grown)), "");
  EXPECT_EQ(content(a), R"({"a":2,"questions":[{"id":"one"}],"z":1})");
  // Back in progress, so that the loop below can read contexts again.
  ASSERT_EQ(outcome(resume_attempt(db(), a, "u1")), "");

  // Submitted meanwhile, paused or not: the finished attempt's exam stays as it was.
  for (const char* status : {"grading_pending", "graded"}) {
    // Read anew in each round and before the status changes, for the same reason as with the
    // pause.
    const AdaptiveGenerationContext before_submit = context(a);
    auto r = conn().execute("UPDATE attempts SET status = ?1 WHERE id = ?2", {status, a});
    ASSERT_TRUE(r) << r.error().message;
    const std::string finished = tables();
    EXPECT_EQ(outcome(save_adaptive_block_content(db(), before_submit, "u1", other)), "adaptive_block_stale") << status;
    EXPECT_EQ(tables(), finished);
    // Put back by SQL, because no lifecycle call leads out of these two statuses.
    r = conn().execute("UPDATE attempts SET status = 'in_progress' WHERE id = ?1", {a});
    ASSERT_TRUE(r) << r.error().message;
  }

  // Another account, a blank one, and an attempt discarded meanwhile (its exam went with it).
  const AdaptiveGenerationContext current = context(a);
  const std::string kept = tables();
  // Another account is told that there is no such exam, not that its block is stale.
  EXPECT_EQ(outcome(save_adaptive_block_content(db(), current, "u2", grown)), "exam_not_found");
  EXPECT_EQ(outcome(save_adaptive_block_content(db(), current, " ", grown)), "account_id_required");
  EXPECT_EQ(tables(), kept);
  ASSERT_EQ(outcome(discard_attempt(db(), a, "u1")), "");
  // The exam row went with the attempt, so nothing is left to compare with and the answer is again
  // "exam_not_found".
  EXPECT_EQ(outcome(save_adaptive_block_content(db(), current, "u1", grown)), "exam_not_found");
}

}  // namespace
}  // namespace nolvex::db

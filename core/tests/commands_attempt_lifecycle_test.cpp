// Taking an attempt through the commands as the page calls them: argument texts, answers, adaptive blocks,
// claimed sittings, and another account's attempt left alone by every command.
#include "command_harness.hpp"
#include "db_exam_test_support.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace nolvex;

namespace {

// Shortcuts over the shared command harness, so that a test reads as a sequence of commands.
// Everything goes through the commands by name with JSON text, except snapshot, which reads the
// tables directly and so also sees what no command would show.
struct LifecycleHarness : nolvex::testing::CommandHarness {
  // The expectation does not stop the test, so a command that wrongly succeeds still hands back
  // its answer, and the caller's comparison then shows that text as well.
  std::string refused(const std::string& name, const std::string& args_json) {
    auto r = call(name, args_json);
    EXPECT_FALSE(r->ok()) << name << " " << args_json;
    return r->text();
  }
  // Both arguments are spliced into the JSON as they are: the account must need no escaping, and
  // adaptive_state must itself be JSON text. The default is the JSON null, for an attempt without
  // adaptive state, not an empty string, which would break the payload.
  std::string start(const std::string& account, const std::string& adaptive_state = "null") {
    const std::string started =
        ok("start_attempt", R"({"payload":{"account_id":")" + account + R"(","template_id":"t","topic":"x",)"
                            R"("language":"en","content_json":)" + json::write(db::testing::ready_exam()) +
                                R"(,"duration_seconds":0,"adaptive_state_json":)" + adaptive_state + "}}");
    return (*json::parse_json(started))["attempt_id"];
  }
  // Reads as account u1 whatever the attempt, so it only serves attempts that were started for u1.
  json::Value attempt(const std::string& id) {
    return *json::parse_json(ok("get_attempt", R"({"attemptId":")" + id + R"(","accountId":"u1"})"));
  }
  // Every row that a command could change.
  std::string snapshot() {
    // The guard lives until the function returns, so all three queries run while it is held.
    auto guard = database->lock();
    std::string all;
    // quote() turns NULL into the text NULL and puts strings in quotes. Without it one NULL column
    // would make the whole joined row NULL, and an absent value could look like an empty one. The
    // ORDER BY keeps two snapshots of the same rows equal. A column left out of these lists can
    // change without the comparison noticing.
    for (const char* q : {"SELECT quote(id) || quote(content_json) FROM exams ORDER BY id",
                          "SELECT quote(id) || quote(status) || quote(submitted_at) || quote(elapsed_seconds) || "
                          "quote(answers_json) || quote(grading_json) || quote(score) || quote(adaptive_state_json) || "
                          "quote(timer_state_json) || quote(question_flags_json) || quote(passage_marks_json) "
                          "FROM attempts ORDER BY id",
                          "SELECT quote(account_id) || quote(attempt_id) || quote(payload_json) || quote(updated_at) "
                          "FROM claimed_sittings ORDER BY account_id, attempt_id"}) {
      auto r = (**guard).query_rows(q, {}, [](const db::Row& row) { return row.get<std::string>(0); });
      // A failed query must stop the test: if it were skipped, two snapshots that both lack its
      // rows would compare equal.
      if (!r) throw std::runtime_error(r.error().message);
      for (const auto& line : *r) all += line + "\n";
    }
    return all;
  }
};

// Returns object members without the braces, so a caller adds "{" in front and its own members and
// "}" behind. elapsedSeconds is left out on purpose of this text, which lets a caller omit it,
// send null or send a number.
std::string work(const std::string& attempt, const std::string& account) {
  return R"("attemptId":")" + attempt + R"(","accountId":")" + account + R"(","answersJson":{"q1":1},)"
         R"("questionFlagsJson":{})";
}

// Refusals come in two stages. While the arguments are read, the text names the argument and the
// command in an "invalid args" sentence; once the operation itself runs, its short text is passed
// on without that wrapping. No attempt is ever started here, so a call that passes every check
// ends in attempt_not_found.
TEST(CommandAttemptLifecycle, ArgumentTexts) {
  LifecycleHarness h;
  const std::string w = work("a", "u1");
  // A block payload that lacks only nextBlockIndex, without its braces. The cases use it as it is
  // for the missing field, then add 1.0 for the wrong number type and -1 for a value that is read
  // correctly but refused by the operation.
  const std::string block = R"("attemptId":"a","accountId":"u1","answersJson":{},"questionFlagsJson":{},)"
                            R"("elapsedSeconds":1,"hiddenLevel":50,"pausedForGeneration":true)";
  struct Case {
    const char* name;
    std::string args;
    std::string want;
  };
  // The bare texts also fix the order of the checks. A blank account together with -1 seconds
  // answers account_id_required, so the account comes first; -1 seconds for the unknown attempt
  // "a" answers invalid_elapsed, so the range is checked before the lookup; 0 seconds is in range
  // and gets as far as attempt_not_found.
  const Case cases[] = {
      {"pause_attempt", "{" + w + "}",
       "invalid args `elapsedSeconds` for command `pause_attempt`: command pause_attempt missing required key "
       "elapsedSeconds"},
      {"pause_attempt", "{" + w + R"(,"elapsedSeconds":null})",
       "invalid args `elapsedSeconds` for command `pause_attempt`: invalid type: null, expected i64"},
      {"update_attempt_answers", "{" + w + R"(,"elapsedSeconds":12.5})",
       "invalid args `elapsedSeconds` for command `update_attempt_answers`: invalid type: floating point `12.5`, "
       "expected i64"},
      {"update_attempt_answers", R"({"attemptId":"a","accountId":"u1","questionFlagsJson":{}})",
       "invalid args `answersJson` for command `update_attempt_answers`: command update_attempt_answers missing "
       "required key answersJson"},
      {"submit_attempt", "{" + w + R"(,"gradingJson":{},"score":"1","totalPoints":2})",
       "invalid args `score` for command `submit_attempt`: invalid type: string \"1\", expected f64"},
      {"submit_attempt", "{" + w + R"(,"gradingJson":{},"score":1})",
       "invalid args `totalPoints` for command `submit_attempt`: command submit_attempt missing required key "
       "totalPoints"},
      {"resume_attempt", R"({"accountId":"u1"})",
       "invalid args `attemptId` for command `resume_attempt`: command resume_attempt missing required key attemptId"},
      {"continue_adaptive_attempt", "{}",
       "invalid args `attemptId` for command `continue_adaptive_attempt`: command continue_adaptive_attempt missing "
       "required key attemptId"},
      {"submit_adaptive_block", R"({"payload":"x"})",
       "invalid args `payload` for command `submit_adaptive_block`: invalid type: string \"x\", expected struct "
       "SubmitAdaptiveBlockPayload"},
      {"submit_adaptive_block", R"({"payload":["a","u1",{},{},null,1,50,1]})",
       "invalid args `payload` for command `submit_adaptive_block`: invalid length 8, expected struct "
       "SubmitAdaptiveBlockPayload with 9 elements"},
      {"submit_adaptive_block", R"({"payload":{)" + block + "}}",
       "invalid args `payload` for command `submit_adaptive_block`: missing field `nextBlockIndex`"},
      {"submit_adaptive_block", R"({"payload":{)" + block + R"(,"nextBlockIndex":1.0}})",
       "invalid args `payload` for command `submit_adaptive_block`: invalid type: floating point `1.0`, expected i64"},
      {"put_claimed_sitting", R"({"accountId":"u1","payloadJson":{"id":"a"}})",
       "invalid args `payloadJson` for command `put_claimed_sitting`: invalid type: map, expected a string"},
      {"get_claimed_sitting", R"({"attemptId":"a"})",
       "invalid args `accountId` for command `get_claimed_sitting`: command get_claimed_sitting missing required key "
       "accountId"},
      // Reached the operation: its texts come through bare.
      {"update_attempt_answers", "{" + work("a", " ") + R"(,"elapsedSeconds":-1})", "account_id_required"},
      {"update_attempt_answers", "{" + w + R"(,"elapsedSeconds":-1})", "invalid_elapsed"},
      {"pause_attempt", "{" + w + R"(,"elapsedSeconds":0})", "attempt_not_found"},
      {"submit_adaptive_block", R"({"payload":{)" + block + R"(,"nextBlockIndex":-1}})", "invalid_block_index"},
      {"submit_attempt", "{" + w + R"(,"gradingJson":{"objective":7},"score":1,"totalPoints":2})", "invalid_grading"},
      {"put_claimed_sitting", R"({"accountId":"u1","payloadJson":"{\"id\":7}"})", "attempt_id_required"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.refused(c.name, c.args), c.want) << c.name << " " << c.args;
}

// One attempt is carried through all steps, and each check relies on what the earlier ones stored.
// The elapsed time goes 0, 30, 45, 50 and the block index 0, 1, 2, so moving or dropping a step
// changes the values expected later.
TEST(CommandAttemptLifecycle, AnAdaptiveAttemptFromStartToSubmit) {
  LifecycleHarness h;
  const std::string a = h.start("u1", R"({"blockIndex":0,"hiddenLevel":50,"pausedForGeneration":false})");
  // Null optional values count as absent; keys no command reads are ignored.
  EXPECT_EQ(h.ok("update_attempt_answers", "{" + work(a, "u1") +
                                               R"(,"elapsedSeconds":null,"timerStateJson":{"left":5},)"
                                               R"("passageMarksJson":null,"extra":1})"),
            "null");
  // The update sent null seconds, so the value from the start is still there.
  EXPECT_EQ(h.attempt(a)["elapsed_seconds"], 0);
  EXPECT_EQ(json::write(h.attempt(a)["timer_state_json"]), R"({"left":5})");

  // The payload as an object, then as the array of its nine values in order.
  EXPECT_EQ(h.ok("submit_adaptive_block",
                 R"({"payload":{"nextBlockIndex":1,"hiddenLevel":40,"pausedForGeneration":true,"elapsedSeconds":30,)"
                 R"("attemptId":")" + a + R"(","accountId":"u1","answersJson":{"q1":2},"questionFlagsJson":{},)"
                 R"("unknown":[]}})"),
            "null");
  // Only three of the payload's values make up the stored state, and nextBlockIndex is stored
  // under the name blockIndex.
  EXPECT_EQ(json::write(h.attempt(a)["adaptive_state_json"]), R"({"blockIndex":1,"hiddenLevel":40,"pausedForGeneration":true})");
  // Continuing clears pausedForGeneration and nothing else in the state: block 1 and level 40
  // stay.
  EXPECT_EQ(h.ok("continue_adaptive_attempt", R"({"attemptId":")" + a + R"(","accountId":"u1"})"), "null");
  EXPECT_EQ(json::write(h.attempt(a)["adaptive_state_json"]), R"({"blockIndex":1,"hiddenLevel":40,"pausedForGeneration":false})");
  // In the array the position alone decides the meaning: after the null come 45 elapsed seconds,
  // hidden level 70, next block 2 and the flag false. Swapping two numbers would still be read
  // without complaint and be stored in the wrong place.
  EXPECT_EQ(h.ok("submit_adaptive_block", R"({"payload":[")" + a + R"(","u1",{"q1":3},{"q1":{"note":"?"}},null,45,)"
                                          R"(70,2,false]})"),
            "null");
  const json::Value after_block = h.attempt(a);
  EXPECT_EQ(json::write(after_block["adaptive_state_json"]), R"({"blockIndex":2,"hiddenLevel":70,"pausedForGeneration":false})");
  EXPECT_EQ(after_block["elapsed_seconds"], 45);
  EXPECT_EQ(json::write(after_block["question_flags_json"]), R"({"q1":{"note":"?"}})");
  // Neither block submission carried a new timer state, so the one from the first update survives
  // both.
  EXPECT_EQ(json::write(after_block["timer_state_json"]), R"({"left":5})");

  EXPECT_EQ(h.ok("pause_attempt", "{" + work(a, "u1") + R"(,"elapsedSeconds":50})"), "null");
  // The attempt exists but is paused, and a block for a paused attempt gets the same answer as one
  // for an unknown attempt.
  EXPECT_EQ(h.refused("submit_adaptive_block", R"({"payload":[")" + a + R"(","u1",{},{},null,45,70,3,false]})"),
            "attempt_not_found");
  EXPECT_EQ(h.ok("resume_attempt", R"({"attemptId":")" + a + R"(","accountId":"u1"})"), "null");
  EXPECT_EQ(h.ok("submit_attempt", "{" + work(a, "u1") +
                                       R"(,"gradingJson":{"objective":{"earnedPoints":1}},"score":1,"totalPoints":3.5})"),
            "null");
  const json::Value submitted = h.attempt(a);
  EXPECT_EQ(submitted["status"], "graded");
  // The submission names no seconds, so the 50 from the pause remain. It also shows that the
  // refused block submission, which carried 45, left nothing behind.
  EXPECT_EQ(submitted["elapsed_seconds"], 50);
  EXPECT_EQ(json::write(submitted["grading_json"]), R"({"objective":{"earnedPoints":1}})");
  EXPECT_EQ(json::write(submitted["total_points"]), "3.5");
  // A graded attempt can no longer be discarded, and the refusal does not tell it apart from a
  // missing one.
  EXPECT_EQ(h.refused("discard_attempt", R"({"attemptId":")" + a + R"(","accountId":"u1"})"), "attempt_not_found");

  // An attempt that is still running may be discarded, and afterwards even its owner cannot read
  // it.
  const std::string b = h.start("u1");
  EXPECT_EQ(h.ok("discard_attempt", R"({"attemptId":")" + b + R"(","accountId":"u1"})"), "null");
  EXPECT_EQ(h.refused("get_attempt", R"({"attemptId":")" + b + R"(","accountId":"u1"})"), "attempt_not_found");
}

// Null optional values are no values: what is stored stays; a whole-number score is a number like any other.
TEST(CommandAttemptLifecycle, NullOptionalsKeepWhatIsStored) {
  LifecycleHarness h;
  const std::string a = h.start("u1");
  h.ok("update_attempt_answers", "{" + work(a, "u1") + R"(,"elapsedSeconds":12,"timerStateJson":{"left":5}})");
  // Two rounds, first with explicit nulls and then with the keys missing; both must keep 12
  // seconds and the timer state. The text brings its own leading comma, so that the empty one
  // still leaves valid JSON.
  for (const std::string& absent : {std::string(R"(,"elapsedSeconds":null,"timerStateJson":null)"), std::string()}) {
    h.ok("update_attempt_answers", "{" + work(a, "u1") + absent + "}");
    const json::Value kept = h.attempt(a);
    EXPECT_EQ(kept["elapsed_seconds"], 12) << absent;
    EXPECT_EQ(json::write(kept["timer_state_json"]), R"({"left":5})") << absent;
  }
  h.ok("submit_attempt", "{" + work(a, "u1") +
                             R"(,"gradingJson":{"objective":{}},"score":7,"totalPoints":10,"elapsedSeconds":null})");
  const json::Value submitted = h.attempt(a);
  // Compared as written text because the form matters: the score is sent as 7 and comes back as
  // 7.0.
  EXPECT_EQ(json::write(submitted["score"]), "7.0");
  EXPECT_EQ(json::write(submitted["total_points"]), "10.0");
  EXPECT_EQ(submitted["elapsed_seconds"], 12);
}

TEST(CommandAttemptLifecycle, ClaimedSittingsAnswerTheStoredText) {
  LifecycleHarness h;
  // The odd spacing, the 2.50, the two-byte character and the final line break are there on
  // purpose: parsing the text and writing it again would not give back the same bytes.
  const std::string text = "{\"id\" : \"h-1\",  \"answers\":{\"q\":\"\xd7\xa9\"},\"n\":2.50}\n";
  // payloadJson is a JSON string that holds JSON, hence the extra layer of quoting. No attempt id
  // is passed beside it; the sitting is later found under h-1, the id inside the text.
  EXPECT_EQ(h.ok("put_claimed_sitting", R"({"accountId":"u1","payloadJson":)" + json::to_text(text) + "}"), "null");
  const std::string got = h.ok("get_claimed_sitting", R"({"accountId":"u1","attemptId":"h-1"})");
  // Parsing the answer takes off just the outer quoting, and what remains must equal the stored
  // text byte for byte.
  EXPECT_EQ(*json::parse_json(got), json::Value(text));
  EXPECT_EQ(*json::parse_json(h.ok("list_claimed_sittings", R"({"accountId":"u1"})")), json::Value::array({text}));
  // A sitting that does not exist is answered with null and is not a refusal, unlike an unknown
  // attempt.
  EXPECT_EQ(h.ok("get_claimed_sitting", R"({"accountId":"u1","attemptId":"h-2"})"), "null");
  EXPECT_EQ(h.ok("delete_claimed_sitting", R"({"accountId":"u1","attemptId":"h-1"})"), "null");
  EXPECT_EQ(h.ok("list_claimed_sittings", R"({"accountId":"u1"})"), "[]");
}

// Everything stored belongs to u1, and every command in the loop is called as u2 with ids that
// really exist. The answers alone would not prove that nothing was written, so the tables are
// compared as well.
TEST(CommandAttemptLifecycle, AnotherAccountsAttemptIsLeftAloneByEveryCommand) {
  LifecycleHarness h;
  // pausedForGeneration starts as true so that continue_adaptive_attempt would have something to
  // change if it ignored the account.
  const std::string state = R"({"blockIndex":0,"hiddenLevel":50,"pausedForGeneration":true})";
  const std::string running = h.start("u1", state);
  // Two attempts are needed because no single state suits every command: a block submission needs
  // a running attempt, while resuming is meant for a paused one. With only one of them, a refusal
  // could come from the state and not from the account.
  const std::string paused = h.start("u1", state);
  h.ok("pause_attempt", "{" + work(paused, "u1") + R"(,"elapsedSeconds":5})");
  // The sitting carries the running attempt's id, so in the first round the get and the delete by
  // u2 differ from the owner's calls only in the account.
  h.ok("put_claimed_sitting", R"({"accountId":"u1","payloadJson":"{\"id\":\")" + running + R"(\"}"})");
  // Taken after the whole setup, since the pause and the sitting are themselves changes.
  const std::string before = h.snapshot();

  for (const std::string& a : {running, paused}) {
    const std::string ids = R"({"attemptId":")" + a + R"(","accountId":"u2"})";
    const std::string w = "{" + work(a, "u2");
    struct Case {
      const char* name;
      std::string args;
      std::string want;  // the refusal; "null" for commands that answer without finding anything
    };
    // submit_attempt is the one that answers "Query returned no rows" where the others say
    // attempt_not_found. The sitting commands do not refuse at all: they answer as if nothing were
    // stored.
    const Case cases[] = {
        {"update_attempt_answers", w + R"(,"elapsedSeconds":9})", "attempt_not_found"},
        {"pause_attempt", w + R"(,"elapsedSeconds":9})", "attempt_not_found"},
        {"resume_attempt", ids, "attempt_not_found"},
        {"submit_attempt", w + R"(,"gradingJson":{"objective":{}},"score":1,"totalPoints":1})",
         "Query returned no rows"},
        {"discard_attempt", ids, "attempt_not_found"},
        {"continue_adaptive_attempt", ids, "attempt_not_found"},
        {"submit_adaptive_block", R"({"payload":[")" + a + R"(","u2",{},{},null,1,50,1,false]})", "attempt_not_found"},
        {"get_attempt", ids, "attempt_not_found"},
        {"get_claimed_sitting", ids, "null"},
        {"delete_claimed_sitting", ids, "null"},
        {"list_claimed_sittings", R"({"accountId":"u2"})", "[]"},
    };
    for (const auto& c : cases) {
      auto r = h.call(c.name, c.args);
      EXPECT_EQ(r->text(), c.want) << c.name;
      // Success is derived from the expected text: "null" and "[]" are answers, and any other text
      // in the table is a refusal.
      EXPECT_EQ(r->ok(), c.want == "null" || c.want == "[]") << c.name;
    }
  }
  // Compared once after both rounds, so a change made by any call to either attempt shows up here.
  EXPECT_EQ(h.snapshot(), before);
}

}  // namespace

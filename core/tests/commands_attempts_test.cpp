// The saved-exam and attempt commands as the page calls them: argument texts and answer bytes.
#include "command_harness.hpp"
#include "commands/dispatcher.hpp"
#include "db/database.hpp"
#include "db/state.hpp"
#include "db_exam_test_support.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace nolvex;
using nolvex::testing::CapturedReply;

namespace {

using AttemptsHarness = nolvex::testing::CommandHarness;

// Kept as written text, not as a value, because the tests below compare whole answers byte for
// byte and splice it into both the argument and the expected answer.
const std::string kExam = json::write(db::testing::ready_exam());

// Adds the braces and the payload key around bare members. Despite its name it also builds the
// save_exam arguments.
std::string start_payload(const std::string& members) { return R"({"payload":{)" + members + "}}"; }

}  // namespace

// Each text is compared whole, since the page receives it as it stands. The cases move from a
// missing argument, through a payload of the wrong shape and fields that are missing or of the
// wrong type, to refusals by the operation itself.
TEST(CommandAttempts, ArgumentTexts) {
  AttemptsHarness h;
  struct Case {
    const char* name;
    std::string args;
    std::string want;
  };
  // Complete except for duration_seconds, so a case can leave it out or add a wrong one. Members
  // are joined as text and not through a JSON value, which is what allows a key to be given twice.
  const std::string start_members = R"("account_id":"u1","template_id":"t","topic":"x","language":"en",)"
                                    R"("content_json":{})";
  // 9223372036854775808 is one more than the largest i64, so it is a whole number that does not
  // fit and reads "invalid value", while 1.5 and "60" read "invalid type". A second topic is
  // refused; neither of the two wins. The blank account sent with -1 seconds shows that the
  // account is checked before the duration, and -1 with a good account then gives
  // invalid_duration.
  const Case cases[] = {
      {"save_exam", "{}", "invalid args `payload` for command `save_exam`: command save_exam missing required key payload"},
      {"save_exam", start_payload(R"("template_id":"t","topic":"x","language":"en","content_json":{})"),
       "invalid args `payload` for command `save_exam`: missing field `account_id`"},
      {"save_exam", start_payload(R"("account_id":"u1","template_id":"t","topic":"x","language":"en")"),
       "invalid args `payload` for command `save_exam`: missing field `content_json`"},
      {"save_exam", R"({"payload":null})",
       "invalid args `payload` for command `save_exam`: invalid type: null, expected struct SaveExamPayload"},
      {"list_unstarted_exams", R"({"accountId":null})",
       "invalid args `accountId` for command `list_unstarted_exams`: invalid type: null, expected a string"},
      {"delete_unstarted_exam", "{}",
       "invalid args `accountId` for command `delete_unstarted_exam`: command delete_unstarted_exam missing "
       "required key accountId"},
      {"delete_unstarted_exam", R"({"accountId":"u1"})",
       "invalid args `examId` for command `delete_unstarted_exam`: command delete_unstarted_exam missing required "
       "key examId"},
      {"start_attempt", start_payload(start_members + R"(,"duration_seconds":1.5)"),
       "invalid args `payload` for command `start_attempt`: invalid type: floating point `1.5`, expected i64"},
      {"start_attempt", start_payload(start_members + R"(,"duration_seconds":"60")"),
       "invalid args `payload` for command `start_attempt`: invalid type: string \"60\", expected i64"},
      {"start_attempt", start_payload(start_members + R"(,"duration_seconds":9223372036854775808)"),
       "invalid args `payload` for command `start_attempt`: invalid value: integer `9223372036854775808`, expected "
       "i64"},
      {"start_attempt", start_payload(start_members),
       "invalid args `payload` for command `start_attempt`: missing field `duration_seconds`"},
      {"start_attempt", start_payload(start_members + R"(,"duration_seconds":1,"topic":"y")"),
       "invalid args `payload` for command `start_attempt`: duplicate field `topic`"},
      {"start_attempt", R"({"payload":"x"})",
       "invalid args `payload` for command `start_attempt`: invalid type: string \"x\", expected struct "
       "StartAttemptPayload"},
      {"start_attempt", R"({"payload":["u1","t","x","en",{}]})",
       "invalid args `payload` for command `start_attempt`: invalid length 5, expected struct StartAttemptPayload "
       "with 7 elements"},
      {"start_saved_exam", R"({"payload":7})",
       "invalid args `payload` for command `start_saved_exam`: invalid type: integer `7`, expected struct "
       "StartSavedExamPayload"},
      {"start_saved_exam", start_payload(R"("account_id":"u1","duration_seconds":0)"),
       "invalid args `payload` for command `start_saved_exam`: missing field `exam_id`"},
      {"get_attempt", "{}",
       "invalid args `attemptId` for command `get_attempt`: command get_attempt missing required key attemptId"},
      {"get_attempt", R"({"attemptId":"a"})",
       "invalid args `accountId` for command `get_attempt`: command get_attempt missing required key accountId"},
      {"list_attempts", "{}",
       "invalid args `accountId` for command `list_attempts`: command list_attempts missing required key accountId"},
      // Reached the operation: its texts come through bare.
      {"start_attempt", start_payload(R"("account_id":" ","template_id":"t","topic":"x","language":"en",)"
                                      R"("content_json":{},"duration_seconds":-1)"),
       "account_id_required"},
      {"start_attempt", start_payload(start_members + R"(,"duration_seconds":-1)"), "invalid_duration"},
      {"start_saved_exam", start_payload(R"("account_id":"u1","exam_id":"nope","duration_seconds":0)"),
       "saved_exam_not_found"},
      {"save_exam", start_payload(R"("account_id":"u1","template_id":"t","topic":"x","language":"en",)"
                                  R"("content_json":{"validation":[],"adaptivePlan":{}})"),
       "adaptive_exam"},
      {"delete_unstarted_exam", R"({"accountId":"u1","examId":"nope"})", "saved_exam_not_found"},
      {"get_attempt", R"({"attemptId":"nope","accountId":"u1"})", "attempt_not_found"},
  };
  // One harness serves all cases, which works because every one of them is expected to be refused.
  // The name and arguments are added to each message, as the text alone would not tell which row
  // failed.
  for (const auto& c : cases) {
    auto r = h.call(c.name, c.args);
    EXPECT_FALSE(r->ok()) << c.name << " " << c.args;
    EXPECT_EQ(r->text(), c.want) << c.name << " " << c.args;
  }
}

// Follows one exam from saving to a running attempt and compares complete answers, so key order,
// explicit nulls and number forms are all fixed. A new, renamed or moved key in an answer fails
// here even if its value is right.
TEST(CommandAttempts, SaveStartReadAndListAnswerTheWrittenBytes) {
  AttemptsHarness h;
  // Keys the command does not read are ignored at both levels.
  const std::string saved = h.ok(
      "save_exam", R"({"groupId":"g","payload":{"extra":1,"account_id":"u1","template_id":"tpl-1","topic":"Climate",)"
                   R"("language":"he","content_json":)" + kExam + "}}");
  // The id and the time are made when the exam is saved and cannot be known beforehand. They are
  // taken from the answer and put back into the expected text; everything else in it is fixed.
  const json::Value exam = *json::parse_json(saved);
  const std::string exam_id = exam["id"], created_at = exam["created_at"];
  EXPECT_EQ(saved, R"({"id":")" + exam_id + R"(","account_id":"u1","template_id":"tpl-1","topic":"Climate",)"
                       R"("language":"he","content_json":)" + kExam + R"(,"created_at":")" + created_at + R"("})");
  // The list must repeat the very bytes that saving answered, with only the brackets added.
  EXPECT_EQ(h.ok("list_unstarted_exams", R"({"accountId":"u1"})"), "[" + saved + "]");

  const std::string started =
      h.ok("start_saved_exam", start_payload(R"("account_id":"u1","exam_id":")" + exam_id + R"(","duration_seconds":0)"));
  // As with the exam, the new attempt's id and start time are read from the answer first, and both
  // are needed again in the expected texts below.
  const json::Value s = *json::parse_json(started);
  const std::string attempt_id = s["attempt_id"], started_at = s["started_at"];
  EXPECT_EQ(started, R"({"exam_id":")" + exam_id + R"(","attempt_id":")" + attempt_id + R"(","started_at":")" +
                         started_at + R"("})");
  // Starting the exam takes it off the unstarted list.
  EXPECT_EQ(h.ok("list_unstarted_exams", R"({"accountId":"u1"})"), "[]");
  // Once started, the exam is no longer found by this command, even for its owner, so an exam with
  // an attempt cannot be deleted this way.
  EXPECT_EQ(h.call("delete_unstarted_exam", R"({"accountId":"u1","examId":")" + exam_id + R"("})")->text(),
            "saved_exam_not_found");

  // The attempt is expected to show the grade scale as floating point numbers, 55.0 and not 55.
  // This is why its content is built separately here, while the saved answer above is compared
  // with kExam itself.
  const std::string content = json::write(
      db::testing::with(db::testing::ready_exam(), "/gradeScale", "[55.0,70.0,80.0,90.0,95.0]"));
  // Values that do not exist yet, such as the score and the submission time, are written as null
  // and not left out, while answers, flags and marks start as empty objects. The exam is nested
  // whole, and revision comes after it.
  EXPECT_EQ(h.ok("get_attempt", R"({"accountId":"u1","attemptId":")" + attempt_id + R"("})"),
            R"({"id":")" + attempt_id + R"(","exam_id":")" + exam_id + R"(","account_id":"u1","status":"in_progress",)"
            R"("started_at":")" + started_at + R"(","submitted_at":null,"duration_seconds":0,"elapsed_seconds":0,)"
            R"("answers_json":{},"question_flags_json":{},"passage_marks_json":{},"grading_json":null,"score":null,)"
            R"("total_points":null,"adaptive_state_json":null,"timer_state_json":null,"exam":{"id":")" + exam_id +
            R"(","account_id":"u1","template_id":"tpl-1","topic":"Climate","language":"he","content_json":)" +
            content + R"(,"created_at":")" + created_at + R"("},"revision":0})");
  // The list gives a summary: no answers, grading or exam content, but the template's name, the
  // grade scale and the rules mode stand directly in each entry.
  EXPECT_EQ(h.ok("list_attempts", R"({"accountId":"u1"})"),
            R"([{"id":")" + attempt_id + R"(","exam_id":")" + exam_id + R"(","account_id":"u1","status":"in_progress",)"
            R"("started_at":")" + started_at + R"(","submitted_at":null,"duration_seconds":0,"elapsed_seconds":0,)"
            R"("score":null,"total_points":null,"template_id":"tpl-1","template_name":"Mock A","topic":"Climate",)"
            R"("language":"he","grade_scale":[55.0,70.0,80.0,90.0,95.0],"rules_mode":"flexible"}])");
  // For another account an existing attempt gets the same answer as an unknown id.
  EXPECT_EQ(h.call("get_attempt", R"({"attemptId":")" + attempt_id + R"(","accountId":"u2"})")->text(),
            "attempt_not_found");
}

// The order is account, template, topic, language, content, duration and, last, the adaptive
// state. Only that last value may be left out: six values are accepted here, while the five in the
// refusals above are too few, although the text there speaks of 7 elements.
TEST(CommandAttempts, AStartPayloadMayComeAsAnArrayInKeyOrder) {
  AttemptsHarness h;
  const std::string started = h.ok("start_attempt", R"({"payload":["u1","t","x","en",[1],60]})");
  const std::string attempt_id = (*json::parse_json(started))["attempt_id"];
  const json::Value d = *json::parse_json(h.ok("get_attempt", R"({"attemptId":")" + attempt_id + R"(","accountId":"u1"})"));
  // The content [1] is no object, yet it is stored and read back unchanged; starting an attempt
  // does not demand the shape of an exam.
  EXPECT_EQ(json::write(d["exam"]["content_json"]), "[1]");
  EXPECT_EQ(d["duration_seconds"], 60);
  // The missing seventh value reads back as null.
  EXPECT_TRUE(d["adaptive_state_json"].is_null());

  // With all seven values the last one becomes the adaptive state and is kept as given. It has
  // none of the usual block keys, so starting does not ask for them.
  const std::string with_state = h.ok("start_attempt", R"({"payload":["u1","t","x","en",{},0,{"level":50}]})");
  const std::string second = (*json::parse_json(with_state))["attempt_id"];
  EXPECT_EQ(json::write((*json::parse_json(
                h.ok("get_attempt", R"({"attemptId":")" + second + R"(","accountId":"u1"})")))["adaptive_state_json"]),
            R"({"level":50})");
}

/*
 * Sends named commands with JSON arguments through the dispatcher and compares the exact text that
 * comes back. A call enters as a name, parsed arguments and a reply object; the answer may arrive
 * from another thread, so tests wait on the reply before reading it, while a job's events collect
 * separately in the harness's sink. Two commands that throw are run directly, to see how an
 * escaped exception is reported. The thread pool and the command lane are driven on their own,
 * with latches fixing which task is running when others queue. Because the lane lets reads
 * overtake each other, another test holds every read-flagged command to leaving the database file
 * unchanged.
 */
#include "command_harness.hpp"
#include "commands/args.hpp"
#include "commands/command_lane.hpp"
#include "commands/command_table.hpp"
#include "db/settings.hpp"
#include "db_exam_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <latch>
#include <map>
#include <thread>

using namespace nolvex;
using nolvex::testing::CapturedReply;

namespace {

// A registry with a real database file and a runtime on the fake worker, as start-up registers them.
struct DispatchHarness : nolvex::testing::WorkerCommandHarness {
  DispatchHarness() { run_fake_worker(); }

  // Dispatches and, for a handled call, waits for its answer.
  std::shared_ptr<CapturedReply> call(const std::string& name, const std::string& args_json, bool* handled = nullptr) {
    // The arguments have to be well-formed JSON, since the parse result is dereferenced without a
    // check. Wrong types and repeated keys are fine: refusing those is the dispatcher's work.
    auto reply = std::make_shared<CapturedReply>();
    const bool h = commands::dispatch_command(app, commands::Call{name, *json::parse_document(args_json), reply});
    if (handled) *handled = h;
    // An unhandled call never answers, so waiting for it would only run into the timeout. After
    // this wait the caller can read the reply without racing the thread that answered.
    if (h) EXPECT_TRUE(reply->wait()) << name;
    return reply;
  }
};

// A call that unexpectedly succeeds is shown as "<resolved ...>", so it can never equal an
// expected error text, and the failure message tells what it answered.
std::string rejection(const std::shared_ptr<CapturedReply>& r) { return r->ok() ? "<resolved " + r->text() + ">" : r->text(); }

}  // namespace

TEST(CommandDispatch, UnknownNamesAreNotHandled) {
  DispatchHarness h;
  // Names have to match in full, with case, blanks and length all counting. The last one is built
  // with its length, 19: the 17 characters of a real command, a zero byte and an x. A comparison
  // that stopped at the zero byte would take it for the real command.
  const std::vector<std::string> names{"Run_job", "run_job ", "", "run_jo", "GET_ACCOUNT_PREFS",
                                       std::string(38, 'a'), std::string("get_account_prefs\0x", 19)};
  for (const auto& name : names) {
    auto reply = std::make_shared<CapturedReply>();
    // For an unknown name the dispatcher returns false and leaves the reply untouched, so
    // answering is still up to its caller.
    EXPECT_FALSE(commands::dispatch_command(h.app, commands::Call{name, json::Value::object(), reply})) << name;
    EXPECT_FALSE(reply->answered()) << name;
  }
}

TEST(CommandDispatch, ArgumentEnvelopeTexts) {
  DispatchHarness h;
  struct Case {
    const char* name;
    const char* args;
    std::string want;
  };
  // The texts come from two stages. Failures in reading an argument start with "invalid args",
  // then name the top-level key and the command, even when the fault lies in a nested field: a bad
  // jobId is reported under `request`. Failures the command finds itself, such as
  // account_id_required, stand alone.
  const Case cases[] = {
      {"get_account_prefs", "{}",
       "invalid args `accountId` for command `get_account_prefs`: command get_account_prefs missing required key "
       "accountId"},
      {"get_account_prefs", R"({"accountId":null})",
       "invalid args `accountId` for command `get_account_prefs`: invalid type: null, expected a string"},
      {"get_account_prefs", R"({"accountId":7})",
       "invalid args `accountId` for command `get_account_prefs`: invalid type: integer `7`, expected a string"},
      {"get_account_prefs", R"({"accountId":"  "})", "account_id_required"},
      // The scale is checked before the account.
      {"set_account_prefs", R"({"accountId":" ","json":{"gradeScale":[50,60,70,80]}})",
       "invalid_account_grade_scale_length"},
      {"set_account_prefs", R"({"accountId":"a","json":{"gradeScale":[50,60,70,80,"x"]}})",
       "invalid args `json` for command `set_account_prefs`: invalid type: string \"x\", expected f64"},
      {"set_account_prefs", R"({"accountId":"a"})",
       "invalid args `json` for command `set_account_prefs`: command set_account_prefs missing required key json"},
      {"set_provider_settings", R"({"accountId":"a","settings":{"providers":{}}})",
       "invalid args `settings` for command `set_provider_settings`: missing field `active`"},
      {"cancel_job", R"({"request":{"jobId":5}})",
       "invalid args `request` for command `cancel_job`: invalid type: integer `5`, expected a string"},
      {"run_job", R"({})", "invalid args `request` for command `run_job`: command run_job missing required key request"},
      {"run_job", R"({"request":{"jobId":"j","kind":"k"}})",
       "invalid args `request` for command `run_job`: missing field `payload`"},
      // A key given twice is refused wherever a declared record reads it; nothing is done.
      {"cancel_job", R"({"request":{"jobId":"a","jobId":"b"}})",
       "invalid args `request` for command `cancel_job`: duplicate field `jobId`"},
      {"import_words", R"({"accountId":"a","entries":[{"english":"a","english":"b","translations":["x"]}]})",
       "invalid args `entries` for command `import_words`: duplicate field `english`"},
      {"get_account_prefs", R"({"accountId":"a","accountId":"b"})",
       "invalid args `accountId` for command `get_account_prefs`: duplicate field `accountId`"},
      {"set_provider_settings", R"({"accountId":"a","settings":{"active":"ollama","active":"nolvex","providers":{}}})",
       "invalid args `settings` for command `set_provider_settings`: duplicate field `active`"},
  };
  for (const auto& c : cases) {
    bool handled = false;
    auto r = h.call(c.name, c.args, &handled);
    // A refused call still counts as handled: the refusal travels through the reply, not through
    // the return value.
    EXPECT_TRUE(handled) << c.name;
    EXPECT_FALSE(r->ok()) << c.name << " " << c.args;
    EXPECT_EQ(rejection(r), c.want) << c.name << " " << c.args;
  }
}

TEST(CommandDispatch, SettingsCommandsAnswerJson) {
  DispatchHarness h;
  // Nothing is stored for this account yet, so these are the defaults. The extra groupId is
  // ignored and not refused.
  EXPECT_EQ(h.call("get_account_prefs", R"({"accountId":"u1","groupId":"ignored"})")->text(),
            R"({"englishFocus":false,"gradeScale":[55.0,70.0,80.0,90.0,95.0],"showGradeDescriptions":false})");
  // The whole numbers sent here come back as 50.0, 60.0 and so on, because the scale is held as
  // floating point. showGradeDescriptions is not sent and reads back as false.
  auto set = h.call("set_account_prefs",
                    R"({"accountId":"u1","json":{"gradeScale":[50,60,72.5,80,90],"englishFocus":true}})");
  EXPECT_TRUE(set->ok()) << set->text();
  EXPECT_EQ(set->text(), "null");
  EXPECT_EQ(h.call("get_account_prefs", R"({"accountId":"u1"})")->text(),
            R"({"englishFocus":true,"gradeScale":[50.0,60.0,72.5,80.0,90.0],"showGradeDescriptions":false})");
  EXPECT_EQ(h.call("get_provider_settings", R"({"accountId":"u1"})")->text(), R"({"active":"nolvex","providers":{}})");
  // The settings are sent with an extra apiKey in the provider entry. The read that follows
  // returns only base_url and model, so the key does not come back to the page.
  auto sp = h.call("set_provider_settings",
                   R"({"accountId":"u1","settings":{"active":"ollama","providers":{"ollama":{"base_url":"http://localhost:11434/v1","model":"m","apiKey":"secret"}}}})");
  EXPECT_TRUE(sp->ok()) << sp->text();
  EXPECT_EQ(h.call("get_provider_settings", R"({"accountId":"u1"})")->text(),
            R"({"active":"ollama","providers":{"ollama":{"base_url":"http://localhost:11434/v1","model":"m"}}})");
}

TEST(CommandDispatch, RunJobStreamsEventsAndAnswersFinalMessage) {
  DispatchHarness h;
  auto r = h.call("run_job", R"({"request":{"jobId":"j1","kind":"test_job","payload":{"action":"progress","count":2}}})");
  ASSERT_TRUE(r->ok()) << r->text();
  auto answer = json::parse_json(r->text());
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["jobId"], "j1");
  EXPECT_EQ((*answer)["type"], "result");
  // Read before the second job runs, so the count belongs to "j1" alone: two progress events for
  // the requested count of 2, then the result. The final message thus arrives twice, as an event
  // and as the command's answer.
  const auto events = h.sink->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event, "ai-generation-job");
  EXPECT_EQ(events[0].message.type, "progress");
  EXPECT_EQ(events[1].message.type, "progress");
  EXPECT_EQ(events[2].message.type, "result");

  // A worker error turns into a rejection whose text is the bare message, without the JSON around
  // it.
  auto err = h.call("run_job", R"({"request":{"jobId":"j2","kind":"test_job","payload":{"action":"error","message":"no model"}}})");
  EXPECT_FALSE(err->ok());
  EXPECT_EQ(err->text(), "no model");
}

TEST(CommandDispatch, CancelJobAnswersNullAndEndsARunningJob) {
  DispatchHarness h;
  // Cancelling a job that does not exist is not an error; the answer is the same "null" as for a
  // running one.
  EXPECT_EQ(h.call("cancel_job", R"({"request":{"jobId":"never-ran"}})")->text(), "null");

  // The job waits for a file in this folder that nobody creates, so it cannot end by itself and
  // only the cancel can finish it.
  db::testing::TempDir gate;
  auto reply = std::make_shared<CapturedReply>();
  // Dispatched directly, because the harness's `call` would block until the job had ended.
  ASSERT_TRUE(commands::dispatch_command(
      h.app, commands::Call{"run_job",
                            *json::parse_json(R"({"request":{"jobId":"long","kind":"test_job","payload":{"action":"wait_file","path":")" +
                                              (gate / "never").string() + R"("}}})"),
                            reply}));
  // The progress event shows that the job is running. Without this wait the cancel could arrive
  // before the job was known and leave it running.
  ASSERT_TRUE(h.sink->wait_for("long", "progress"));
  EXPECT_EQ(h.call("cancel_job", R"({"request":{"jobId":"long"}})")->text(), "null");
  ASSERT_TRUE(reply->wait());
  EXPECT_FALSE(reply->ok());
  EXPECT_EQ(reply->text(), "cancelled");
}

TEST(CommandDispatch, AsyncBodyFailuresAreReportedAsTasks) {
  DispatchHarness h;
  // These entries are not in the command table, so they go to `run_command` directly. Static
  // storage keeps them alive for as long as a thread may still be using them.
  static const commands::CommandEntry throwing{
      "throwing", commands::CommandKind::async,
      [](commands::AppHandle&, const commands::Args&) -> std::expected<std::string, std::string> {
        throw std::runtime_error("boom \"quoted\"");
      }};
  // An int is not a std::exception and carries no text, so this answer has to end at " panicked"
  // with no message after it.
  static const commands::CommandEntry throwing_other{
      "throwing_other", commands::CommandKind::async,
      [](commands::AppHandle&, const commands::Args&) -> std::expected<std::string, std::string> { throw 42; }};
  auto a = std::make_shared<CapturedReply>();
  commands::run_command(h.app, throwing, commands::Call{"throwing", json::Value::object(), a});
  ASSERT_TRUE(a->wait());
  EXPECT_FALSE(a->ok());
  // Only the start and the end are compared, because the part in between differs from task to
  // task. The quotes inside the exception's text are expected to be escaped within the quoted
  // message.
  EXPECT_TRUE(a->text().starts_with("task ")) << a->text();
  EXPECT_TRUE(a->text().ends_with(" panicked with message \"boom \\\"quoted\\\"\"")) << a->text();
  auto b = std::make_shared<CapturedReply>();
  commands::run_command(h.app, throwing_other, commands::Call{"throwing_other", json::Value::object(), b});
  ASSERT_TRUE(b->wait());
  EXPECT_TRUE(b->text().starts_with("task ") && b->text().ends_with(" panicked")) << b->text();
  // An exception must produce exactly one answer, not an additional one from the code that catches
  // it.
  EXPECT_EQ(a->answer_count(), 1);
  EXPECT_EQ(b->answer_count(), 1);
}

TEST(CommandDispatch, PoolNeverMakesATaskWaitForABusyOne) {
  commands::BlockingPool pool;
  // The first task blocks on this latch until the test has seen the second one run, so the pool
  // has a busy thread for the whole of that time.
  std::latch release(1);
  std::atomic<bool> second_ran{false};
  pool.submit([&] { release.wait(); });
  std::latch second_done(1);
  pool.submit([&] {
    second_ran = true;
    second_done.count_down();
  });
  second_done.wait();  // would hang if the second task queued behind the first
  EXPECT_TRUE(second_ran);
  // Lets the first task finish; without this it would block its thread for good.
  release.count_down();
}

// Eight threads share one harness, each with an account of its own. A thread that has just written
// its settings must read back exactly those, whatever the other seven are doing.
TEST(CommandDispatchConcurrency, ManyCallersAtOnce) {
  DispatchHarness h;
  constexpr int kThreads = 8, kRounds = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string account = "acct-" + std::to_string(t);
        // Runs from 90 to 98, which stays above the 40 before it in the scale and differs from one
        // round to the next, so a stale read from the previous round is noticed. It is written as
        // a whole number and expected back with ".0".
        const int top = 90 + (i % 9);
        auto set = h.call("set_account_prefs", R"({"accountId":")" + account +
                                                   R"(","json":{"gradeScale":[10,20,30,40,)" + std::to_string(top) + "]}}");
        auto get = h.call("get_account_prefs", R"({"accountId":")" + account + R"("})");
        const std::string want = R"({"englishFocus":false,"gradeScale":[10.0,20.0,30.0,40.0,)" + std::to_string(top) +
                                 R"(.0],"showGradeDescriptions":false})";
        // Counted in an atomic and checked once after all threads are joined.
        if (!set->ok() || get->text() != want) ++failures;
        // Rounds 0, 5, 10, 15 and 20 also run a job, which makes 40 jobs over all threads. Thread
        // and round are both in the id, so no two jobs share one.
        if (i % 5 == 0) {
          const std::string id = "job-" + std::to_string(t) + "-" + std::to_string(i);
          auto job = h.call("run_job", R"({"request":{"jobId":")" + id + R"(","kind":"test_job","payload":{}}})");
          auto answer = json::parse_json(job->text());
          // Comparing the id shows that each caller got the answer to its own job and not that of
          // a neighbour.
          if (!job->ok() || !answer || (*answer)["jobId"] != id) ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(CommandDispatchWords, ArgumentsAndAnswers) {
  DispatchHarness h;
  struct Case {
    const char* name;
    const char* args;
    std::string want;
  };
  // Types are strict: 1 is not taken for true, and 1.5 is not cut down to 1. A key can be required
  // by one command and optional in another: `draw_word_pool` refuses a missing weekKey, while the
  // listing further down accepts it as null.
  const Case rejected[] = {
      {"list_word_bank", R"({"accountId":"u","filter":"all","search":"","offset":1.5,"limit":10})",
       "invalid args `offset` for command `list_word_bank`: invalid type: floating point `1.5`, expected i64"},
      {"set_word_learned", R"({"accountId":"u","wordId":"w","learned":1})",
       "invalid args `learned` for command `set_word_learned`: invalid type: integer `1`, expected a boolean"},
      {"draw_word_pool", R"({"accountId":"u","pool":"all","count":5})",
       "invalid args `weekKey` for command `draw_word_pool`: command draw_word_pool missing required key weekKey"},
      {"import_words", R"({"accountId":"u","entries":[{"english":"zebra crossing x","translations":["a"]},{"english":"b"}]})",
       "invalid args `entries` for command `import_words`: missing field `translations`"},
      {"list_word_bank", R"({"accountId":"u","filter":"nope","search":"","offset":0,"limit":10})", "invalid_filter"},
      {"list_word_bank", R"({"accountId":"u","filter":"all","search":"","offset":0,"limit":10,"afterId":7})",
       "invalid args `afterId` for command `list_word_bank`: invalid type: integer `7`, expected a string"},
      {"list_word_bank", R"({"accountId":"u","filter":"all","search":"","offset":0,"limit":10,"afterId":"nope"})",
       "word_not_found"},
      {"add_word", R"({"accountId":" ","english":"x","translations":["y"]})", "account_id_required"},
  };
  for (const auto& c : rejected) {
    auto r = h.call(c.name, c.args);
    EXPECT_FALSE(r->ok()) << c.name;
    EXPECT_EQ(r->text(), c.want) << c.name << " " << c.args;
  }
  // The rejected import stored nothing.
  auto keys = json::parse_json(h.call("list_word_keys", R"({"accountId":"u"})")->text());
  ASSERT_TRUE(keys && keys->is_array());
  // The first entry of that import was valid and only the second lacked its translations. Finding
  // the first one here would mean that entries are stored before the whole list has been read.
  for (const auto& k : *keys) EXPECT_NE(k["english_key"], "zebra crossing x");

  // The blanks at both ends are removed and the three in the middle become one, while the capitals
  // stay: the row reads "Quokka Smile".
  auto added = h.call("add_word", R"({"accountId":"u","english":"  Quokka   Smile ","translations":["קווקה"]})");
  ASSERT_TRUE(added->ok()) << added->text();
  auto row = json::parse_json(added->text());
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["row"]["english"], "Quokka Smile");
  EXPECT_TRUE((*row)["collision"].is_boolean());
  // Unread keys (groupId) and null optionals run as if absent.
  auto listed = h.call("list_word_bank",
                       R"({"accountId":"u","filter":"mine","search":"quokka","offset":0,"limit":10,"levels":null,"sort":null,"weekKey":null,"groupId":"g"})");
  ASSERT_TRUE(listed->ok()) << listed->text();
  auto list = json::parse_json(listed->text());
  // The search text is in lower case and still finds "Quokka Smile", so case does not matter to
  // the search.
  EXPECT_EQ((*list)["total"], 1);
  EXPECT_EQ((*list)["rows"][0]["english"], "Quokka Smile");
  // Uses the id from the answer to `add_word`, which ties that answer to the stored row.
  EXPECT_EQ(h.call("set_word_learned", R"({"accountId":"u","wordId":")" + (*row)["row"]["id"].get<std::string>() +
                                         R"(","learned":true})")->text(),
            "null");
}

TEST(CommandDispatch, RunJobRefusesModelServersOffThisMachine) {
  DispatchHarness h;
  // The server address can stand at the top of the payload or inside `provider`, and both places
  // have to be checked. A check of only one would let the other form through to the worker.
  for (const char* payload : {R"({"baseUrl":"http://192.168.1.2:11434/v1","apiKey":"","model":"m"})",
                              R"({"provider":{"baseUrl":"https://example.com/v1","model":"m"}})"}) {
    auto r = h.call("run_job", std::string(R"({"request":{"jobId":"t","kind":"test_connection","payload":)") + payload + "}}");
    EXPECT_FALSE(r->ok());
    EXPECT_EQ(r->text(), "provider_not_configured");
  }
  // Refused before the job begins, so not even a first progress event was sent.
  EXPECT_TRUE(h.sink->events().empty());
  // The same kind of job with a loopback address goes through, so it is the address that was
  // refused above and not the kind.
  auto ok = h.call("run_job", R"({"request":{"jobId":"t2","kind":"test_connection","payload":{"baseUrl":"http://127.0.0.1:1234/v1","model":"m"}}})");
  EXPECT_TRUE(ok->ok()) << ok->text();
}

// The lane and the page run a command flagged as a read out of turn, which is sound only while it writes
// nothing. Over rows for each of them to read, every read-flagged command leaves the file byte for byte as it
// was; and storage reached while such a command runs refuses to write, whatever operation it is.
TEST(CommandDispatchReads, EveryReadLeavesTheFileByteForByte) {
  DispatchHarness h;
  const std::string exam = json::write(db::testing::ready_exam());
  const std::string started = h.call("start_attempt", R"({"payload":{"account_id":"u1","template_id":"t","topic":"x",)"
                                                      R"("language":"en","content_json":)" + exam +
                                                      R"(,"duration_seconds":0}})")->text();
  // The attempt's id is used twice: for the sitting seeded below and for the reads that ask for a
  // single attempt.
  const std::string attempt = (*json::parse_json(started))["attempt_id"];
  // Runs in step with `seeding` below, matched by position, so an entry added to one needs its
  // counterpart in the other. In the second, payloadJson is a text that itself holds JSON, hence
  // the escaped quotes.
  const std::vector<std::string> seeds{
      R"({"payload":{"account_id":"u1","template_id":"t","topic":"y","language":"en","content_json":)" + exam + "}}",
      R"({"accountId":"u1","payloadJson":"{\"id\":\")" + attempt + R"(\"}"})",
      R"({"accountId":"u1","english":"quokka","translations":["x"]})",
      R"({"accountId":"u1","json":{"englishFocus":true}})"};
  const char* seeding[] = {"save_exam", "put_claimed_sitting", "add_word", "set_account_prefs"};
  for (std::size_t i = 0; i < seeds.size(); ++i) EXPECT_TRUE(h.call(seeding[i], seeds[i])->ok()) << seeding[i];
  // An earlier single-provider document, which reading upgrades, and a template the list skips.
  ASSERT_TRUE((**h.database->lock()).execute_batch(
      "INSERT INTO settings (account_id, key, value) VALUES "
      "('u2', 'provider_settings', '{\"base_url\":\"http://localhost:11434/v1\",\"model\":\"m\"}');"
      "INSERT INTO templates (id, account_id, name, definition_json) VALUES ('t1', 'u1', 'Mine', '{}');"));

  const std::string u1 = R"({"accountId":"u1"})";
  // A multimap, because one command appears twice: for "u1" with no provider settings stored, and
  // for "u2" with the older document that is upgraded on reading. The second is the likelier one
  // to write something back.
  const std::multimap<std::string, std::string> reads{
      {"get_provider_settings", u1},  // nothing stored
      {"get_provider_settings", R"({"accountId":"u2"})"},
      {"get_account_prefs", u1},
      {"list_templates", u1},
      {"list_unstarted_exams", u1},
      {"get_attempt", R"({"accountId":"u1","attemptId":")" + attempt + R"("})"},
      {"list_attempts", u1},
      {"get_claimed_sitting", R"({"accountId":"u1","attemptId":")" + attempt + R"("})"},
      {"list_claimed_sittings", u1},
      {"get_local_progress", u1},
      {"list_word_keys", u1},
      {"draw_word_pool", R"({"accountId":"u1","pool":"all","count":5,"weekKey":"2026-W01"})"},
      {"list_word_bank", R"({"accountId":"u1","filter":"all","search":"","offset":0,"limit":10})"},
  };
  const auto file = h.dir / "nolvex.sqlite3";
  // Walks the real command table, so a command newly flagged as a read fails here until it is
  // given a case above.
  for (const auto& command : commands::command_table()) {
    if (!command.reads) continue;
    ASSERT_TRUE(reads.contains(std::string(command.name))) << "no case reads with " << command.name;
  }
  for (const auto& [name, args] : reads) {
    SCOPED_TRACE(name + " " + args);
    // The check in the other direction: a case for a command that is not flagged as a read would
    // prove nothing about the flag.
    ASSERT_TRUE(commands::find_command(name) && commands::find_command(name)->reads);
    // Taken anew before each call, so a change is pinned to the command that made it.
    const std::string before = db::testing::file_bytes(file);
    const auto reply = h.call(name, args);
    EXPECT_TRUE(reply->ok()) << reply->text();
    // Compared with == inside EXPECT_TRUE, so a failure does not print two whole database files.
    EXPECT_TRUE(db::testing::file_bytes(file) == before) << "the file changed";
  }

  const std::string before = db::testing::file_bytes(file);
  {
    // While this object lives, writes are refused by the storage itself, even when the database
    // function is called directly and no command is involved. Its scope ends before the same write
    // is tried again and has to succeed.
    const db::ReadsOnly reads_only;
    const auto written = db::set_provider_settings(*h.database, "u1", db::ProviderSettings{"nolvex", {}});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, "attempt to write a readonly database");
  }
  EXPECT_TRUE(db::testing::file_bytes(file) == before) << "the file changed";
  EXPECT_TRUE(db::set_provider_settings(*h.database, "u1", db::ProviderSettings{"nolvex", {}})) << "writes again after";
}

// Calls queued behind a running one, by name: lower case only reads, upper case writes. Among the reads that
// wait at the front the last one goes first, but a read passed four times goes next; a write waits for all
// before it and holds back all after it.
TEST(CommandDispatchLane, RunsTheLastWaitingReadFirstAndNothingAcrossAWrite) {
  // The expected orders below are worked out for a limit of four; another value has to stop the
  // build and not just fail the cases.
  static_assert(commands::CommandLane::kMaxPassed == 4, "the cases below pass a read four times at most");
  // A worked case: from "abcdef" the lane runs f, e, d and c, each time the last one waiting. By
  // then a and b have both been passed four times, so a goes next and then b, which gives
  // "fedcab". In "abCde" the write splits the queue: b and a before it, then C, then e and d.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"abc", "cba"},       {"aBc", "aBc"},       {"abCde", "baCed"},       {"ABC", "ABC"},
      {"abcDefG", "cbaDfeG"}, {"Abc", "Acb"},     {"abcdef", "fedcab"},     {"abcdefgh", "hgfeabcd"},
      {"abcdefghiJ", "ihgfabcdeJ"}};
  for (const auto& [queued, expected] : cases) {
    // A plain string without a lock is enough, because the lane runs one task at a time and `done`
    // is waited for before the string is read.
    std::string ran;
    std::latch running(1), release(1), done(static_cast<std::ptrdiff_t>(queued.size()));
    {
      commands::CommandLane lane;
      // Occupies the lane, so that all the letters are queued before the first of them is chosen.
      // If they were posted to an idle lane, the order would depend on timing.
      lane.post([&] {
        running.count_down();
        release.wait();
      });
      running.wait();
      for (char name : queued)
        lane.post(
            [&ran, &done, name] {
              ran += name;
              done.count_down();
            },
            std::islower(static_cast<unsigned char>(name)) != 0);
      // Only now may the lane choose among the waiting tasks, with the whole queue in front of it.
      release.count_down();
      done.wait();
    }
    EXPECT_EQ(ran, expected) << queued;
  }
}

// A read sent first, then a stream of later reads, each sent while the one before it runs (a screen that keeps
// asking while a long list waits): the first read runs once four of them have gone ahead of it, not after the
// stream ends.
TEST(CommandDispatchLane, AWaitingReadIsPassedByAFewLaterReadsAtMost) {
  constexpr int kStream = 20;
  std::string ran;
  // One count for each of the 20 stream reads and one for the read that was sent first.
  std::latch running(1), release(1), done(kStream + 1);
  {
    commands::CommandLane lane;
    lane.post([&] {
      running.count_down();
      release.wait();
    });
    running.wait();
    // Posted while the lane is held, and before any of the stream, so every later read that runs
    // first has passed it.
    lane.post(
        [&] {
          ran += 'a';
          done.count_down();
        },
        true);
    // Each stream task posts the next one from inside the lane, so a newer read is already waiting
    // whenever the lane makes its choice. The function refers to itself by reference and has to
    // outlive all of its tasks, which waiting on `done` ensures.
    std::function<void(int)> stream = [&](int left) {
      lane.post(
          [&, left] {
            ran += 's';
            if (left > 1) stream(left - 1);
            done.count_down();
          },
          true);
    };
    stream(kStream);
    release.count_down();
    done.wait();
  }
  // The position of 'a' is the number of stream reads that ran before it, so the text has to begin
  // with "ssssa".
  EXPECT_EQ(ran.find('a'), static_cast<std::size_t>(commands::CommandLane::kMaxPassed)) << ran;
  // All 21 tasks ran, so none was lost when the order changed.
  EXPECT_EQ(ran.size(), static_cast<std::size_t>(kStream + 1));
}

TEST(CommandDispatchLane, DrainingWaitsForEveryTaskPostedSoFar) {
  commands::CommandLane lane;
  std::latch release(1);
  std::atomic<int> ran{0};
  // Holds the lane, so the three tasks behind it can still be waiting when `drain` is called.
  lane.post([&] { release.wait(); });
  // A mix of two reads and one write, since draining has to wait for both kinds.
  for (int i = 0; i < 3; ++i) lane.post([&] { ++ran; }, i % 2 == 0);
  // The release comes from a second thread because `drain` blocks this one; releasing after it on
  // the same thread would never happen. Either of the two may come first.
  std::thread releaser([&] { release.count_down(); });
  lane.drain();
  EXPECT_EQ(ran.load(), 3);
  releaser.join();
  // Draining a lane with nothing left to run has to return and not wait for a task that never
  // comes.
  lane.drain();
}

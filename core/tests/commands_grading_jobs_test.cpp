// The grading and adaptive block commands as the page calls them: how their requests are read, the order
// their refusals come in, the exact job each writes for the worker, the events it sends, and what the record
// keeper is handed. The worker is a small shell script that records each request line, says it is working,
// waits while a "hold" file exists, and answers the JSON the test left for the job's kind.
#include "command_harness.hpp"
#include "commands/adaptive_jobs.hpp"
#include "commands/grading_jobs.hpp"
#include "db_grading_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <fstream>

using namespace nolvex;
using json::Value;
namespace fs = std::filesystem;

namespace {

constexpr const char* kGradingModelServer = "http://127.0.0.1:11434/v1";

Value parse(std::string_view text) { return json::parse_json(text).value(); }

struct JobHarness : nolvex::testing::WorkerCommandHarness {
  JobHarness() {
    const fs::path script = dir / "worker.sh";
    std::ofstream(script)
        << "while IFS= read -r line; do\n"
           "  printf '%s\\n' \"$line\" >> \"$0.requests\"\n"
           "  id=$(printf '%s' \"$line\" | sed -n 's/^{\"jobId\":\"\\([^\"]*\\)\".*/\\1/p')\n"
           "  kind=$(printf '%s' \"$line\" | sed -n 's/^{\"jobId\":\"[^\"]*\",\"kind\":\"\\([^\"]*\\)\".*/\\1/p')\n"
           "  printf '{\"jobId\":\"%s\",\"type\":\"progress\",\"message\":\"working\"}\\n' \"$id\"\n"
           "  while [ -f \"$0.hold\" ]; do sleep 0.01; done\n"
           "  printf '{\"jobId\":\"%s\",\"type\":\"result\",\"payload\":%s}\\n' \"$id\" \"$(cat \"$0.$kind\")\"\n"
           "done\n";
    run_workers(worker::WorkerCommand{"/bin/sh", {script.string()}, {}});
  }

  Value ok(const std::string& name, const Value& args) {
    const std::string r = call(name, args);
    EXPECT_TRUE(r.starts_with("ok ")) << name << ": " << r;
    return r.starts_with("ok ") ? parse(r.substr(3)) : Value();
  }

  // What the worker answers for a kind, as JSON text.
  void answers(const std::string& kind, const Value& payload) {
    std::ofstream(dir / ("worker.sh." + kind)) << json::write(payload);
  }
  void hold(bool on) {
    if (on)
      std::ofstream(dir / "worker.sh.hold") << "";
    else
      fs::remove(dir / "worker.sh.hold");
  }
  // Whether the job has reached the worker, which the harness holds there.
  bool working(const std::string& job_id) {
    return sink->recorder.wait_for([&](const auto& all) {
      for (const auto& e : all)
        if (e.message.jobId == job_id && e.message.message == "working") return true;
      return false;
    });
  }
  // Whether a second request came to wait for the first, as `waiting` counts them, within a generous deadline.
  static bool came_to_wait(commands::WaitingRequests& waiting) { return waiting.came(std::chrono::minutes(1)); }
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream in(dir / "worker.sh.requests");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // An attempt of the open exam submitted with the given answers: "grading_pending".
  std::string submitted(const Value& answers, const Value& content = db::testing::parsed(db::testing::kOpenExam)) {
    const Value started = ok("start_attempt", Value{{"payload", {{"account_id", "acc"}, {"template_id", "t"}, {"topic", "x"},
                                                                 {"language", "en"}, {"content_json", content},
                                                                 {"duration_seconds", 0}}}});
    const std::string id = started.at("attempt_id");
    ok("submit_attempt", Value{{"attemptId", id}, {"accountId", "acc"}, {"answersJson", answers},
                               {"questionFlagsJson", Value::object()},
                               {"gradingJson", {{"objective", {{"earnedPoints", 1}, {"possiblePoints", 1}}}}},
                               {"score", 1}, {"totalPoints", 7}});
    return id;
  }
  Value attempt(const std::string& id) { return ok("get_attempt", Value{{"attemptId", id}, {"accountId", "acc"}}); }
};

Value request(Value keys) { return Value{{"request", std::move(keys)}}; }
Value grade_request(const std::string& job, const std::string& attempt) {
  return request({{"jobId", job}, {"attemptId", attempt}, {"accountId", "acc"}, {"uiLanguage", "he"}});
}

const Value kBothAnswered{{"q1", 0}, {"o1", "Because it is."}, {"o2", "So."}};

TEST(GradingCommands, RequestsReadAsThePageSendsThem) {
  JobHarness h;
  const std::string id = h.submitted(kBothAnswered);
  struct Case {
    const char* command;
    Value args;
    std::string outcome;  // the answer's start, or the whole refusal
  };
  const Case cases[] = {
      {"grade_attempt", Value::object(),
       "error invalid args `request` for command `grade_attempt`: command grade_attempt missing required key request"},
      {"recheck_attempt", request({{"jobId", "r"}, {"attemptId", id}, {"accountId", "acc"}, {"questionId", "o1"}, {"uiLanguage", "en"}}),
       "error invalid args `request` for command `recheck_attempt`: missing field `learnerNote`"},
      {"prepare_remote_grade_attempt", request({"j", id, "acc"}),
       "error invalid args `request` for command `prepare_remote_grade_attempt`: invalid length 3, expected struct "
       "GradeAttemptRequest with 4 elements"},
      {"prepare_remote_recheck_attempt", request({{"jobId", 5}}),
       "error invalid args `request` for command `prepare_remote_recheck_attempt`: invalid type: integer `5`, expected a string"},
      {"generate_adaptive_block", request({{"attemptId", id}, {"accountId", "acc"}}),
       "error invalid args `request` for command `generate_adaptive_block`: missing field `jobId`"},
      {"complete_remote_adaptive_block", request({{"attemptId", id}, {"accountId", "acc"}}),
       "error invalid args `request` for command `complete_remote_adaptive_block`: missing field `blockDraft`"},
      // The array form, and a job id no job uses: read and ignored.
      {"prepare_remote_grade_attempt", request({"no-such-job", id, "acc", "en"}), R"(ok {"contentLanguage":"he")"},
      {"prepare_remote_grade_attempt", request({{"jobId", ""}, {"attemptId", id}, {"accountId", "acc"}, {"uiLanguage", "x"}, {"extra", 1}}),
       R"(ok {"contentLanguage":"he")"},
      // A result is passed on unread, null too: the record keeper refuses it and nothing is stored.
      {"complete_remote_grade_attempt", request({{"attemptId", id}, {"accountId", "acc"}, {"result", nullptr}}),
       "error invalid_grading_result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + json::write(c.args));
    const std::string got = h.call(c.command, c.args);
    EXPECT_TRUE(got.starts_with(c.outcome)) << got;
  }
  EXPECT_EQ(h.attempt(id).at("status"), "grading_pending");
  EXPECT_FALSE(h.worker_started());
  EXPECT_TRUE(h.sink->events().empty());
}

TEST(GradingCommands, EveryOpenAnswerLeftBlankIsGradedWithoutAModel) {
  JobHarness h;  // no provider at all
  const std::string id = h.submitted(Value{{"q1", 0}, {"o1", "   "}, {"o2", 3}});
  EXPECT_EQ(h.ok("prepare_remote_grade_attempt", grade_request("g", id)),
            parse(R"({"contentLanguage":"he","questions":[],"uiLanguage":"he"})"));
  const Value graded = h.ok("grade_attempt", grade_request("grade-0", id));
  EXPECT_EQ(graded.at("status"), "graded");
  EXPECT_EQ(graded.at("grading_json").at("openEnded"),
            parse(R"([{"original":{"noAnswer":true,"questionId":"o1","score":0},"questionId":"o1"},
                      {"original":{"noAnswer":true,"questionId":"o2","score":0},"questionId":"o2"}])"));
  EXPECT_EQ(graded.at("score"), 1.0);
  EXPECT_EQ(graded.at("total_points"), 7.0);
  EXPECT_TRUE(h.sink->events().empty());
  EXPECT_FALSE(h.worker_started());
}

TEST(GradingCommands, RefusalsComeInTheOrderOfTheSteps) {
  JobHarness h;  // the hosted source is active: no local provider
  const std::string pending = h.submitted(kBothAnswered);
  const std::string graded = h.submitted(Value{{"q1", 0}});
  h.ok("grade_attempt", grade_request("g0", graded));
  struct Case {
    const char* command;
    Value args;
    const char* refusal;
  };
  const Value recheck{{"jobId", "r"}, {"attemptId", pending}, {"accountId", "acc"}, {"questionId", "o1"},
                      {"learnerNote", ""}, {"uiLanguage", "en"}};
  const Case cases[] = {
      // The records' own refusals before the missing provider.
      {"grade_attempt", grade_request("g1", graded), "attempt_not_grading_pending"},
      {"recheck_attempt", request(recheck), "attempt_not_graded"},
      {"generate_narrative", grade_request("n1", pending), "attempt_not_graded"},
      {"grade_attempt", grade_request("g2", pending), "provider_not_configured"},
      {"grade_attempt", request({{"jobId", "g3"}, {"attemptId", pending}, {"accountId", " "}, {"uiLanguage", "en"}}),
       "account_id_required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::write(c.args));
    EXPECT_EQ(h.call(c.command, c.args), std::string("error ") + c.refusal);
  }
  EXPECT_TRUE(h.sink->events().empty());
  EXPECT_FALSE(h.worker_started());
  EXPECT_EQ(h.attempt(pending).at("status"), "grading_pending");

  // A stored model server that is only white space is no provider either.
  const Value blank{{"active", "ollama"}, {"providers", {{"ollama", {{"base_url", kGradingModelServer}, {"model", " "}}}}}};
  h.ok("set_provider_settings", Value{{"accountId", "acc"}, {"settings", blank}});
  EXPECT_EQ(h.call("grade_attempt", grade_request("g4", pending)), "error provider_not_configured");
}

TEST(GradingCommands, TheJobsTheWorkerGetsAndWhatIsStored) {
  JobHarness h;
  h.use_local_provider("acc");
  const std::string id = h.submitted(kBothAnswered);
  Value delivered = Value{{"openEnded", {db::testing::o2_evaluation(), db::testing::o1_evaluation()}}};
  delivered["openEnded"][0]["deliveryId"] = "d-1";  // a delivery key never reaches the record
  h.answers("grade_attempt", delivered);

  const Value graded = h.ok("grade_attempt", grade_request("grade-1", id));
  EXPECT_EQ(graded.at("status"), "graded");
  EXPECT_EQ(graded.at("score"), 1 + 3 + 1.0);
  EXPECT_EQ(json::write(graded).find("deliveryId"), std::string::npos);
  const std::vector<std::string> grading_trace{"ai-grading-job:progress:preparing_worker", "ai-grading-job:progress:working",
                                               "ai-grading-job:result:"};
  EXPECT_EQ(h.trace("grade-1"), grading_trace);
  const std::string provider = R"("provider":{"apiKey":"","baseUrl":"http://127.0.0.1:11434/v1","model":"llama3"})";
  ASSERT_EQ(h.requests().size(), 1u);
  EXPECT_EQ(h.requests()[0],
            R"({"jobId":"grade-1","kind":"grade_attempt","payload":{"input":{"contentLanguage":"he","questions":[)"
            R"({"id":"o1","learnerAnswer":"Because it is.","modelAnswer":"Because.","points":4.0,"prompt":"Why?",)"
            R"("rubric":[{"criterion":"A","points":1.5},{"criterion":"B","points":1.5},{"criterion":"C","points":1.0}]},)"
            R"({"id":"o2","learnerAnswer":"So.","modelAnswer":"Like so.","points":2.0,"prompt":"How?",)"
            R"("rubric":[{"criterion":"X","points":1.0},{"criterion":"Y","points":1.0}]}],"uiLanguage":"he"},)" +
                provider + "}}");

  // The re-check and the narrative: no event of the core's own before the worker's.
  Value recheck = db::testing::o2_evaluation();
  recheck["criteria"][1]["points"] = 1;
  recheck["score"] = 2;
  h.answers("recheck_attempt", recheck);
  const Value rechecked = h.ok("recheck_attempt", request({{"jobId", "recheck-1"}, {"attemptId", id}, {"accountId", "acc"},
                                                           {"questionId", "o2"}, {"learnerNote", ""}, {"uiLanguage", "en"}}));
  EXPECT_EQ(rechecked.at("score"), 1 + 3 + 2.0);
  EXPECT_EQ(h.trace("recheck-1"), (std::vector<std::string>{"ai-grading-job:progress:working", "ai-grading-job:result:"}));
  EXPECT_NE(h.requests()[1].find(R"("learnerNote":"",)"), std::string::npos);

  h.answers("generate_narrative", parse(R"({"strengths":"S","weaknesses":"W","mistakePatterns":"M",
                                            "recommendedReview":"R","resultHash":"h","note":1})"));
  const Value narrated = h.ok("generate_narrative", grade_request("narrative-1", id));
  EXPECT_EQ(narrated.at("grading_json").at("narrative"),
            parse(R"({"strengths":"S","weaknesses":"W","mistakePatterns":"M","recommendedReview":"R","note":1})"));
  EXPECT_EQ(h.trace("narrative-1"), (std::vector<std::string>{"ai-grading-job:progress:working", "ai-grading-job:result:"}));
  EXPECT_EQ(h.requests()[2],
            R"({"jobId":"narrative-1","kind":"generate_narrative","payload":{"input":{"openEnded":[)" +
                json::write(graded.at("grading_json").at("openEnded")[0].at("original")) + "," +
                json::write(recheck) + R"(],"uiLanguage":"he"},)" + provider + "}}");

  // Results the record keeper refuses leave the attempt as it was.
  const Value before = h.attempt(id);
  const std::pair<const char*, Value> refused[] = {
      {"narrative job returned no result", nullptr},
      {"invalid_narrative_result", parse(R"({"strengths":" ","weaknesses":"W","mistakePatterns":"M","recommendedReview":"R"})")},
  };
  for (const auto& [text, answer] : refused) {
    h.answers("generate_narrative", answer);
    EXPECT_EQ(h.call("generate_narrative", grade_request("narrative-2", id)), std::string("error ") + text);
  }
  EXPECT_EQ(h.attempt(id), before);
}

// A page loaded anew while its attempt was graded asks again: that request waits for the grading under way and
// is then refused as graded, without a second job for the model.
TEST(GradingCommands, ASecondGradingOfTheAttemptWaitsAndAsksTheModelNothing) {
  JobHarness h;
  h.use_local_provider("acc");
  const std::string id = h.submitted(kBothAnswered);
  h.answers("grade_attempt", Value{{"openEnded", {db::testing::o2_evaluation(), db::testing::o1_evaluation()}}});
  h.hold(true);
  auto first = h.start("grade_attempt", grade_request("grade-a", id));
  ASSERT_TRUE(h.working("grade-a"));
  auto again = h.start("grade_attempt", grade_request("grade-b", id));
  ASSERT_TRUE(JobHarness::came_to_wait(commands::requests_waiting_for_attempt_jobs()))
      << "the second request never waited for the first";
  h.hold(false);
  const std::string graded = JobHarness::outcome(*first);
  ASSERT_TRUE(graded.starts_with("ok ")) << graded;
  EXPECT_EQ(JobHarness::outcome(*again), "error attempt_not_grading_pending");
  EXPECT_EQ(h.requests().size(), 1u);  // one job for the model
  EXPECT_TRUE(h.trace("grade-b").empty());
  EXPECT_EQ(h.attempt(id).at("status"), "graded");
}

TEST(GradingCommands, AGradingWithoutAResultStoresNothing) {
  JobHarness h;
  h.use_local_provider("acc");
  const std::string id = h.submitted(kBothAnswered);
  const std::pair<Value, const char*> answers[] = {
      {nullptr, "grading job returned no result"},
      {Value{{"openEnded", {db::testing::o1_evaluation()}}}, "invalid_grading_result"},
  };
  for (const auto& [answer, text] : answers) {
    h.answers("grade_attempt", answer);
    EXPECT_EQ(h.call("grade_attempt", grade_request("g", id)), std::string("error ") + text);
  }
  EXPECT_EQ(h.attempt(id).at("status"), "grading_pending");
  EXPECT_EQ(h.attempt(id).at("grading_json"), parse(R"({"objective":{"earnedPoints":1,"possiblePoints":1}})"));
}

// ---- Adaptive blocks ----

// Block 0 (two choice questions of section 0) is in the exam; block 1 (two of section 1) is to be written.
Value adaptive_exam() {
  return parse(R"({"id":"e1","templateId":"t","templateName":"T","timing":"5 minutes","durationMinutes":5,
    "questionCount":4,"totalPoints":4,"difficultyLabel":"Difficulty target 50/100","topic":"Colours",
    "structureSource":"T","contentSource":"Colours","contentLanguage":"en","fundedAiParentJobId":"parent-7",
    "fundedAiSettledBlockIndex":0,"vocabularyWords":["red","blue","green","black"],
    "adaptivePlan":{"mode":"section","blocks":[{"sectionIndex":0,"questionCount":2},{"sectionIndex":1,"questionCount":2}]},
    "sections":[{"title":"A","type":"multiple_choice","itemCount":2,"pointsPerQuestion":1,"focus":"Colours","pointsLabel":"1 pt"},
                {"title":"B","type":"multiple_choice","itemCount":2,"pointsPerQuestion":1,"focus":"Colours","pointsLabel":"1 pt"}],
    "questions":[{"id":"e1:q0","type":"multiple_choice","sectionIndex":0,"tag":"c","points":1,"prompt":"Sky?",
                  "choices":["Blue","Red","Green","Black"],"correctChoiceIndex":0},
                 {"id":"e1:q1","type":"multiple_choice","sectionIndex":0,"tag":"c","points":1,"prompt":"Grass?",
                  "choices":["Green","Red","Blue","Black"],"correctChoiceIndex":0}]})");
}

// What a model writes for block 1, as the worker answers it.
Value block_draft() {
  return parse(R"({"id":"e1:block1","templateId":"t","templateName":"T","timing":"5 minutes","durationMinutes":5,
    "questionCount":2,"totalPoints":2,"difficultyLabel":"Difficulty target 40/100","topic":"Colours",
    "structureSource":"T","contentSource":"Colours","contentLanguage":"en","model":"worker's","draftMode":"manual",
    "sections":[{"title":"B","type":"multiple_choice","itemCount":2,"pointsPerQuestion":1,"focus":"Colours","pointsLabel":"1 pt"}],
    "questions":[{"id":"x","type":"multiple_choice","sectionIndex":0,"tag":"c","points":1,"prompt":"Snow?",
                  "choices":["White","Red","Blue","Black"],"correctChoiceIndex":0},
                 {"id":"y","type":"multiple_choice","sectionIndex":0,"tag":"c","points":1,"prompt":"Coal?",
                  "choices":["Black","Red","Blue","White"],"correctChoiceIndex":0}]})");
}

class AdaptiveCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    h.use_local_provider("acc");
    const Value started = h.ok("start_attempt", Value{{"payload", {{"account_id", "acc"}, {"template_id", "t"}, {"topic", "x"},
                                                                   {"language", "en"}, {"content_json", adaptive_exam()},
                                                                   {"duration_seconds", 0},
                                                                   {"adaptive_state_json", {{"blockIndex", 0}, {"hiddenLevel", 50},
                                                                                            {"pausedForGeneration", false}}}}}});
    id = started.at("attempt_id");
    h.ok("submit_adaptive_block",
         Value{{"payload", {{"attemptId", id}, {"accountId", "acc"}, {"answersJson", Value::object()},
                            {"questionFlagsJson", Value::object()}, {"elapsedSeconds", 10}, {"hiddenLevel", 40},
                            {"nextBlockIndex", 1}, {"pausedForGeneration", true}}}});
    h.answers("generate_exam", block_draft());
  }
  Value block(const std::string& job_id) { return request({{"jobId", job_id}, {"attemptId", id}, {"accountId", "acc"}}); }
  Value content() { return h.attempt(id).at("exam").at("content_json"); }
  bool working(const std::string& job_id) { return h.working(job_id); }

  JobHarness h;
  std::string id;
};

TEST_F(AdaptiveCommands, ABlockWrittenThroughTheWorker) {
  const Value before = content();
  // A failed generation stores nothing and leaves the block free to be asked for again.
  h.answers("generate_exam", Value::array());
  EXPECT_EQ(h.call("generate_adaptive_block", block("adaptive-block-0")), "error generation job returned no draft");
  EXPECT_EQ(content(), before);
  h.answers("generate_exam", block_draft());

  const Value grown = h.ok("generate_adaptive_block", block("adaptive-block-1"));
  ASSERT_TRUE(grown.is_object());
  EXPECT_EQ(grown, content());
  Value expected = before;
  const Value draft = block_draft();
  for (const auto& q : draft.at("questions")) {
    Value merged = q;
    merged["id"] = "e1:q" + std::to_string(expected["questions"].size());
    merged["sectionIndex"] = 1;
    expected["questions"].push_back(merged);
  }
  EXPECT_EQ(grown, expected);  // the draft's own keys (its model, its mode) are not taken over
  EXPECT_EQ(h.trace("adaptive-block-1"),
            (std::vector<std::string>{"ai-generation-job:progress:preparing_worker", "ai-generation-job:progress:working",
                                      "ai-generation-job:result:"}));
  // The block's request: the level it moved to, its share of the words, none of the hosted service's keys.
  ASSERT_EQ(h.requests().size(), 2u);
  const Value sent = parse(h.requests()[1]);
  const Value& skeleton = sent.at("payload").at("skeleton");
  EXPECT_EQ(skeleton.at("difficultyLabel"), "Difficulty target 40/100");
  EXPECT_EQ(skeleton.at("vocabularyWords"), (Value{"green", "black"}));
  EXPECT_EQ(sent.at("payload").at("vocabularyWords"), (Value{"green", "black"}));
  EXPECT_EQ(sent.at("payload").at("materialText"), nullptr);
  for (const char* key : {"fundedAiParentJobId", "fundedAiSettledBlockIndex", "adaptiveBlockIndex"})
    EXPECT_FALSE(skeleton.contains(key)) << key;

  // Written once: the exam holds it now.
  EXPECT_EQ(h.call("generate_adaptive_block", block("adaptive-block-2")), "error adaptive_block_already_generated");
  EXPECT_EQ(h.requests().size(), 2u);
  EXPECT_TRUE(h.trace("adaptive-block-2").empty());
}

TEST_F(AdaptiveCommands, OneGenerationOfABlockAtATime) {
  h.hold(true);
  auto first = h.start("generate_adaptive_block", block("adaptive-block-a"));
  ASSERT_TRUE(working("adaptive-block-a"));
  const Value before = content();
  EXPECT_EQ(h.call("generate_adaptive_block", block("adaptive-block-b")), "error adaptive_block_in_progress");
  EXPECT_TRUE(h.trace("adaptive-block-b").empty());
  EXPECT_EQ(content(), before);

  // The hosted service delivers the same block meanwhile: the first store wins, the other changes nothing.
  const std::string delivered =
      h.call("complete_remote_adaptive_block", request({{"attemptId", id}, {"accountId", "acc"}, {"blockDraft", block_draft()}}));
  ASSERT_TRUE(delivered.starts_with("ok ")) << delivered;
  h.hold(false);
  EXPECT_EQ(JobHarness::outcome(*first), "error adaptive_block_stale");
  EXPECT_EQ(content(), parse(delivered.substr(3)));
  EXPECT_EQ(content().at("questions").size(), 4u);
}

// A page loaded anew while its block is written asks again under the same job: it waits for that writing
// and gets its outcome; the block is written once. It waits before it reads anything of the attempt, as the
// grading does: a request that read the attempt first and came to wait just after the writing ended would
// find the block unwritten and ask the model again.
TEST_F(AdaptiveCommands, TheSameJobAskingAgainWaitsForItsWriting) {
  h.hold(true);
  auto first = h.start("generate_adaptive_block", block("adaptive-block-a"));
  ASSERT_TRUE(working("adaptive-block-a"));
  std::atomic<int> attempt_reads{0};
  (**h.database->lock()).set_trace([&](std::string_view sql) {
    if (sql.find("FROM attempts") != std::string_view::npos) ++attempt_reads;
  });
  auto again = h.start("generate_adaptive_block", block("adaptive-block-a"));
  ASSERT_TRUE(JobHarness::came_to_wait(commands::requests_waiting_for_block_writings()))
      << "the second request never waited for the first";
  (**h.database->lock()).set_trace({});
  EXPECT_EQ(attempt_reads.load(), 0) << "the second request read the attempt before its turn";
  h.hold(false);
  const std::string outcome = JobHarness::outcome(*first);
  ASSERT_TRUE(outcome.starts_with("ok ")) << outcome;
  EXPECT_EQ(JobHarness::outcome(*again), outcome);
  EXPECT_EQ(content(), parse(outcome.substr(3)));
  EXPECT_EQ(h.requests().size(), 1u);  // one job for the worker
  EXPECT_EQ(h.trace("adaptive-block-a"),
            (std::vector<std::string>{"ai-generation-job:progress:preparing_worker", "ai-generation-job:progress:working",
                                      "ai-generation-job:result:"}));
  // Once it has ended the block is in the exam: the same job asking again writes nothing.
  EXPECT_EQ(h.call("generate_adaptive_block", block("adaptive-block-a")), "error adaptive_block_already_generated");
}

TEST_F(AdaptiveCommands, HostedDeliveriesAndTheBillingMark) {
  const Value skeleton = h.ok("prepare_adaptive_block", request({{"attemptId", id}, {"accountId", "acc"}}));
  EXPECT_EQ(skeleton.at("adaptiveBlockIndex"), 1);
  EXPECT_EQ(skeleton.at("fundedAiParentJobId"), "parent-7");  // the page takes these out itself
  const Value before = content();
  EXPECT_EQ(h.ok("prepare_adaptive_block", request({{"attemptId", id}, {"accountId", "acc"}})), skeleton);
  EXPECT_EQ(content(), before);

  auto deliver = [&](const Value& draft) {
    return h.call("complete_remote_adaptive_block", request({{"attemptId", id}, {"accountId", "acc"}, {"blockDraft", draft}}));
  };
  Value other_block = block_draft();
  other_block["id"] = "e1:block0";
  EXPECT_EQ(deliver(other_block), "error adaptive_block_stale");
  EXPECT_EQ(deliver(parse(R"({"questions":"none"})")), "error invalid_block_draft");
  EXPECT_EQ(content(), before);

  const std::string stored = deliver(block_draft());
  ASSERT_TRUE(stored.starts_with("ok ")) << stored;
  const Value grown = parse(stored.substr(3));
  EXPECT_EQ(grown.at("questions").size(), 4u);
  EXPECT_EQ(grown.at("fundedAiSettledBlockIndex"), 0);
  // Delivered again: nothing changes.
  EXPECT_EQ(deliver(block_draft()), stored);
  EXPECT_EQ(content(), grown);

  for (int i = 0; i < 2; ++i) {
    const Value confirmed = h.ok("confirm_remote_adaptive_block_billing", request({{"attemptId", id}, {"accountId", "acc"}}));
    EXPECT_EQ(confirmed.at("fundedAiSettledBlockIndex"), 1);
    EXPECT_EQ(content(), confirmed);
  }
  EXPECT_TRUE(h.sink->events().empty());
  EXPECT_FALSE(h.worker_started());

  // Another account's attempt is not there for any of them.
  for (const char* command : {"prepare_adaptive_block", "confirm_remote_adaptive_block_billing"})
    EXPECT_EQ(h.call(command, request({{"attemptId", id}, {"accountId", "other"}})), "error Query returned no rows");
}

}  // namespace

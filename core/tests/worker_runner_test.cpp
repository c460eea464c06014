/*
 * Runs jobs through run_job against a fake worker program and checks what the caller gets, what
 * the sink receives, which lines are logged and whether the worker process survives. The fake
 * worker puts its pid in its payloads, so comparing pids across jobs tells whether the same
 * process answered or a new one was started. One runtime state holds the worker slot and the set
 * of cancel marks, each behind its own lock, and jobs that share it take turns. Tests with two
 * jobs wait for an event or a log line before the next step, which fixes the order without timed
 * sleeps. The last two tests cover which sample paths a job may name, and that checking one
 * creates nothing on disk.
 */
#include "worker_test_support.hpp"

#include "worker/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace nolvex;
using namespace nolvex::worker;
using namespace nolvex::worker::testing;
using json::Value;

namespace {

namespace fs = std::filesystem;

// The message must have a payload holding a numeric pid; at() throws when the key is missing, so
// use this where the action is known to report one.
pid_t pid_of(const WorkerMessage& m) { return static_cast<pid_t>(m.payload->at("pid").get<long>()); }

// Needed for jobs that end in an error: run_job then returns no message, and the pid is found only
// in an event sent earlier. Answers -1 when the job reported none.
pid_t pid_in_events(const RecordingSink& sink, const std::string& job_id) {
  for (const auto& e : sink.events())
    if (e.message.jobId == job_id && e.message.payload && e.message.payload->contains("pid"))
      return pid_of(e.message);
  return -1;
}

// A job that proves the worker answers; its pid tells whether the worker was replaced.
pid_t echo_pid(FakeRuntime& rt, const std::string& id) {
  RecordingSink sink;
  auto r = run_job(*rt.state, sink, job(id, Value::object()));
  // This check is what reports a failed job. The -1 returned below would satisfy a caller's
  // EXPECT_NE against an earlier pid.
  EXPECT_TRUE(r) << (r ? std::string() : r.error().text);
  return r ? pid_of(*r) : -1;
}

// The fake worker writes these lines as they are, each followed by `ending`.
Value lines_payload(std::vector<std::string> lines, std::string ending = "\n", bool exit_after = false) {
  return Value{{"action", "lines"}, {"lines", Value(lines)}, {"ending", ending}, {"exitAfter", exit_after}};
}

// Bounded wait for a condition that no recorder reports.
bool eventually(const std::function<bool()>& pred) {
  // The condition is tried before the clock is looked at, so one that already holds returns at
  // once, and kHangGuard bounds only the failing case.
  const auto until = std::chrono::steady_clock::now() + kHangGuard;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

fs::path scratch_folder(const std::string& name) {
  // The pid keeps test processes that run side by side apart. A second call with the same name
  // gets the same folder back, contents included, so each test uses its own name and removes the
  // folder at its end.
  auto dir = fs::temp_directory_path() / ("nolvex-worker-test-" + std::to_string(::getpid()) + "-" + name);
  fs::create_directories(dir);
  return dir;
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  // Within single quotes a shell takes everything literally except the quote itself. Each one
  // therefore closes the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// `nolvex-dev invoke run_job` with TMPDIR set for it alone; what it printed, standard error included.
std::string dev_run_job(const fs::path& tmpdir, const fs::path& database, const std::string& request) {
  // The request is pasted in as JSON, not as a quoted text, so it must already be valid JSON.
  // Quoting happens after the wrapping object is complete, so the shell passes it on as a single
  // argument.
  const std::string cmd = "TMPDIR=" + shell_quote(tmpdir.string()) + " " +
                          shell_quote(std::string(NOLVEX_BINARY_DIR) + "/nolvex-dev") + " --db " +
                          shell_quote(database.string()) + " invoke run_job " +
                          shell_quote(R"({"request":)" + request + "}") + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  // The failure is returned as text, so the caller's comparison fails and shows it.
  if (!p) return "popen failed";
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Directory iteration has no fixed order; sorting makes the result comparable with a literal list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets an environment variable for one scope.
struct ScopedEnv {
  // The old value is copied before setenv, which may invalidate the pointer getenv gave. The name
  // is kept as a pointer only, so it must outlive the object, as a string literal does.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // An empty old_ means the variable was not set at all, which is restored by removing it; setting
  // it to an empty text would be a different state.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WorkerRunner, WritesTheExactRequestAndForwardsEveryMessageInOrder) {
  FakeRuntime rt;
  RecordingSink sink;
  // The keys are out of order and a text holds a line feed on purpose: the raw line must come back
  // sorted, with the line feed still escaped.
  auto payload = json::parse_json(R"({"zeta":"a\nb","action":"echo","alpha":{"y":1,"x":[true,null]}})");
  ASSERT_TRUE(payload);
  auto r = run_job(*rt.state, sink, job("gen-1", *payload, "grade_attempt"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->payload->at("raw"),
            "{\"jobId\":\"gen-1\",\"kind\":\"grade_attempt\",\"payload\":{\"action\":\"echo\",\"alpha\":"
            "{\"x\":[true,null],\"y\":1},\"zeta\":\"a\\nb\"}}\n");
  // The result itself went out on the generic event before run_job answered it.
  auto events = sink.events();
  // The echo action sends nothing but its result, so one event proves the result itself is
  // forwarded, not just progress.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "ai-generation-job");
  EXPECT_EQ(events[0].message, *r);

  RecordingSink progress_sink;
  auto p = run_job(*rt.state, progress_sink, job("gen-2", Value{{"action", "progress"}, {"count", 3}}));
  ASSERT_TRUE(p) << p.error();
  std::vector<std::string> seen;
  for (const auto& e : progress_sink.events()) seen.push_back(e.message.type + ":" + e.message.message.value_or(""));
  EXPECT_EQ(seen, (std::vector<std::string>{"progress:step 1", "progress:step 2", "progress:step 3", "result:"}));
  EXPECT_EQ(pid_of(*p), pid_of(*r)) << "the running worker serves the next job";

  // Each job logs two lines, dispatched and completed. The second ends in a measured duration, so
  // only its start is compared; rfind(prefix, 0) == 0 is a starts-with test.
  const auto lines = rt.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[worker:job] grade_attempt gen-1 dispatched");
  EXPECT_EQ(lines[1].rfind("[worker:job] grade_attempt gen-1 completed in ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "[worker:job] test_job gen-2 dispatched");
  EXPECT_EQ(lines[3].rfind("[worker:job] test_job gen-2 completed in ", 0), 0u) << lines[3];
}

TEST(WorkerRunner, EndsOfAJobByTheWorkersAnswer) {
  struct Case {
    const char* name;
    Value payload;
    std::optional<Error> error;  // nullopt: a result
    std::string final_json;            // the last event's message as written
  };
  // The null payload is read as absent, which is why the row using this line expects a final
  // message without a payload key.
  const std::string result_line = R"({"jobId":"J","type":"result","payload":null})";
  // An error without a message gets a default text for the caller, but an empty message is passed
  // on as empty. In the last row four lines arrive: RESULT is not the type result, the second is
  // not JSON, the third belongs to another job, and the fourth ends the job, its carriage return
  // ignored.
  const Case cases[] = {
      {"error with text", Value{{"action", "error"}, {"message", "model unreachable"}},
       Error(ErrorCode::worker_failed, "model unreachable"),
       R"({"jobId":"J","type":"error","message":"model unreachable"})"},
      {"error without text", Value{{"action", "error"}}, Error(ErrorCode::worker_failed, "worker job failed"),
       R"({"jobId":"J","type":"error"})"},
      {"error with empty text", Value{{"action", "error"}, {"message", ""}}, Error(ErrorCode::worker_failed, ""),
       R"({"jobId":"J","type":"error","message":""})"},
      {"result with null payload", lines_payload({result_line}), std::nullopt, R"({"jobId":"J","type":"result"})"},
      {"case differs, then CRLF result",
       lines_payload({R"({"jobId":"J","type":"RESULT"})", "not json", R"({"jobId":"other","type":"result"})",
                      R"({"jobId":"J","type":"result","message":"done"})"},
                     "\r\n"),
       std::nullopt, R"({"jobId":"J","type":"result","message":"done"})"},
  };
  // One runtime serves all rows under the same job id, so an error answer must not spoil the job
  // after it.
  FakeRuntime rt;
  for (const auto& c : cases) {
    RecordingSink sink;
    auto r = run_job(*rt.state, sink, job("J", c.payload));
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(json::to_text(*r), c.final_json) << c.name;
    }
    auto events = sink.events();
    ASSERT_FALSE(events.empty()) << c.name;
    // The message that ended the job must also be the last event, for errors as well as results: a
    // listener learns the outcome without seeing run_job's answer.
    EXPECT_EQ(json::to_text(events.back().message), c.final_json) << c.name;
    for (const auto& e : events) EXPECT_EQ(e.message.jobId, "J") << c.name;
  }
  // "RESULT" did not end the job: it was forwarded like progress.
}

TEST(WorkerRunner, PayloadOnlyVariantAnswersTheResultPayload) {
  FakeRuntime rt;
  RecordingSink sink;
  // The answer has two layers: the outer one tells whether the job succeeded, the inner one
  // whether its result had a payload. Both must be tested before the value is read.
  auto with = run_worker_job_with_idle_timeout(*rt.state, sink, job("g-1", Value{{"action", "progress"}}),
                                               kGradingJobEvent);
  ASSERT_TRUE(with && *with) << (with ? std::string() : with.error().text);
  EXPECT_TRUE((*with)->contains("pid"));
  EXPECT_EQ(sink.events().front().event, "ai-grading-job");
  // A result without a payload is a success with an empty value, not an error.
  auto without = run_worker_job_with_idle_timeout(
      *rt.state, sink, job("g-2", lines_payload({R"({"jobId":"g-2","type":"result"})"})),
      kGradingJobEvent);
  ASSERT_TRUE(without);
  EXPECT_FALSE(*without);
}

TEST(WorkerRunner, LateLinesOfAnEarlierJobAreNotSeenByTheNext) {
  FakeRuntime rt;
  RecordingSink first;
  // Job a ends at its result although its action goes on to write more lines, which are left for
  // the next job to skip.
  ASSERT_TRUE(run_job(*rt.state, first, job("a", Value{{"action", "late"}, {"count", 5}, {"delayMs", 0}})));
  RecordingSink second;
  // The worker first writes a result for a, then one for b. If the id were not compared, b would
  // end on the wrong line; the single event counted below is b's own result.
  auto r = run_job(*rt.state, second,
                   job("b", lines_payload({R"({"jobId":"a","type":"result"})", R"({"jobId":"b","type":"result"})"})));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->jobId, "b");
  for (const auto& e : second.events()) EXPECT_EQ(e.message.jobId, "b");
  EXPECT_EQ(second.events().size(), 1u);
}

TEST(WorkerRunner, AJobQueuedBehindAnotherWaitsAndSaysSo) {
  FakeRuntime rt;
  const auto dir = scratch_folder("queue");
  const auto release = dir / "release";
  RecordingSink sink_a, sink_b;
  auto a = std::async(std::launch::async, [&] {
    return run_job(*rt.state, sink_a, job("job-a", Value{{"action", "wait_file"}, {"path", release.string()}}));
  });
  // Without this wait job b could take the worker first, and the waiting line expected below would
  // not come.
  ASSERT_TRUE(sink_a.wait_for("job-a", "progress"));  // job a holds the worker now
  auto b = std::async(std::launch::async, [&] { return run_job(*rt.state, sink_b, job("job-b", Value::object())); });
  ASSERT_TRUE(rt.wait_for_line("[worker:queue] test_job job-b is waiting"));
  // Creating the file is what lets job a finish. It happens after b has logged that it waits, so
  // the order of the log lines is settled.
  std::ofstream(release).put('x');
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  EXPECT_EQ(pid_of(*ra), pid_of(*rb));

  const auto lines = rt.lines();
  // Gives the index of the first line with this prefix, or -1. Comparing indexes then proves the
  // order waiting, a completed, b acquired, b dispatched: the worker is handed over only after a
  // is done.
  const auto find = [&](const std::string& prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
    return -1L;
  };
  const long waiting = find("[worker:queue] test_job job-b is waiting");
  const long acquired = find("[worker:queue] test_job job-b acquired the worker after ");
  const long b_dispatched = find("[worker:job] test_job job-b dispatched");
  const long a_completed = find("[worker:job] test_job job-a completed in ");
  EXPECT_EQ(lines[waiting], "[worker:queue] test_job job-b is waiting \u2014 another job holds the worker");
  EXPECT_LT(waiting, a_completed);
  EXPECT_LT(a_completed, acquired);
  EXPECT_LT(acquired, b_dispatched);
  fs::remove_all(dir);
}

TEST(WorkerRunner, CancellingARunningJobKillsTheWorkerAndTheNextJobStartsAnother) {
  FakeRuntime rt;
  RecordingSink sink;
  auto running = std::async(std::launch::async,
                            [&] { return run_job(*rt.state, sink, job("long", Value{{"action", "silent"}})); });
  // The progress event shows that the worker is running this job. A cancel made earlier could be
  // found before dispatch and would test the other path, where the worker is left alone.
  ASSERT_TRUE(sink.wait_for("long", "progress"));
  // Taken from the events, since a cancelled job returns no message to read it from.
  const pid_t pid = pid_in_events(sink, "long");
  cancel_job(*rt.state, "long");
  auto r = running.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error(ErrorCode::cancelled, "cancelled"));
  // Checked right after run_job returned: the worker is killed and reaped before the caller gets
  // its answer, and the slot is already empty.
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(rt.worker_pid(), -1);
  EXPECT_NE(echo_pid(rt, "after"), pid);
  // The mark was used up by the cancelled job.
  EXPECT_TRUE(rt.state->cancelled.lock().value()->empty());
}

TEST(WorkerRunner, ACancelMarkMadeBeforeTheJobEndsItWithoutTouchingTheWorker) {
  FakeRuntime rt;
  // Starts a worker first, so that there is one to leave untouched; the same pid must answer at
  // the end.
  const pid_t pid = echo_pid(rt, "warm-up");
  cancel_job(*rt.state, "never-seen");  // a mark no job uses stays
  cancel_job(*rt.state, "early");
  // Marks form a set, so two cancels of one id leave one mark and the job uses it up. Were they
  // counted, early would still be listed beside never-seen at the end.
  cancel_job(*rt.state, "early");
  RecordingSink sink;
  auto r = run_job(*rt.state, sink, job("early", Value::object()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error(ErrorCode::cancelled, "cancelled"));
  // The mark is found before dispatch: no event, no dispatched line, and nothing sent that the
  // worker would have to be killed for.
  EXPECT_TRUE(sink.events().empty());
  for (const auto& line : rt.lines()) EXPECT_EQ(line.find("early dispatched"), std::string::npos) << line;
  EXPECT_EQ(echo_pid(rt, "next"), pid);
  EXPECT_EQ(*rt.state->cancelled.lock().value(), (std::set<std::string>{"never-seen"}));
}

TEST(WorkerRunner, CancellingAJobThatWaitsForTheWorker) {
  FakeRuntime rt;
  const auto dir = scratch_folder("cancel-waiting");
  const auto release = dir / "release";
  RecordingSink sink_a, sink_b;
  auto a = std::async(std::launch::async, [&] {
    return run_job(*rt.state, sink_a, job("holder", Value{{"action", "wait_file"}, {"path", release.string()}}));
  });
  // The holder must have the worker before the waiter is started, or the waiter might simply run.
  ASSERT_TRUE(sink_a.wait_for("holder", "progress"));
  auto b = std::async(std::launch::async, [&] { return run_job(*rt.state, sink_b, job("waiter", Value::object())); });
  ASSERT_TRUE(rt.wait_for_line("[worker:queue] test_job waiter is waiting"));
  cancel_job(*rt.state, "waiter");  // answers at once although the worker is busy
  std::ofstream(release).put('x');
  // The release file lets the holder finish normally; the waiter then finds its mark when its turn
  // comes and ends without being dispatched. Cancelling one job must not harm the other, so the
  // holder's result is checked as well.
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_FALSE(rb);
  EXPECT_EQ(rb.error(), Error(ErrorCode::cancelled, "cancelled"));
  EXPECT_TRUE(sink_b.events().empty());
  EXPECT_EQ(echo_pid(rt, "after"), pid_of(*ra)) << "the worker was not touched";
  fs::remove_all(dir);
}

TEST(WorkerRunner, IdleLimitEndsASilentJobAndKillsTheWorker) {
  WorkerRuntimeConfig config;
  // Both values are far below the defaults of 100 ms and 120 s to keep the test short. Polling at
  // 10 ms notices the 300 ms limit soon after it passes. Only the job's own messages count as
  // activity, otherwise the other_ids stream would keep the job alive for ever.
  config.poll_interval = std::chrono::milliseconds(10);
  config.idle_limit = std::chrono::milliseconds(300);
  FakeRuntime rt(config);
  // Silence, and a stream of other jobs' messages, both run into the limit.
  for (const char* action : {"silent", "other_ids"}) {
    // The worker is started first: on a busy machine a fresh one may not even say its pid within the limit.
    const pid_t pid = echo_pid(rt, std::string("warm-up ") + action);
    RecordingSink sink;
    auto r = run_job(*rt.state, sink, job(action, Value{{"action", action}}));
    ASSERT_FALSE(r) << action;
    EXPECT_EQ(r.error(), Error(ErrorCode::timed_out, "worker job timed out")) << action;
    EXPECT_TRUE(process_gone(pid)) << action << ": the worker " << pid << " was not killed and reaped";
    // The slot is empty after a timeout, so the warm-up of the next round, and the job after the
    // loop, start a fresh worker.
    EXPECT_EQ(rt.worker_pid(), -1) << action;
    for (const auto& e : sink.events()) EXPECT_EQ(e.message.jobId, action);
  }
  echo_pid(rt, "after");
}

TEST(WorkerRunner, AWorkerThatGoesAwayLeavesTheNextJobWorking) {
  struct Case {
    const char* name;
    Value payload;
    bool result;  // the job itself still ends with its result
  };
  // Exiting and writing bytes that are not UTF-8 look the same to the caller, because in both
  // cases the output can be read no further. In the last row the line has no line feed and is
  // ended by the worker's exit; it must still count as a message.
  const Case cases[] = {
      {"exits mid-job", Value{{"action", "exit"}, {"code", 3}}, false},
      {"output not UTF-8", Value{{"action", "invalid_utf8"}}, false},
      {"result then exit, last line without LF", lines_payload({R"({"jobId":"J","type":"result"})"}, "", true),
       true},
  };
  for (const auto& c : cases) {
    // Each row gets its own runtime, so a worker broken by one row cannot affect the next.
    FakeRuntime rt;
    RecordingSink sink;
    auto r = run_job(*rt.state, sink, job("J", c.payload));
    if (c.result) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      // The next job comes once the worker is gone (one arriving while it exits could still reach it).
      ASSERT_TRUE(eventually([&] { return (**rt.state->process.lock())->output_ended(); })) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), Error(ErrorCode::process_exited, "worker process exited unexpectedly")) << c.name;
      // The failed job returned no message, so the pid comes from an event the worker sent before
      // it broke off.
      const pid_t pid = pid_in_events(sink, "J");
      EXPECT_TRUE(process_gone(pid)) << c.name << ": the dead-ended worker was killed and reaped";
      EXPECT_NE(echo_pid(rt, "next"), pid) << c.name;
    }
    EXPECT_GT(echo_pid(rt, "again"), 0) << c.name;
  }
}

TEST(WorkerRunner, AWorkerWhoseOutputBrokeOffBetweenJobsIsReplaced) {
  FakeRuntime rt;
  RecordingSink sink;
  // The bad line arrives after the result, so the job succeeds and the reader dies afterwards.
  auto r = run_job(*rt.state, sink, job("J", Value{{"action", "invalid_utf8"}, {"afterResult", true}}));
  ASSERT_TRUE(r) << r.error();
  const pid_t first = pid_of(*r);
  // Once the reader has stopped at the bad line, the still-running worker is mute for good.
  ASSERT_TRUE(eventually([&] {
    // The guard belongs to a single try and is released before the next sleep, so the slot is not
    // kept locked during the wait.
    auto slot = rt.state->process.lock();
    return (**slot)->output_ended();
  }));
  // The process is still alive here, so a check for exit alone would keep it, and the next job
  // would wait for answers that cannot be read. The ended output is what must cause the
  // replacement.
  EXPECT_FALSE(process_gone(first));
  EXPECT_NE(echo_pid(rt, "next"), first);
  EXPECT_TRUE(process_gone(first));
}

TEST(WorkerRunner, AClosedStandardInputRestartsTheWorkerOnce) {
  FakeRuntime rt;
  RecordingSink sink;
  // After this job the worker still runs but has closed its input. Nothing shows that until the
  // next request is written and fails with a broken pipe; run_job then starts another worker and
  // sends the request again, so the caller sees an ordinary result.
  auto closed = run_job(*rt.state, sink, job("close", Value{{"action", "close_stdin"}}));
  ASSERT_TRUE(closed) << closed.error();
  const pid_t old_pid = pid_of(*closed);
  const pid_t new_pid = echo_pid(rt, "next");
  EXPECT_NE(new_pid, old_pid);
  EXPECT_TRUE(process_gone(old_pid));
  const auto lines = rt.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[worker:error] restarting after write failure: Broken pipe"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[worker:job] test_job next dispatched"), lines.end());
}

TEST(WorkerRunner, AMissingProgramFailsWithItsTextAndIsTriedAgain) {
  FakeRuntime rt({}, "/nonexistent/folder/nolvex-worker");
  // The second round proves that a failed start leaves nothing behind: it answers the same start
  // error, not a poisoned lock or a half-made process.
  for (int attempt = 0; attempt < 2; ++attempt) {
    RecordingSink sink;
    auto r = run_job(*rt.state, sink, job("j", Value::object()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error(ErrorCode::spawn_failed, "failed to start worker `/nonexistent/folder/nolvex-worker`: "
                                                        "No such file or directory"));
    EXPECT_TRUE(sink.events().empty());
  }
  EXPECT_EQ(rt.worker_pid(), -1);
}

TEST(WorkerRunner, PoisonedLocksAnswerTheirText) {
  const auto poison = [](auto& lock) {
    try {
      // The guard needs a name so that it lives until the throw. Being destroyed while the
      // exception unwinds is what poisons the lock.
      auto guard = lock.lock();
      throw std::runtime_error("task failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(lock.poisoned());
  };
  {
    FakeRuntime rt;
    // With the worker slot poisoned the job ends before any line is logged.
    poison(rt.state->process);
    RecordingSink sink;
    auto r = run_job(*rt.state, sink, job("j", Value::object()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error(ErrorCode::poisoned, "poisoned lock: another task failed inside"));
    EXPECT_TRUE(rt.lines().empty());
  }
  {
    FakeRuntime rt;
    // The marks are consulted before a worker is started, so this lock also stops the job, and
    // with the same text.
    poison(rt.state->cancelled);
    cancel_job(*rt.state, "j");  // lost without a word
    RecordingSink sink;
    auto r = run_job(*rt.state, sink, job("j", Value::object()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error(ErrorCode::poisoned, "poisoned lock: another task failed inside"));
    EXPECT_EQ(rt.worker_pid(), -1) << "nothing was started";
  }
}

TEST(WorkerRunner, ThrowingSinkDoesNotEndTheJob) {
  // Every emit throws, for progress and for the result alike. An exception let through while the
  // job holds the worker slot would poison it and block all later jobs, so a sink's failure has to
  // be contained around each call.
  struct Throwing : EventSink {
    void emit(std::string_view, const WorkerMessage&) override { throw std::runtime_error("window gone"); }
  } sink;
  FakeRuntime rt;
  auto r = run_job(*rt.state, sink, job("j", Value{{"action", "progress"}, {"count", 2}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(rt.state->process.poisoned());
}

TEST(WorkerRunner, StandardErrorOfAnyVolumeIsDrained) {
  FakeRuntime rt;
  RecordingSink sink;
  // Far more than a pipe holds, and not UTF-8: a reader that stopped would leave the worker stuck.
  auto r = run_job(*rt.state, sink, job("flood", Value{{"action", "stderr_flood"}, {"bytes", 4 << 20}}));
  ASSERT_TRUE(r) << r.error();
  // The first flood is 4 << 20 bytes, 4 MiB, and this one 1 MiB. Draining must go on across jobs,
  // and the unchanged pid below shows that the worker got through both without being replaced.
  RecordingSink again;
  ASSERT_TRUE(run_job(*rt.state, again, job("flood-2", Value{{"action", "stderr_flood"}, {"bytes", 1 << 20}})));
  EXPECT_EQ(echo_pid(rt, "after"), pid_of(*r));
}

// ---- sample paths ----

TEST(WorkerRunner, SamplePathsMustBeFilesInThePrivateFolder) {
  auto folder = private_temp_folder();
  ASSERT_TRUE(folder) << folder.error();
  struct stat st {};
  // lstat looks at the entry itself: a symbolic link in the folder's place would show its own
  // mode, not that of its target. Masking with 0777 leaves the permission bits, which must give
  // access to the owner alone.
  ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(*private_temp_folder(), *folder) << "made once";

  const auto inside = *folder / "sample-1.pdf";
  std::ofstream(inside) << "pdf";
  const auto outside_dir = scratch_folder("outside");
  const auto outside = outside_dir / "sample.pdf";
  std::ofstream(outside) << "pdf";
  // The sibling's path is the folder's path plus one letter, so a plain comparison of leading text
  // would accept it. Containment has to be judged by whole path components.
  const auto sibling = fs::path(folder->string() + "x");
  fs::create_directories(sibling);
  std::ofstream(sibling / "s.pdf") << "pdf";
  // The two links point in opposite directions: this one lies inside and leads out, the other lies
  // outside and leads in. The resolved target decides, so the first is refused and the second
  // passes.
  const auto link_out = *folder / "link-out.pdf";
  fs::create_symlink(outside, link_out);
  const auto link_in = outside_dir / "link-in.pdf";
  fs::create_symlink(inside, link_in);

  // The first error is for a path that resolves to somewhere not allowed, the second for one that
  // cannot be resolved at all, such as a missing file or an empty text.
  const Error in(ErrorCode::sample_path_outside, "sample path must be inside the OS temp directory");
  const Error unresolved(ErrorCode::sample_path_unresolved, "sample path must resolve inside the OS temp directory");
  struct Case {
    std::string kind;
    Value payload;
    std::optional<Error> expect;  // nullopt passes
  };
  // The check applies to infer_structure and extract_material, spelled exactly so; other kinds
  // pass even with an outside path. The folder itself is refused too, since a file within it is
  // required.
  const Case cases[] = {
      {"infer_structure", Value{{"samplePath", inside.string()}}, std::nullopt},
      {"extract_material", Value{{"samplePath", (*folder / "." / "sample-1.pdf").string()}}, std::nullopt},
      {"extract_material", Value{{"samplePath", link_in.string()}}, std::nullopt},
      {"infer_structure", Value{{"sampleText", "no path at all"}}, std::nullopt},
      {"infer_structure", Value("not an object"), std::nullopt},
      {"generate_exam", Value{{"samplePath", outside.string()}}, std::nullopt},
      {"Infer_structure", Value{{"samplePath", outside.string()}}, std::nullopt},
      // A value that is not a text names no file: nothing to check.
      {"infer_structure", Value{{"samplePath", 42}}, std::nullopt},
      {"infer_structure", Value{{"samplePath", nullptr}}, std::nullopt},
      {"extract_material", Value{{"samplePath", Value::array({outside.string()})}}, std::nullopt},
      {"extract_material", Value{{"samplePath", Value{{"path", outside.string()}}}}, std::nullopt},
      {"infer_structure", Value{{"samplePath", outside.string()}}, in},
      {"extract_material", Value{{"samplePath", (sibling / "s.pdf").string()}}, in},
      {"extract_material", Value{{"samplePath", link_out.string()}}, in},
      {"extract_material", Value{{"samplePath", (*folder / ".." / outside_dir.filename() / "sample.pdf").string()}},
       in},
      {"extract_material", Value{{"samplePath", folder->string()}}, in},
      {"extract_material", Value{{"samplePath", "/etc/passwd"}}, in},
      {"infer_structure", Value{{"samplePath", (*folder / "missing.pdf").string()}}, unresolved},
      {"infer_structure", Value{{"samplePath", ""}}, unresolved},
  };
  for (const auto& c : cases) {
    auto r = validate_sample_path(WorkerJobRequest{"j", c.kind, c.payload});
    const std::string label = c.kind + " " + c.payload.dump();
    if (!c.expect) {
      EXPECT_TRUE(r) << label << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error(), *c.expect) << label;
    }
  }

  // Refused before the worker is used: no lock, no line, no event, no process.
  FakeRuntime rt;
  RecordingSink sink;
  auto refused = run_job(*rt.state, sink,
                         job("x", Value{{"samplePath", outside.string()}}, "extract_material"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), in);
  EXPECT_TRUE(rt.lines().empty());
  EXPECT_TRUE(sink.events().empty());
  EXPECT_EQ(rt.worker_pid(), -1);
  auto accepted = run_job(*rt.state, sink, job("y", Value{{"samplePath", inside.string()}}, "extract_material"));
  EXPECT_TRUE(accepted) << accepted.error();
  // A samplePath that is not a text passes the check and must reach the worker unchanged, so the
  // raw request is searched for the number.
  auto numeric = run_job(*rt.state, sink, job("z", Value{{"samplePath", 42}}, "infer_structure"));
  ASSERT_TRUE(numeric) << numeric.error();
  EXPECT_NE(numeric->payload->at("raw").get<std::string>().find(R"("samplePath":42)"), std::string::npos)
      << "sent as it stands";

  // Only the files made here are removed. The private folder stays, since it is made once per
  // process and later calls answer the same path. Removing a link leaves its target alone.
  fs::remove(link_out);
  fs::remove(inside);
  fs::remove_all(sibling);
  fs::remove_all(outside_dir);
}

// Only writing a sample file makes the private folder; checking a path, refused or not, leaves the
// temporary folder as it was.
TEST(WorkerRunner, CheckingASamplePathMakesNoFolder) {
  const auto root = scratch_folder("fresh-tmp");
  // A folder of its own below the root, so that the database, kept beside it, does not show up
  // when its contents are listed.
  const auto tmp = root / "tmp";
  fs::create_directories(tmp);
  const auto sample = tmp / "sample.pdf";
  std::ofstream(sample) << "pdf";

  const Error in(ErrorCode::sample_path_outside, "sample path must be inside the OS temp directory");
  const Error unresolved(ErrorCode::sample_path_unresolved, "sample path must resolve inside the OS temp directory");
  struct Case {
    std::string kind;
    fs::path path;
    Error expect;
  };
  const Case cases[] = {
      // In the system's temporary folder, but no file of ours can be there before our folder is.
      {"extract_material", sample, in},
      {"infer_structure", sample, in},
      {"extract_material", tmp / "missing.pdf", unresolved},
      {"infer_structure", "/etc/passwd", in},
  };

  // A fresh program, as the developer tool runs each command.
  for (const auto& c : cases) {
    const std::string request = json::to_text(Value{
        {"jobId", "j"}, {"kind", c.kind}, {"payload", Value{{"samplePath", c.path.string()}}}});
    // The whole output is compared, standard error included, so an extra line or a different error
    // would fail the test.
    EXPECT_EQ(dev_run_job(tmp, root / "db" / "nolvex.sqlite3", request), "error: " + c.expect.text + "\n")
        << c.kind << " " << c.path;
  }
  EXPECT_EQ(names_in(tmp), std::vector<std::string>{"sample.pdf"});

  // And in this process, whatever folder it made before.
  {
    // The variable is set for this block alone and restored at its end, before the next block sets
    // another value and before the root is removed.
    ScopedEnv env("TMPDIR", tmp.string());
    for (const auto& c : cases) {
      auto r = validate_sample_path(WorkerJobRequest{"j", c.kind, Value{{"samplePath", c.path.string()}}});
      ASSERT_FALSE(r) << c.kind << " " << c.path;
      EXPECT_EQ(r.error(), c.expect) << c.kind << " " << c.path;
    }
    EXPECT_EQ(names_in(tmp), std::vector<std::string>{"sample.pdf"});
  }
  {
    // The folder named here was not created, so the temporary folder cannot be resolved. That
    // gives its own error even though the sample file exists.
    ScopedEnv env("TMPDIR", (root / "missing").string());
    auto r = validate_sample_path(WorkerJobRequest{"j", "infer_structure", Value{{"samplePath", sample.string()}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error(ErrorCode::temp_folder_unresolved, "OS temp directory could not be resolved"));
  }
  fs::remove_all(root);
}

}  // namespace

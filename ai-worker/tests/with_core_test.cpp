// nolvex-worker driven by the core: its job runner in this process, and the developer tool as a program.
#include "support.hpp"
#include "worker/event_sink.hpp"
#include "worker/generic_jobs.hpp"
#include "worker/state.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <mutex>

using namespace nolvex;
using namespace nolvex::worker_program::testing;
using json::Value;

namespace {

class RecordingSink : public worker::EventSink {
 public:
  void emit(std::string_view, const worker::WorkerMessage& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
  }
  std::vector<worker::WorkerMessage> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<worker::WorkerMessage> messages_;
};

// A model that takes 45 s before it writes a word, behind a core whose idle limit is 30 s: only the
// worker's progress lines keep the job alive. (The idle limit is shortened so the call can outlast it; the
// worker's own interval is the real one.)
TEST(WithCore, ProgressLinesKeepALongModelCallAlive) {
  ModelServer server(Value{{"rules", {{{"match", {{"path", "/v1/chat/completions"}}},
                                       {"reply", {{"delayMs", 45000}, {"content", "worth the wait"}}}}}}});
  worker::WorkerRuntimeConfig config;
  config.idle_limit = std::chrono::seconds(30);
  config.diagnostics = [](std::string_view) {};
  worker::WorkerState state(worker::WorkerCommand{CHAT_PROBE_WORKER_PATH, {}, {}}, std::move(config));
  RecordingSink sink;

  auto r = worker::run_job(state, sink,
                           worker::WorkerJobRequest{"long-1", "chat_probe",
                                                    Value{{"provider", provider(server.base_url(), "m")},
                                                          {"prompt", "write slowly"}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->type, "result");
  EXPECT_EQ(r->payload.value_or(nullptr), (Value{{"content", "worth the wait"}}));

  const auto messages = sink.messages();
  ASSERT_GE(messages.size(), 2u);
  // The waiting lines kept the job alive; a tick may also land after the answer begins, while it is written.
  std::size_t waiting = 0;
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i].type, "progress");
    if (messages[i].message.value_or("").starts_with("waiting for the model (")) ++waiting;
  }
  EXPECT_GE(waiting, 2u);
}

// The developer tool runs the real worker beside it, as the application does.
TEST(WithCore, DeveloperToolRunsAConnectionTestThroughTheRealWorker) {
  ModelServer server(Value{{"models", {"m", "other"}}});
  TempFolder dir;
  const std::string args = json::write(Value{
      {"request", {{"jobId", "t1"}, {"kind", "test_connection"}, {"payload", provider(server.base_url(), "m")}}}});
  Child dev({NOLVEX_DEV_PATH, "--db", dir.path + "/nolvex.sqlite3", "invoke", "run_job", args});
  auto line = dev.read_line();
  ASSERT_TRUE(line) << dev.error_text();
  const Value answer = json::parse_json(*line).value();
  EXPECT_EQ(answer, (Value{{"jobId", "t1"},
                           {"type", "result"},
                           {"payload", {{"ok", true}, {"message", "Connected."}, {"models", {"m", "other"}}}}}));
  auto status = dev.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << dev.error_text();
  // The result also went out as the job's event.
  EXPECT_NE(dev.error_text().find("ai-generation-job {\"jobId\":\"t1\",\"type\":\"result\""), std::string::npos)
      << dev.error_text();
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace

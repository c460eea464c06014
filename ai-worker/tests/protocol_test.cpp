// The line protocol of nolvex-worker, over the real program and real HTTP on loopback.
#include "support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace nolvex;
using namespace nolvex::worker_program::testing;
using json::Value;

namespace {

// What a line answered: "jobId type text", the text being the message, or ok/message of a connection test.
std::string summary(const worker::WorkerMessage& m) {
  std::string s = m.jobId + " " + m.type;
  if (m.message) s += " " + *m.message;
  if (m.payload && m.payload->contains("ok"))
    s += std::string(" ok=") + (m.payload->at("ok").get<bool>() ? "true" : "false") + " " +
         m.payload->at("message").get<std::string>();
  return s;
}

// Each line is followed by a ping (a kind the program does not know, answered at once), so whatever the line
// answered comes before the ping's answer, and the ping shows the program still reads.
TEST(WorkerProtocol, AnswersEveryKindOfLineAndKeepsRunning) {
  ModelServer server;
  const std::string url = server.base_url();
  Child worker({NOLVEX_WORKER_PATH});

  struct Case {
    std::string name;
    std::string line;
    std::vector<std::string> answers;  // summaries, in order
    std::string diagnostic;            // part of a standard-error line, when the line has no readable job id
  };
  const Value good = provider(url, "m");
  Value missing_model = good;
  missing_model.erase("model");
  const std::vector<Case> cases = {
      {"first job", request_line("a", "test_connection", good), {"a result ok=true Connected."}, ""},
      {"second job on the same process", request_line("b", "test_connection", good), {"b result ok=true Connected."}, ""},
      {"unknown kind", request_line("c", "grade_everything", Value::object()),
       {"c error unknown job kind `grade_everything`"}, ""},
      {"not JSON", "this is not JSON {", {}, "skipped an input line that is not JSON: "},
      {"only white space", " \t \xE2\x80\x83 ", {}, "skipped a blank input line"},
      {"not UTF-8", "{\"jobId\":\"d\",\"kind\":\"test_connection\",\"payload\":\"\xFF\"}", {},
       "skipped an input line that is not JSON"},
      {"payload without a field", request_line("e", "test_connection", missing_model),
       {"e error invalid payload for job kind `test_connection`: missing field `model`"}, ""},
      {"payload null", request_line("f", "test_connection", nullptr),
       {"f error invalid payload for job kind `test_connection`: invalid type: null, expected struct Provider"}, ""},
      {"payload key given twice",
       R"({"jobId":"g","kind":"test_connection","payload":{"baseUrl":")" + url + R"(","model":"m","model":"n"}})",
       {"g error invalid payload for job kind `test_connection`: duplicate field `model`"}, ""},
      {"request without kind", R"({"jobId":"h","payload":{}})", {"h error invalid request: missing field `kind`"}, ""},
      {"job id not a text", R"({"jobId":7,"kind":"test_connection","payload":{}})", {},
       "skipped a request without a readable job id: invalid type: integer `7`, expected a string"},
      {"a JSON value that is no request", "[1,2]", {}, "skipped a request without a readable job id"},
      {"line ending in CR LF", request_line("i", "test_connection", good) + "\r", {"i result ok=true Connected."}, ""},
  };

  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ping = "ping-" + std::to_string(n++);
    worker.write_line(c.line);
    worker.write_line(request_line(ping, "ping", Value::object()));
    std::vector<std::string> seen;
    for (;;) {
      auto m = worker.read_message();
      ASSERT_TRUE(m) << "the program stopped answering; standard error:\n" << worker.error_text();
      if (m->jobId == ping) {
        EXPECT_EQ(summary(*m), ping + " error unknown job kind `ping`");
        break;
      }
      seen.push_back(summary(*m));
    }
    EXPECT_EQ(seen, c.answers);
    if (!c.diagnostic.empty()) EXPECT_TRUE(worker.wait_for_error_text(c.diagnostic)) << worker.error_text();
  }
  EXPECT_TRUE(worker.running());
  EXPECT_EQ(server.requests().size(), 3u) << "one model list per connection test, nothing else";

  worker.close_input();
  auto status = worker.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// A closing input means the core has gone: the running call is dropped at once, the waiting job is not
// started, and each still gets its one final line.
TEST(WorkerProtocol, ClosingTheInputCancelsTheRunningAndTheWaitingJobs) {
  ModelServer server(Value{{"rules", Value::array({Value{{"match", Value{{"path", "/v1/models"}}},
                                                         {"reply", Value{{"delayMs", 60000}}}}})}});
  Child worker({NOLVEX_WORKER_PATH});
  worker.write_line(request_line("slow", "test_connection", provider(server.base_url(), "m")));
  // The call is under way once the server has it.
  const auto until = std::chrono::steady_clock::now() + kHangGuard;
  while (server.requests().empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << worker.error_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  worker.write_line(request_line("waiting", "test_connection", provider(server.base_url(), "m")));
  worker.close_input();

  auto first = worker.read_message();
  auto second = worker.read_message();
  ASSERT_TRUE(first && second) << worker.error_text();
  EXPECT_EQ(summary(*first), "slow error cancelled");
  EXPECT_EQ(summary(*second), "waiting error cancelled");
  EXPECT_FALSE(worker.read_line()) << "nothing after the final lines";
  auto status = worker.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  // The server saw the one call, and saw it dropped.
  const auto seen_until = std::chrono::steady_clock::now() + kHangGuard;
  Value requests;
  while ((requests = server.requests()).size() != 1 || !requests[0].at("aborted").get<bool>()) {
    ASSERT_LT(std::chrono::steady_clock::now(), seen_until) << json::write(requests);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

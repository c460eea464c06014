/*
 * Pins the text that passes between the application and its worker: the request line written out,
 * the answer lines read back, and the records a command arrives as. Rows pair an input with the
 * exact output or error text, so a change in key order, escaping or wording shows up as a failed
 * comparison. Messages are checked both ways, parsed into a value and then written again. The last
 * test covers how durations are spelled in log lines.
 */
#include "json/record.hpp"
#include "worker/protocol.hpp"
#include "worker/runner.hpp"

#include <gtest/gtest.h>

using namespace nolvex;
using namespace nolvex::worker;

namespace {

TEST(WorkerProtocol, RequestLineIsCompactSortedAndOneLine) {
  struct Case {
    const char* payload_json;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"b":1,"a":{"d":true,"c":[3,{"z":null,"y":"x"}]}})",
       R"({"jobId":"job-1","kind":"k","payload":{"a":{"c":[3,{"y":"x","z":null}],"d":true},"b":1}})"},
      {R"(null)", R"({"jobId":"job-1","kind":"k","payload":null})"},
      {R"(["two\nlines","tab\tquote\"back\\","\u0001\u001f","h\u00e9llo \u05e9\u05dc\u05d5\u05dd"])",
       "{\"jobId\":\"job-1\",\"kind\":\"k\",\"payload\":[\"two\\nlines\",\"tab\\tquote\\\"back\\\\\","
       "\"\\u0001\\u001f\",\"h\xc3\xa9llo \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\"]}"},
      {R"({"n":[1.0,-0.5,12345678901234567890,-3]})",
       R"({"jobId":"job-1","kind":"k","payload":{"n":[1.0,-0.5,12345678901234567890,-3]}})"},
  };
  for (const auto& c : cases) {
    auto payload = json::parse_json(c.payload_json);
    ASSERT_TRUE(payload) << c.payload_json;
    const std::string line = request_line(WorkerJobRequest{"job-1", "k", *payload});
    EXPECT_EQ(line, std::string(c.expected) + "\n") << c.payload_json;
    // The first line feed must be the last byte, because the line feed is what ends a request; one
    // inside a text has to stay escaped.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.payload_json;
  }
}

TEST(WorkerProtocol, WorkerLinesThatAreMessages) {
  struct Case {
    const char* line;
    WorkerMessage expected;
    const char* written;  // the message as events and run_job carry it
  };
  // A null message or payload reads as absent and is left out when written, while an empty message
  // or a payload of 0 is kept. Unknown keys are dropped, the type keeps its case, and an array is
  // read by position: job id, type, message, payload.
  const Case cases[] = {
      {R"({"jobId":"j","type":"progress","message":null,"payload":null,"extra":{"x":[1]}})",
       {"j", "progress", std::nullopt, std::nullopt},
       R"({"jobId":"j","type":"progress"})"},
      {R"(  {"payload":{"b":2,"a":1},"type":"result","jobId":"j"}  )",
       {"j", "result", std::nullopt, json::Value{{"a", 1}, {"b", 2}}},
       R"({"jobId":"j","type":"result","payload":{"a":1,"b":2}})"},
      {R"({"jobId":"j","type":"error","message":""})",
       {"j", "error", "", std::nullopt},
       R"({"jobId":"j","type":"error","message":""})"},
      {R"({"jobId":"j","type":"Result","message":"m","payload":0})",
       {"j", "Result", "m", json::Value(0)},
       R"({"jobId":"j","type":"Result","message":"m","payload":0})"},
      {R"(["j","progress","half",null])", {"j", "progress", "half", std::nullopt},
       R"({"jobId":"j","type":"progress","message":"half"})"},
  };
  for (const auto& c : cases) {
    auto m = parse_worker_line(c.line);
    ASSERT_TRUE(m) << c.line;
    EXPECT_EQ(*m, c.expected) << c.line;
    EXPECT_EQ(json::to_text(*m), c.written) << c.line;
  }
}

// A bad line yields no message at all rather than a partly filled one. The array form needs its
// four elements, so three are refused; a repeated key, text after the closing brace and a leading
// byte order mark are refused too.
TEST(WorkerProtocol, WorkerLinesThatAreDropped) {
  const char* lines[] = {
      "",
      "   ",
      R"({"jobId":"j"})",
      R"({"jobId":7,"type":"progress"})",
      R"({"jobId":"j","type":"progress","message":5})",
      R"({"jobId":"j","jobId":"k","type":"progress"})",
      R"({"jobId":"j","type":"progress"} x)",
      R"({"jobId":"j","type":"progress"}{})",
      R"({"jobId":null,"type":"progress"})",
      R"(["j","progress",null])",
      R"("just text")",
      R"({"jobId":"j","type":"progress")",
      "\xEF\xBB\xBF{\"jobId\":\"j\",\"type\":\"progress\"}",
  };
  for (const char* line : lines) EXPECT_FALSE(parse_worker_line(line)) << line;
}

TEST(WorkerProtocol, CommandRecordsReadByTheRecordRules) {
  auto request = json::read_text<WorkerJobRequest>(R"({"payload":null,"kind":"k","jobId":"j","other":1})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->jobId, "j");
  EXPECT_EQ(request->kind, "k");
  EXPECT_TRUE(request->payload.is_null());

  struct Case {
    const char* text;
    const char* error;
  };
  // payload must be present, though it may be null as in the request above; kind may not be null.
  // The array form must have exactly as many elements as the record has fields.
  const Case request_errors[] = {
      {R"({"jobId":"j","kind":"k"})", "missing field `payload`"},
      {R"({"jobId":"j","kind":"k","kind":"k","payload":1})", "duplicate field `kind`"},
      {R"({"jobId":"j","kind":null,"payload":1})", "invalid type: null, expected a string"},
      {R"(["j","k"])", "invalid length 2, expected struct WorkerJobRequest with 3 elements"},
  };
  for (const auto& c : request_errors) {
    auto r = json::read_text<WorkerJobRequest>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  const Case cancel_errors[] = {
      {R"({})", "missing field `jobId`"},
      {R"([])", "invalid length 0, expected struct CancelJobRequest with 1 element"},
      {R"({"jobId":3})", "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cancel_errors) {
    auto r = json::read_text<CancelJobRequest>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  auto cancel = json::read_text<CancelJobRequest>(R"(["job-9"])");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->jobId, "job-9");
}

TEST(WorkerProtocol, ProviderAndPreparingMessageShapes) {
  // The empty apiKey is written out here, whereas the message below omits its absent payload:
  // empty and absent are different things in these shapes.
  EXPECT_EQ(json::write(WorkerProvider{"http://127.0.0.1:11434", "llama"}.to_value()),
            R"({"apiKey":"","baseUrl":"http://127.0.0.1:11434","model":"llama"})");
  EXPECT_EQ(json::to_text(preparing_worker_message("gen-1")),
            R"({"jobId":"gen-1","type":"progress","message":"preparing_worker"})");
}

TEST(WorkerProtocol, DurationsInDiagnosticLines) {
  using std::chrono::nanoseconds;
  struct Case {
    std::int64_t ns;
    const char* text;
  };
  // The unit is the largest one that gives at least 1, and trailing zeros of the fraction go:
  // 1'234'567 ns is 1.234567ms, 2'500'000'000 ns is 2.5s. Seconds are the top unit, so 125 s does
  // not turn into minutes.
  const Case cases[] = {
      {2'500'000'000, "2.5s"},       {2'000'000'000, "2s"},         {1'000'000'001, "1.000000001s"},
      {850'000'000, "850ms"},        {1'234'567, "1.234567ms"},     {1'000'000, "1ms"},
      {1'500, "1.5\u00b5s"},         {999, "999ns"},                {0, "0ns"},
      {125'000'000'000, "125s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration(nanoseconds(c.ns)), c.text) << c.ns;
}

}  // namespace

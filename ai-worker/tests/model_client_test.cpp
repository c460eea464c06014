// The model-server client in this process, over real HTTP to the scripted server on loopback.
#include "support.hpp"
#include "text/text.hpp"
#include "worker_program/model_client.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace nolvex;
using namespace nolvex::worker_program;
using namespace nolvex::worker_program::testing;
using json::Value;

namespace {

// The default match of `rule`. It fits a chat request whatever its body holds, so a rule that
// should depend on the body needs a match of its own.
Value chat_route() { return Value{{"method", "POST"}, {"path", "/v1/chat/completions"}}; }

Value rules(const std::vector<Value>& list) { return Value{{"rules", list}}; }

// With `times` at 0 the field is left out, and the rule then answers as many requests as come. A
// limit of 1 makes room for the next rule in the list, which is how the repair cases give a bad
// answer first and a good one second.
Value rule(const Value& reply, Value match = chat_route(), int times = 0) {
  Value r{{"match", std::move(match)}, {"reply", reply}};
  if (times) r["times"] = times;
  return r;
}

ChatRequest ask(std::string text, bool stream = true) {
  // The two empty values are the temperature and the token limit, in that order.
  return ChatRequest{"m", {ChatMessage{"user", std::move(text)}}, std::nullopt, std::nullopt, stream};
}

// The test framework builds a new fixture for each test, so every test has its own server and
// request log. Within a test the server is shared, and each new case replaces its script.
class ModelClientCalls : public ::testing::Test {
 protected:
  ModelClient client() {
    auto c = ModelClient::open(server.base_url());
    // An EXPECT, because the ASSERT macros return without a value and cannot stand in a function
    // that returns a client. The error text is read only when the check fails.
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }
  ModelServer server;
};

TEST_F(ModelClientCalls, ChatAnswersStreamedAndWhole) {
  // Holds quotes and a line break, which JSON must escape, and characters of several UTF-8 bytes.
  // All of them must survive both ways of sending the answer.
  const std::string content = "Hello — ünïcode ✓, \"quoted\"\nand a second line";
  server.script(rules({rule(Value{{"content", content}})}));
  auto c = client();
  for (bool stream : {true, false}) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    // Sets every optional value, so that the checks below can see each of them arrive in the
    // request body.
    ChatRequest request{"m", {ChatMessage{"system", "be brief"}, ChatMessage{"user", "hi"}}, 0.2, 100, stream};
    auto text = c.chat(request);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, content);
  }
  const Value requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Both requests must be alike except for `stream`. Without a schema no `response_format` is
  // sent, and no authorization header goes out.
  for (const Value& r : requests) {
    const Value& body = r.at("body");
    EXPECT_EQ(body.at("model"), "m");
    EXPECT_EQ(body.at("messages"), parse(R"([{"role":"system","content":"be brief"},{"role":"user","content":"hi"}])"));
    EXPECT_EQ(body.at("temperature"), 0.2);
    EXPECT_EQ(body.at("max_tokens"), 100);
    EXPECT_FALSE(body.contains("response_format"));
    EXPECT_FALSE(r.at("headers").contains("authorization"));
  }
  // The requests are logged in the order of the loop above: streamed first, whole second.
  EXPECT_EQ(requests[0].at("body").at("stream"), true);
  EXPECT_EQ(requests[1].at("body").at("stream"), false);

  // A server that answers a stream request with one whole answer is read all the same.
  server.script(rules({rule(Value{{"json", parse(R"({"choices":[{"message":{"content":"whole"}}]})")}})}));
  // The request asks for a stream, but the script replies with a single JSON body.
  auto whole = c.chat(ask("hi", true));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, "whole");
}

TEST_F(ModelClientCalls, ChatFailuresSayWhatWentWrong) {
  // A port that nothing listens on, so connecting fails at once. The address is kept in a variable
  // because the expected message repeats it.
  const std::string dead_url = "http://127.0.0.1:" + std::to_string(unused_port()) + "/v1";
  struct Case {
    std::string name;
    Value script;
    bool stream;
    ErrorCode code;
    std::string text;
    std::string base_url = "";
    CallLimits limits = kChatLimits;
    std::string model = "m";
  };
  // With `cutAfter` at 99 the whole text arrives but the stream's end does not, and that still
  // counts as cut. In the limits, the second value bounds the whole call: a delay of 5000 ms
  // against 300 ms times out. The third bounds the silence between pieces, so the stalled cases
  // leave the second at 20 minutes to be sure which one ends the call. The messages give 300 ms as
  // it is, but a full second as "1 second".
  const std::vector<Case> cases = {
      {"stream cut after some chunks", rules({rule(Value{{"content", "a long answer cut short"}, {"cutAfter", 2}})}), true,
       ErrorCode::answer_cut, "The model server stopped before its answer was complete."},
      {"stream ends without its end", rules({rule(Value{{"content", "all of it"}, {"cutAfter", 99}})}), true,
       ErrorCode::answer_cut, "The model server stopped before its answer was complete."},
      {"HTTP error with a reason", rules({rule(Value{{"status", 404}, {"json", {{"error", "route not found"}}}})}), true,
       ErrorCode::http_status, "The model server answered with HTTP status 404: route not found"},
      {"HTTP error without one", rules({rule(Value{{"status", 503}, {"body", "busy"}})}), false, ErrorCode::http_status,
       "The model server answered with HTTP status 503."},
      {"body that is not JSON", rules({rule(Value{{"status", 200}, {"body", "<html></html>"}, {"contentType", "text/html"}})}),
       false, ErrorCode::bad_answer, "The model server's answer holds no chat message."},
      {"no choices", rules({rule(Value{{"json", {{"choices", Value::array()}}}})}), false, ErrorCode::bad_answer,
       "The model server's answer holds no chat message."},
      {"unreachable", Value::object(), true, ErrorCode::unreachable,
       "Could not reach the model server at " + dead_url +
           " (Couldn't connect to server). Check that the model server is running and that the address and port are "
           "right.", dead_url},
      {"slower than the call's limit", rules({rule(Value{{"delayMs", 5000}})}), false, ErrorCode::timed_out,
       "The model server did not answer within 300 ms.", "", CallLimits{std::chrono::seconds(5), std::chrono::milliseconds(300)}},
      {"silent after its headers", rules({rule(Value{{"stallAfter", 0}})}), true, ErrorCode::stalled,
       "The model server started its answer and then stopped sending: nothing came for 300 ms.", "",
       CallLimits{std::chrono::seconds(5), std::chrono::minutes(20), std::chrono::milliseconds(300)}},
      {"silent in the middle of its answer", rules({rule(Value{{"content", "a long answer"}, {"stallAfter", 1}})}), true,
       ErrorCode::stalled, "The model server started its answer and then stopped sending: nothing came for 1 second.", "",
       CallLimits{std::chrono::seconds(5), std::chrono::minutes(20), std::chrono::seconds(1)}},
      {"no model", Value::object(), true, ErrorCode::provider_not_configured, "provider_not_configured", "", kChatLimits,
       " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.script(c.script);
    // A case without an address of its own uses the scripted server.
    auto opened = ModelClient::open(c.base_url.empty() ? server.base_url() : c.base_url);
    // Opening succeeds in every case, even for the dead address, because no connection is made
    // yet. Each failure below therefore comes from `chat`, including the one for the blank model
    // name.
    ASSERT_TRUE(opened);
    ChatRequest request = ask("hi", c.stream);
    request.model = c.model;
    auto text = opened->chat(request, c.limits);
    // If the call succeeds against expectation, the text it returned is printed.
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().code, c.code);
    EXPECT_EQ(text.error().text, c.text);
  }
}

// The record the structured calls are read into. Its fields must agree with `kAnswerSchema`, which
// is what the model is shown.
struct Answer {
  std::string title;
  std::int64_t count = 0;
  static const json::Record<Answer>& json_record();
};
// Both fields are required, so {"title":"Exam"} is valid JSON but is refused as a record. The
// default of 0 for `count` does not stand in for a missing number.
NOLVEX_JSON_RECORD(Answer, json::required("title", &Answer::title), json::required("count", &Answer::count))

const JsonSchema kAnswerSchema{
    "answer", parse(R"({"type":"object","properties":{"title":{"type":"string"},"count":{"type":"integer"}},
                               "required":["title","count"],"additionalProperties":false})")};

// Every case must end in the same record, Exam and 3, however the server treats the schema. What
// differs is the number of requests it takes.
TEST_F(ModelClientCalls, StructuredAnswersWhateverTheServerDoesWithTheSchema) {
  // Matches only requests that carry `response_format`. A rule with this match can refuse the
  // schema and let the same question through without it.
  const Value with_format{{"method", "POST"}, {"path", "/v1/chat/completions"}, {"responseFormat", true}};
  const std::string good = R"({"title":"Exam","count":3})";
  struct Case {
    std::string name;
    Value script;
    // One when the first answer can be used, two when the client has to ask again.
    std::size_t requests;
    bool second_has_format;  // when there is a second request
  };
  // In the refusing case the first request carries the format and gets status 400; the second
  // lacks it, misses that rule and reaches the good answer. The two repair cases fail at different
  // stages: one answer lacks its closing brace and cannot be parsed, the other parses but has no
  // `count`. Both repairs keep the format, since the server never refused it.
  const std::vector<Case> cases = {
      {"honours response_format", rules({rule(Value{{"content", good}})}), 1, false},
      {"ignores it and writes prose around a fence",
       rules({rule(Value{{"content", "Sure! Here it is:\n```json\n" + good + "\n```\nAnything else?"}})}), 1, false},
      {"ignores it and writes prose with braces before the value",
       rules({rule(Value{{"content", "Use {curly} braces like this: " + good + " done."}})}), 1, false},
      {"refuses response_format: asked again without it",
       rules({rule(Value{{"status", 400}, {"json", {{"error", {{"message", "response_format not supported"}}}}}}, with_format),
              rule(Value{{"content", good}})}),
       2, false},
      {"unreadable first: one repair request",
       rules({rule(Value{{"content", "{\"title\": \"Exam\", \"count\": 3"}}, chat_route(), 1), rule(Value{{"content", good}})}), 2,
       true},
      {"shape refused first: one repair request",
       rules({rule(Value{{"content", R"({"title":"Exam"})"}}, chat_route(), 1), rule(Value{{"content", good}})}), 2, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    server.script(k.script);
    auto c = client();  // a client that saw response_format refused never sends it again
    ChatRequest request{"m", {ChatMessage{"system", "You write exams."}, ChatMessage{"user", "one exam"}},
                        std::nullopt, std::nullopt, true};
    auto answer = c.chat_record<Answer>(request, kAnswerSchema);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->title, "Exam");
    EXPECT_EQ(answer->count, 3);

    const Value requests = server.requests();
    ASSERT_EQ(requests.size(), k.requests) << requests;
    const Value& first = requests[0].at("body");
    // The first request offers the schema in every case, since a new client cannot know yet
    // whether the server takes it.
    EXPECT_EQ(first.at("response_format"),
              (Value{{"type", "json_schema"},
                     {"json_schema", {{"name", "answer"}, {"strict", true}, {"schema", kAnswerSchema.schema}}}}));
    // The schema also goes into the system message, for servers that drop response_format.
    const std::string system = first.at("messages")[0].at("content");
    EXPECT_EQ(first.at("messages")[0].at("role"), "system");
    // The caller's own system text stays in front, followed by a blank line and then the schema
    // instructions.
    EXPECT_TRUE(system.starts_with("You write exams.\n\n")) << system;
    EXPECT_NE(system.find(json::write(kAnswerSchema.schema)), std::string::npos) << system;
    if (k.requests == 2) {
      const Value& second = requests[1].at("body");
      // Tells the two kinds of second request apart: a repair still has the format, a retry after
      // a refusal does not.
      EXPECT_EQ(second.contains("response_format"), k.second_has_format);
      if (k.second_has_format) {
        // The repair request carries the answer and what was wrong with it.
        const Value& messages = second.at("messages");
        // The two original messages, then the model's bad answer as `assistant` and the complaint
        // as `user`. The model sees its own answer next to what was wrong with it.
        ASSERT_EQ(messages.size(), 4u);
        EXPECT_EQ(messages[2].at("role"), "assistant");
        EXPECT_EQ(messages[3].at("role"), "user");
        EXPECT_TRUE(messages[3].at("content").get<std::string>().starts_with("Your answer could not be used: "))
            << messages[3];
      }
    }
  }
}

TEST_F(ModelClientCalls, StructuredAnswerGivesUpAfterOneRepair) {
  // The rule has no limit, so the repair request gets the same useless sentence.
  server.script(rules({rule(Value{{"content", "I cannot answer in JSON, sorry."}})}));
  auto answer = client().chat_record<Answer>(ask("one exam"), kAnswerSchema);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ErrorCode::unreadable_json);
  // Only the beginning is compared, because the rest is the detail of what the JSON reader found.
  EXPECT_TRUE(answer.error().text.starts_with("The model's answer could not be used: the answer is not JSON ("))
      << answer.error();
  // The first request and one repair. A client that kept asking would never finish against a model
  // like this one.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ModelClientCalls, CancellationEndsARunningCallAtOnce) {
  // Waiting for the headers, and silent after them (the call's silence limit is minutes away).
  for (const Value& reply : {Value{{"delayMs", 60000}}, Value{{"stallAfter", 0}}}) {
    SCOPED_TRACE(json::write(reply));
    server.script(rules({rule(reply)}));
    // Declared before the client, as is `seen`, because the client holds a pointer to the one and
    // its callback a reference to the other. Both must outlive it.
    Cancellation cancellation;
    std::vector<CallStatus> seen;
    auto c = ModelClient::open(server.base_url(), &cancellation, [&](const CallStatus& s) { seen.push_back(s); });
    ASSERT_TRUE(c);
    // Cancels only once the server has logged the request, so the cancellation meets a call under
    // way and not one that has yet to start. The time limit ends the wait if no request ever
    // comes, and the cancellation is then sent all the same.
    std::thread canceller([&] {
      const auto until = std::chrono::steady_clock::now() + kHangGuard;
      while (server.requests().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      cancellation.cancel();
    });
    auto text = c->chat(ask("hi"));
    // Joined before the next check, because a failed ASSERT leaves the function, and destroying a
    // thread that is not joined ends the whole program.
    canceller.join();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), Error(ErrorCode::cancelled));
    EXPECT_FALSE(seen.empty()) << "the call reported while it waited";

    // A cancelled program starts no call at all.
    server.script(Value::object());
    // The cancellation stays set, so this call fails with the same error. The new script has
    // emptied the log, and it must still be empty afterwards.
    EXPECT_EQ(c->list_models().error(), Error(ErrorCode::cancelled));
    EXPECT_EQ(server.requests(), Value::array());
  }
}

// The addresses the page and the core hold to: the worker takes exactly the loopback ones.
TEST(ModelClientAddress, TheSharedLoopbackTableHolds) {
  std::ifstream in(std::string(NOLVEX_SOURCE_DIR) + "/testdata/loopback/urls.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const Value table = parse(text.str());
  // An empty table would let the loop below pass without checking a single address.
  ASSERT_TRUE(table.is_array() && !table.empty());
  for (const Value& c : table) {
    const std::string url = c.at("url");
    SCOPED_TRACE(url);
    auto opened = ModelClient::open(url);
    // Compared in both directions: a loopback address that is refused fails, and so does any other
    // address that is accepted.
    EXPECT_EQ(opened.has_value(), c.at("loopback").get<bool>()) << (opened ? "" : opened.error().text);
    // A blank address means that nothing was set up, which is a different error from an address on
    // another computer. `text::` names the namespace here although a local stream is also called
    // `text`, since a name before `::` is never looked up as a variable.
    if (!opened)
      EXPECT_EQ(opened.error().code, text::is_blank(url) ? ErrorCode::provider_not_configured : ErrorCode::provider_not_local);
  }
}

}  // namespace

// Kind "test_connection" over the real program, against the scripted model server on loopback.
#include "support.hpp"

#include <gtest/gtest.h>

using namespace nolvex;
using namespace nolvex::worker_program::testing;
using json::Value;

namespace {

Value route_rule(const Value& match, const Value& reply) { return Value{{"match", match}, {"reply", reply}}; }

Value models_route() { return Value{{"method", "GET"}, {"path", "/v1/models"}}; }

// Runs one connection test on the worker and answers its result payload.
Value connection_test(Child& worker, const std::string& id, const Value& payload) {
  worker.write_line(request_line(id, "test_connection", payload));
  auto m = worker.read_message();
  if (!m) {
    ADD_FAILURE() << "no answer; standard error:\n" << worker.error_text();
    return nullptr;
  }
  EXPECT_EQ(m->jobId, id);
  EXPECT_EQ(m->type, "result") << m->message.value_or("");
  return m->payload.value_or(nullptr);
}

TEST(TestConnection, AnswersWhatTheServerSays) {
  ModelServer server;
  const int dead_port = unused_port();
  const std::string dead_url = "http://127.0.0.1:" + std::to_string(dead_port) + "/v1";
  Child worker({NOLVEX_WORKER_PATH});

  struct Case {
    std::string name;
    Value script;
    std::string base_url;  // the server's when empty
    std::string model;
    bool ok;
    std::string message;  // the whole message, or its start when it ends in "…"
    std::vector<std::string> models;
  };
  const Value two{{"models", {"llama3:latest", "m"}}};
  const std::vector<Case> cases = {
      {"listed", two, "", "m", true, "Connected.", {"llama3:latest", "m"}},
      {"listed under its :latest tag", two, "", "llama3", true, "Connected.", {"llama3:latest", "m"}},
      {"no model chosen yet: the list to choose from", two, "", "  ", true, "Connected.", {"llama3:latest", "m"}},
      {"not listed", two, "", "mistral", false, "The model server does not list the model \"mistral\".",
       {"llama3:latest", "m"}},
      {"nothing listed", Value{{"models", Value::array()}}, "", "m", false,
       "The model server does not list the model \"m\".", {}},
      {"unreachable port", Value::object(), dead_url, "m", false,
       "Could not reach the model server at " + dead_url +
           " (Couldn't connect to server). Check that the model server is running and that the address and port are "
           "right.", {}},
      {"HTTP 500 with the server's reason",
       Value{{"rules", {route_rule(models_route(), Value{{"status", 500}, {"json", {{"error", {{"message", "store locked"}}}}}})}}},
       "", "m", false, "The model server answered with HTTP status 500: store locked", {}},
      {"HTTP 500 without one",
       Value{{"rules", {route_rule(models_route(), Value{{"status", 500}, {"body", "<h1>oops</h1>"}, {"contentType", "text/html"}})}}},
       "", "m", false, "The model server answered with HTTP status 500.", {}},
      {"HTML body",
       Value{{"rules", {route_rule(models_route(), Value{{"status", 200}, {"body", "<html>It works!</html>"}, {"contentType", "text/html"}})}}},
       "", "m", false, "The model server's answer is not a model list.", {}},
      {"JSON that is no model list",
       Value{{"rules", {route_rule(models_route(), Value{{"json", {{"models", {{{"name", "m"}}}}}}})}}}, "", "m", false,
       "The model server's answer is not a model list.", {}},
      {"slower than the time limit", Value{{"rules", {route_rule(models_route(), Value{{"delayMs", 15000}})}}}, "", "m", false,
       "The model server did not answer within 10 seconds.", {}},
      {"base URL with a trailing slash", two, "/", "m", true, "Connected.", {"llama3:latest", "m"}},
      {"host named localhost", two, "localhost", "m", true, "Connected.", {"llama3:latest", "m"}},
  };

  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.script(c.script);
    std::string url = server.base_url();
    if (c.base_url == "/")
      url += "/";
    else if (c.base_url == "localhost")
      url = "http://localhost:" + std::to_string(server.port()) + "/v1";
    else if (!c.base_url.empty())
      url = c.base_url;
    const Value result = connection_test(worker, "t" + std::to_string(n++), provider(url, c.model, "sk-not-to-be-sent"));
    ASSERT_TRUE(result.is_object()) << result;
    EXPECT_EQ(result.at("ok"), c.ok);
    EXPECT_EQ(result.at("message"), c.message);
    EXPECT_EQ(result.at("models"), Value(c.models));

    const Value requests = server.requests();
    if (!c.base_url.starts_with("http")) {
      ASSERT_EQ(requests.size(), 1u) << requests;
      EXPECT_EQ(requests[0].at("path"), "/v1/models");
      EXPECT_FALSE(requests[0].at("headers").contains("authorization")) << requests[0];
    }
  }
  EXPECT_EQ(worker.error_text().find("sk-not-to-be-sent"), std::string::npos);
}

// Only this machine's model server is ever contacted: every other address is refused before any connection,
// and so is one that the core's rule and libcurl would read differently.
TEST(TestConnection, RefusesEveryAddressOffThisMachineWithoutConnecting) {
  ModelServer local;
  ModelServer alias(Value::object(), "127.0.0.2");  // loopback to the system, but not a loopback URL by our rule
  const std::string port = std::to_string(local.port());
  Child worker({NOLVEX_WORKER_PATH});

  const std::vector<std::string> refused = {
      "http://192.168.1.2:11434/v1",
      "http://127.0.0.1.nip.io:" + port + "/v1",
      "http://127.0.0.2:" + std::to_string(alias.port()) + "/v1",
      "http://[::1]:" + port + "/v1",
      "http://user@127.0.0.1:" + port + "/v1",
      "http://127.0.0.1:" + port + "\\@example.com/v1",
      "ftp://127.0.0.1:" + port + "/v1",
      "127.0.0.1:" + port + "/v1",
      "",
      // Loopback by the core's rule, but libcurl keeps the trailing dot and would ask a resolver.
      "http://127.0.0.1.:" + port + "/v1",
  };
  int n = 0;
  for (const auto& url : refused) {
    SCOPED_TRACE(url);
    const Value result = connection_test(worker, "r" + std::to_string(n++), provider(url, "m"));
    // A blank address is no setting at all; any other says why it is refused.
    const std::string message =
        url.empty() ? "provider_not_configured"
                    : "The model server address " + url +
                          " cannot be used: local AI talks only to a model server on this computer, at an http "
                          "address with localhost or 127.0.0.1 (such as http://127.0.0.1:11434/v1).";
    EXPECT_EQ(result, (Value{{"ok", false}, {"message", message}, {"models", Value::array()}}));
  }
  EXPECT_EQ(local.requests(), Value::array());
  EXPECT_EQ(alias.requests(), Value::array());

  // The same program does reach the server on the loopback address.
  EXPECT_EQ(connection_test(worker, "reach", provider(local.base_url(), "m")).at("ok"), true);
  EXPECT_EQ(local.requests().size(), 1u);
}

// Proxy settings of the environment would carry the request (and the learner's text with later kinds) off
// this machine; the program never uses them, and never sends the payload's key.
TEST(TestConnection, IgnoresProxySettingsAndSendsNoKey) {
  ModelServer server;
  ModelServer proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  Child worker({NOLVEX_WORKER_PATH}, {"http_proxy=" + proxy_url, "HTTP_PROXY=" + proxy_url, "https_proxy=" + proxy_url,
                                      "ALL_PROXY=" + proxy_url, "all_proxy=" + proxy_url});
  const Value result = connection_test(worker, "p", provider(server.base_url(), "m", "sk-secret"));
  EXPECT_EQ(result.at("ok"), true) << result;
  EXPECT_EQ(proxy.requests(), Value::array());
  const Value requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string seen = json::write(requests[0]);
  EXPECT_EQ(seen.find("sk-secret"), std::string::npos) << seen;
  EXPECT_FALSE(requests[0].at("headers").contains("authorization")) << seen;
}

}  // namespace

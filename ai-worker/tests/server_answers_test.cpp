// What real model servers and small models send, answered by the scripted server and read by the real
// worker program: each wire form and reply form ends in the right result or a message that names what
// happened, and the program neither hangs nor crashes on any of them.
#include "draft_fixtures.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace nolvex;
using namespace nolvex::worker_program;
using namespace nolvex::worker_program::testing;
using json::Value;

namespace {

const Value kStructure = parse(R"({"sections":[{"title":"Reading","type":"reading_comprehension","count":5}],
    "answerStyleNotes":"Full sentences.","detectedLanguage":"en"})");

// One streamed chunk as servers write it.
std::string chunk(const Value& delta, const Value& finish = nullptr) {
  return "data: " + json::write(Value{{"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}}) + "\n\n";
}

// A whole answer (what a server sends when it does not stream) with the given message and finish reason.
Value whole(const Value& message, const Value& finish = "stop") {
  return Value{{"json", {{"choices", {{{"index", 0}, {"message", message}, {"finish_reason", finish}}}}}}};
}

Value chat_reply(const Value& reply, int times = 0) {
  Value r{{"match", {{"path", "/v1/chat/completions"}}}, {"reply", reply}};
  if (times) r["times"] = times;
  return r;
}

struct Case {
  std::string name;
  std::string kind;  // "generate_exam" or "infer_structure"
  std::vector<Value> rules;
  std::string ending;     // "result", or the start of the error line's text
  std::size_t requests;   // chat requests the job made
  std::string base_url = "";  // the scripted server's when empty
};

TEST(ServerAnswers, EveryFormEndsInTheAnswerOrANamedFailure) {
  const std::string good = json::write(kFixed);
  const std::string structure = json::write(kStructure);
  Value with_extra = kFixed;
  with_extra["questions"][0]["explanation"] = "The sky scatters blue light.";
  const std::string extra_key = json::write(with_extra);
  const std::string thinking = "<think>The schema wants {\"questions\": []} filled in; let me write it.</think>\n";
  const std::string cut_off = "model_answer_cut_off: The model's answer was cut off: the model server stopped it at its length limit";
  const std::string dead = "http://127.0.0.1:" + std::to_string(unused_port()) + "/v1";
  const std::vector<Case> cases = {
      // Forms accepted before, still accepted.
      {"plain JSON", "generate_exam", {chat_reply({{"content", good}})}, "result", 1},
      {"prose around a fence", "generate_exam", {chat_reply({{"content", "Here:\n```json\n" + good + "\n```\nDone."}})}, "result", 1},
      {"whole answer to a stream request", "generate_exam", {chat_reply(whole({{"content", good}}))}, "result", 1},
      // Reasoning and example values before the answer.
      {"closed think block with JSON inside", "generate_exam", {chat_reply({{"content", thinking + good}})}, "result", 1},
      {"thinking without its opening tag", "generate_exam",
       {chat_reply({{"content", "Okay, {\"questions\": []} is the shape.\n</think>\n\n" + good}})}, "result", 1},
      {"an example object first", "generate_exam",
       {chat_reply({{"content", "The format is {\"questions\": []}. My answer: " + good}})}, "result", 1},
      {"an example object first, the answer with a key the schema closes out", "generate_exam",
       {chat_reply({{"content", "Like {\"questions\": []}: " + extra_key}})}, "result", 1},
      {"think block, structure job", "infer_structure",
       {chat_reply({{"content", "<think>maybe {\"sections\": []}</think>" + structure}})}, "result", 1},
      // The answer in the reasoning field, the content empty.
      {"streamed reasoning_content", "generate_exam",
       {chat_reply({{"content", ""}, {"reasoning", good}})}, "result", 1},
      {"whole answer with reasoning", "infer_structure",
       {chat_reply(whole({{"content", ""}, {"reasoning", structure}}))}, "result", 1},
      // Cut off: named, and no repair request.
      {"stopped at the length limit", "generate_exam",
       {chat_reply({{"content", good.substr(0, 40)}, {"finishReason", "length"}})}, cut_off, 1},
      {"length limit while thinking", "infer_structure",
       {chat_reply({{"content", ""}, {"reasoning", "Let me think about the sections"}, {"finishReason", "length"}})},
       cut_off, 1},
      {"200 with no body at all", "generate_exam", {chat_reply({{"status", 200}, {"body", ""}})},
       "model_answer_cut_off: The model server sent no answer and no finish reason", 1},
      {"whole answer with null content and no finish reason", "generate_exam",
       {chat_reply(whole({{"content", nullptr}}, nullptr))},
       "model_answer_cut_off: The model server sent no answer and no finish reason", 1},
      // The servers' error forms inside a stream.
      {"SSE error field", "generate_exam",
       {chat_reply({{"sse",
                     {"error: {\"code\":400,\"message\":\"the request exceeds the available context size, try "
                      "increasing it\",\"type\":\"exceed_context_size_error\"}\n\n"}}})},
       "model_server_error: The model server reported an error while answering: the request exceeds the available "
       "context size, try increasing it",
       1},
      {"data event holding an error", "generate_exam",
       {chat_reply({{"sse", {chunk({{"content", "{\"q"}}), "data: {\"error\":{\"message\":\"out of memory\"}}\n\n"}}})},
       "model_server_error: The model server reported an error while answering: out of memory", 1},
      {"error event type", "generate_exam", {chat_reply({{"sse", {"event: error\ndata: model crashed\n\n"}}})},
       "model_server_error: The model server reported an error while answering: model crashed", 1},
      {"one malformed event among good ones", "generate_exam",
       {chat_reply({{"sse",
                     {chunk({{"role", "assistant"}}), "data: {not json\n\n", chunk({{"content", good.substr(0, 20)}}),
                      "data: {\"object\":\"keep-alive\",\"choices\":7}\n\n",
                      "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}],\"error\":null}\n\n", chunk({{"content", good.substr(20)}}),
                      chunk(Value::object(), "stop"), "data: [DONE]\n\n"}}})},
       "result", 1},
      {"stream of events that are no chat answers", "generate_exam",
       {chat_reply({{"sse", {"data: hello\n\n", "data: [DONE]\n\n"}}})},
       "model_server_error: The model server sent stream events that are not chat answers.", 1},
      {"CRLF lines and no final blank line", "generate_exam",
       {chat_reply({{"sse", {"data: " + json::write(Value{{"choices", {{{"delta", {{"content", good}}}, {"finish_reason", "stop"}}}}}) +
                             "\r\n\r\ndata: [DONE]"}}})},
       "result", 1},
      // Schema refused in the servers' ways: asked again without it.
      {"500 schema conversion failed", "generate_exam",
       {Value{{"match", {{"responseFormat", true}}},
              {"reply", {{"status", 500}, {"json", {{"error", {{"code", 500}, {"message", "JSON schema conversion failed:\nUnrecognized schema: {\"exclusiveMinimum\":0}"}, {"type", "server_error"}}}}}}}},
        chat_reply({{"content", good}})},
       "result", 2},
      {"500 for another reason is no refusal of the schema", "generate_exam",
       {chat_reply({{"status", 500}, {"json", {{"error", "CUDA error: out of memory"}}}})},
       "model_server_error: The model server answered with HTTP status 500: CUDA error: out of memory", 1},
      // Model and server.
      {"model not pulled", "generate_exam",
       {chat_reply({{"status", 404}, {"json", {{"error", {{"message", "model \"m\" not found, try pulling it first"}, {"type", "api_error"}}}}}})},
       "model_not_found: The model server answered with HTTP status 404: model \"m\" not found", 1},
      {"no model loaded", "infer_structure",
       {chat_reply({{"status", 400}, {"json", {{"error", {{"message", "No models loaded. Please load a model in the developer page or use the 'lms load' command."}}}}}})},
       "model_not_found: The model server answered with HTTP status 400: No models loaded.", 1},
      {"prose twice", "generate_exam", {chat_reply({{"content", "I would rather not answer in JSON."}})},
       "model_answer_unusable: The model's answer could not be used: the answer is not JSON (", 2},
      {"nothing listening", "generate_exam", {}, "model_server_unreachable: Could not reach the model server at " + dead, 0, dead},
      {"address on another computer", "infer_structure", {},
       "provider_not_local: The model server address http://192.168.1.20:11434/v1 cannot be used", 0,
       "http://192.168.1.20:11434/v1"},
  };

  ModelServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.script(Value{{"rules", c.rules}});
    const std::string url = c.base_url.empty() ? server.base_url() : c.base_url;
    const Value payload = c.kind == "generate_exam"
                              ? Value{{"skeleton", one_section_skeleton()}, {"provider", provider(url, "m")}}
                              : Value{{"sampleText", "Part A"}, {"truncated", false}, {"provider", provider(url, "m")}};
    Child worker({NOLVEX_WORKER_PATH});
    const worker::WorkerMessage end = final_message(worker, "j", c.kind, payload);
    // Every case is tried, whatever the one before it did.
    const std::string said = end.type + " " + end.message.value_or("");
    if (c.ending == "result") {
      EXPECT_EQ(end.type, "result") << said << "\n" << worker.error_text();
      if (end.type == "result" && c.kind == "generate_exam")
        EXPECT_EQ(end.payload->at("questions").at(0).at("choices"), kFixed.at("questions").at(0).at("choices"));
      else if (end.type == "result")
        EXPECT_EQ(end.payload->at("sections"), kStructure.at("sections"));
    } else {
      EXPECT_TRUE(end.type == "error" && end.message.value_or("").starts_with(c.ending)) << said;
    }
    Value chats = Value::array();
    for (const Value& r : server.requests())
      if (r.at("path") == "/v1/chat/completions") chats.push_back(r);
    EXPECT_EQ(chats.size(), c.requests) << chats;
    if (c.requests == 2 && chats.size() == 2 && c.name.starts_with("500 schema"))
      EXPECT_FALSE(chats[1].at("body").contains("response_format"));

    // The program is still whole: it ends by itself once its input closes.
    worker.close_input();
    const auto status = worker.wait_exit();
    ASSERT_TRUE(status) << "the worker did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  }
}

}  // namespace

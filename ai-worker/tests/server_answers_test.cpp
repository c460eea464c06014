// What real model servers and small models send, answered by the scripted server and read by the real
// worker program: each wire form and reply form ends in the right result or a message that names what
// happened, after the number of model requests it calls for, and the program neither hangs nor crashes on
// any of them. A form that every job meets is tried with each kind of job that asks a model for JSON.
#include "draft_fixtures.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>

using namespace nolvex;
using namespace nolvex::worker_program;
using namespace nolvex::worker_program::testing;
using json::Value;

namespace {

const Value kStructure = parse(R"({"sections":[{"title":"Reading","type":"reading_comprehension","count":5}],
    "answerStyleNotes":"Full sentences.","detectedLanguage":"en"})");

// One kind of job as the table drives it: its payload, the answer a model gives and a draft that also fits
// (what a reasoning model may write while it thinks; longer than the answer, so that no length rule can pick
// the answer), and the mark of the result that tells them apart.
struct Kind {
  std::string name;
  std::function<Value(const std::string& base_url, bool two)> payload;  // `two`: two sections or questions
  std::string answer;
  std::string draft;
  std::string answer_mark;
  std::function<std::string(const Value& result)> mark;
};

Value two_section_skeleton() {
  Value skeleton = one_section_skeleton();
  skeleton["sections"].push_back(skeleton["sections"][0]);
  skeleton["sections"][1]["title"] = "More colours";
  skeleton["questionCount"] = 2;
  skeleton["totalPoints"] = 2;
  return skeleton;
}

Value open_question(const std::string& id) {
  return Value{{"id", id}, {"prompt", "Why?"}, {"points", 3},
               {"rubric", {{{"criterion", "Idea"}, {"points", 2}}, {{"criterion", "Style"}, {"points", 1}}}},
               {"modelAnswer", "Because."}, {"learnerAnswer", "It is."}};
}

Value evaluation(double idea, const std::string& feedback) {
  return Value{{"criteria", {{{"criterion", "Idea"}, {"points", idea}, {"comment", "About the idea."}},
                             {{"criterion", "Style"}, {"points", 1}, {"comment", "Clear."}}}},
               {"overallFeedback", feedback}, {"improvementAdvice", "Say why."}, {"confidence", "med"}};
}

const Kind& kind(const std::string& name) {
  static const std::vector<Kind> kinds = [] {
    const std::string at_length = ", written while thinking it over at much greater length than the answer";
    Value draft_exam = kFixed;
    draft_exam["questions"][0]["prompt"] = "A draft question" + at_length + "?";
    Value draft_structure = kStructure;
    draft_structure["sections"][0]["title"] = "Draft" + at_length;
    return std::vector<Kind>{
        {"generate_exam",
         [](const std::string& url, bool two) {
           return Value{{"skeleton", two ? two_section_skeleton() : one_section_skeleton()}, {"provider", provider(url, "m")}};
         },
         json::write(kFixed), json::write(draft_exam), "Which colour is the sky?",
         [](const Value& r) { return r.at("questions").at(0).at("prompt").get<std::string>(); }},
        {"infer_structure",
         [](const std::string& url, bool) {
           return Value{{"sampleText", "Part A"}, {"truncated", false}, {"provider", provider(url, "m")}};
         },
         json::write(kStructure), json::write(draft_structure), "Reading",
         [](const Value& r) { return r.at("sections").at(0).at("title").get<std::string>(); }},
        {"grade_attempt",
         [](const std::string& url, bool two) {
           Value questions = {open_question("o1")};
           if (two) questions.push_back(open_question("o2"));
           return Value{{"input", {{"uiLanguage", "en"}, {"contentLanguage", "en"}, {"questions", questions}}},
                        {"provider", provider(url, "m")}};
         },
         // The draft gives another score than the answer: 1 + 1 against 0 + 1.
         json::write(evaluation(1, "The answer.")), json::write(evaluation(0, "The draft" + at_length + ".")),
         "The answer. (2.0)",
         [](const Value& r) {
           std::string marks;
           for (const Value& e : r.at("openEnded"))
             marks += (marks.empty() ? "" : " ") + e.at("overallFeedback").get<std::string>() + " (" +
                      json::write(e.at("score")) + ")";
           return marks;
         }},
        {"learning_request",
         [](const std::string& url, bool) {
           return Value{{"input", {{"question", "What is a cell?"}, {"answerLanguage", "en"}}}, {"provider", provider(url, "m")}};
         },
         json::write(Value{{"title", "Cells"}, {"answer", "A cell is the unit of life."}}),
         json::write(Value{{"title", "Cells"}, {"answer", "The draft" + at_length + "."}}), "A cell is the unit of life.",
         [](const Value& r) { return r.at("answer").get<std::string>(); }},
    };
  }();
  for (const Kind& k : kinds)
    if (k.name == name) {
      EXPECT_GT(k.draft.size(), k.answer.size()) << name;
      return k;
    }
  throw std::logic_error("no kind " + name);
}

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

// What a job ends in: "result" with the mark the result must carry, or the start of the error line.
struct Ending {
  std::string error;  // empty for a result
  std::string mark = "";  // the result's mark; the kind's answer when empty
};
Ending result(std::string mark = "") { return Ending{"", std::move(mark)}; }
Ending error(std::string start) { return Ending{std::move(start)}; }

struct Form {
  std::string name;
  std::vector<std::string> kinds;
  std::function<std::vector<Value>(const Kind&)> rules;
  Ending ending;
  std::size_t requests;  // chat requests the job made
  std::string base_url = "";  // the scripted server's when empty
  std::vector<std::string> env = {};  // the worker's
  bool two = false;  // two sections or questions
};

const std::vector<std::string> kAnswering = {"generate_exam", "grade_attempt", "learning_request"};
const std::string kCutOff =
    "model_answer_cut_off: The model's answer was cut off: the model server stopped it at its length limit";
const std::string kNoAnswer = "model_answer_cut_off: The model server sent no answer and no finish reason";
const std::string kStoppedThinking = "model_answer_cut_off: The model stopped while it was still thinking (";
// A test build lets the worker name a stalled server after a short silence.
const std::vector<std::string> kShortSilence = {"NOLVEX_TEST_MODEL_SILENCE_MS=1500"};

// A text as it stands inside a JSON string.
std::string in_json(const std::string& text) {
  const std::string quoted = json::write(Value(text));
  return quoted.substr(1, quoted.size() - 2);
}

std::vector<Form> forms() {
  const std::string thinking = "<think>The schema wants {\"questions\": []} filled in; let me write it.</think>\n";
  Value with_extra = kFixed;
  with_extra["questions"][0]["explanation"] = "The sky scatters blue light.";
  const std::string extra_key = json::write(with_extra);
  const std::string dead = "http://127.0.0.1:" + std::to_string(unused_port()) + "/v1";
  std::string citations;
  for (int i = 1; i <= 200; ++i) citations += "[" + std::to_string(i) + "] ";
  const std::string hebrew = json::write(Value{{"title", "Cells"}, {"answer", "התנועה היא מעבר"}});
  const std::size_t split = hebrew.find("מעבר");  // its first letter's bytes go to two events
  const std::vector<std::string> gen = {"generate_exam"};
  std::vector<Form> all = {
      // Forms accepted before, still accepted.
      {"plain JSON", kAnswering, [](const Kind& k) { return std::vector{chat_reply({{"content", k.answer}})}; }, result(), 1},
      {"prose around a fence", gen,
       [](const Kind& k) { return std::vector{chat_reply({{"content", "Here:\n```json\n" + k.answer + "\n```\nDone."}})}; }, result(), 1},
      {"whole answer to a stream request", kAnswering,
       [](const Kind& k) { return std::vector{chat_reply(whole({{"content", k.answer}}))}; }, result(), 1},
      // Reasoning and example values before the answer.
      {"closed think block with JSON inside", gen,
       [=](const Kind& k) { return std::vector{chat_reply({{"content", thinking + k.answer}})}; }, result(), 1},
      {"thinking without its opening tag", gen,
       [](const Kind& k) {
         return std::vector{chat_reply({{"content", "Okay, {\"questions\": []} is the shape.\n</think>\n\n" + k.answer}})};
       },
       result(), 1},
      {"an example object first", gen,
       [](const Kind& k) { return std::vector{chat_reply({{"content", "The format is {\"questions\": []}. My answer: " + k.answer}})}; },
       result(), 1},
      {"an example object first, the answer with a key the schema closes out", gen,
       [=](const Kind&) { return std::vector{chat_reply({{"content", "Like {\"questions\": []}: " + extra_key}})}; }, result(), 1},
      {"think block, structure job", {"infer_structure"},
       [](const Kind& k) { return std::vector{chat_reply({{"content", "<think>maybe {\"sections\": []}</think>" + k.answer}})}; },
       result(), 1},
      // The answer in the reasoning, the content empty and the answer stopped normally.
      {"streamed reasoning_content", kAnswering,
       [](const Kind& k) { return std::vector{chat_reply({{"content", ""}, {"reasoning", k.answer}})}; }, result(), 1},
      {"whole answer with reasoning", {"infer_structure"},
       [](const Kind& k) { return std::vector{chat_reply(whole({{"content", ""}, {"reasoning", k.answer}}))}; }, result(), 1},
      {"the answer only inside a think block", kAnswering,
       [](const Kind& k) { return std::vector{chat_reply({{"content", "<think>Drafting. " + k.answer + "</think>"}})}; },
       result(), 1},
      // A draft in the reasoning is never the answer of an answer that was cut off.
      {"a draft in reasoning_content, the answer empty at the length limit", kAnswering,
       [](const Kind& k) { return std::vector{chat_reply({{"content", ""}, {"reasoning", k.draft}, {"finishReason", "length"}})}; },
       error(kCutOff), 1},
      {"a draft in reasoning_content, the answer truncated at the length limit", kAnswering,
       [](const Kind& k) {
         return std::vector{chat_reply({{"content", k.answer.substr(0, 30)}, {"reasoning", k.draft}, {"finishReason", "length"}})};
       },
       error(kCutOff), 1},
      {"a draft in a think block, the answer truncated at the length limit", kAnswering,
       [](const Kind& k) {
         return std::vector{chat_reply({{"content", "<think>" + k.draft + "</think>" + k.answer.substr(0, 30)}, {"finishReason", "length"}})};
       },
       error(kCutOff), 1},
      {"a draft in the whole answer's reasoning, the answer empty at the length limit", kAnswering,
       [](const Kind& k) { return std::vector{chat_reply(whole({{"content", ""}, {"reasoning_content", k.draft}}, "length"))}; },
       error(kCutOff), 1},
      {"a draft in a think block, the answer truncated with a normal stop, then the answer", kAnswering,
       [](const Kind& k) {
         return std::vector{chat_reply({{"content", "<think>" + k.draft + "</think>" + k.answer.substr(0, 30)}}, 1),
                            chat_reply({{"content", k.answer}})};
       },
       result(), 2},
      {"a draft in a think block, the answer truncated with a normal stop, twice", kAnswering,
       [](const Kind& k) { return std::vector{chat_reply({{"content", "<think>" + k.draft + "</think>" + k.answer.substr(0, 30)}})}; },
       error("model_answer_unusable: The model's answer could not be used: the answer is not JSON ("), 2},
      {"a draft in the reasoning, no finish reason", kAnswering,
       [](const Kind& k) {
         return std::vector{chat_reply({{"sse", {chunk({{"reasoning_content", k.draft}}), "data: [DONE]\n\n"}}})};
       },
       error(kNoAnswer), 1},
      // Cut off: named, and no repair request.
      {"stopped at the length limit", gen,
       [](const Kind& k) { return std::vector{chat_reply({{"content", k.answer.substr(0, 40)}, {"finishReason", "length"}})}; },
       error(kCutOff), 1},
      {"length limit while thinking", {"infer_structure"},
       [](const Kind&) {
         return std::vector{chat_reply({{"content", ""}, {"reasoning", "Let me think about the sections"}, {"finishReason", "length"}})};
       },
       error(kCutOff), 1},
      {"a complete answer stopped at the length limit", gen,
       [](const Kind& k) { return std::vector{chat_reply({{"content", k.answer + "\nAnd now"}, {"finishReason", "length"}})}; },
       error(kCutOff), 1},
      {"200 with no body at all", gen, [](const Kind&) { return std::vector{chat_reply({{"status", 200}, {"body", ""}})}; },
       error(kNoAnswer), 1},
      {"whole answer with null content and no finish reason", gen,
       [](const Kind&) { return std::vector{chat_reply(whole({{"content", nullptr}}, nullptr))}; }, error(kNoAnswer), 1},
      {"prose without a finish reason", gen,
       [](const Kind&) { return std::vector{chat_reply(whole({{"content", "I will write the exam"}}, nullptr))}; },
       error("model_answer_cut_off: The model server ended its answer without a finish reason, and the answer is not JSON"), 1},
      // Examples beside the answer, before it or after it.
      {"an example after the answer", kAnswering,
       [](const Kind& k) { return std::vector{chat_reply({{"content", k.answer + "\n\nFor example: " + k.draft}})}; }, result(), 1},
      {"an example before the answer", kAnswering,
       [](const Kind& k) { return std::vector{chat_reply({{"content", "For example: " + k.draft + "\n\nMy answer: " + k.answer}})}; },
       result(), 1},
      {"a fenced example after the fenced answer", kAnswering,
       [](const Kind& k) {
         return std::vector{chat_reply({{"content", "Here it is:\n```json\n" + k.answer + "\n```\nAn example of the format:\n```json\n" +
                                                        k.draft + "\n```"}})};
       },
       result(), 1},
      {"200 bracket groups of prose before the answer", kAnswering,
       [=](const Kind& k) {
         return std::vector{chat_reply({{"content", "As shown in " + citations + "and f(x) = [a, b] * {c}: " + k.answer}})};
       },
       result(), 1},
      // The stream's bytes.
      {"a letter's bytes split between two stream events", {"learning_request"},
       [=](const Kind&) {
         const std::string head = "data: {\"choices\":[{\"delta\":{\"content\":\"";
         return std::vector{chat_reply(
             {{"sse", {head + in_json(hebrew.substr(0, split)), Value{{"bytes", {0xD7}}}, "\"}}]}\n\n", head,
                       Value{{"bytes", {0x9E}}}, in_json(hebrew.substr(split + 2)) + "\"},\"finish_reason\":\"stop\"}]}\n\n",
                       "data: [DONE]\n\n"}}})};
       },
       result("התנועה היא מעבר"), 1},
      {"a byte-order mark before the first event", gen,
       [](const Kind& k) {
         return std::vector{chat_reply({{"sse", {"\xEF\xBB\xBF" + chunk({{"content", k.answer}}, "stop"), "data: [DONE]\n\n"}}})};
       },
       result(), 1},
      {"a byte-order mark before a whole answer", gen,
       [](const Kind& k) {
         return std::vector{chat_reply({{"status", 200}, {"contentType", "application/json"},
                                        {"body", "\xEF\xBB\xBF" + json::write(whole({{"content", k.answer}}).at("json"))}})};
       },
       result(), 1},
      {"an event stream sent as text/plain", {"generate_exam", "learning_request"},
       [](const Kind& k) { return std::vector{chat_reply({{"content", k.answer}, {"contentType", "text/plain; charset=utf-8"}})}; },
       result(), 1},
      // The servers' error forms inside a stream.
      {"SSE error field", gen,
       [](const Kind&) {
         return std::vector{chat_reply({{"sse",
                                         {"error: {\"code\":400,\"message\":\"the request exceeds the available context size, try "
                                          "increasing it\",\"type\":\"exceed_context_size_error\"}\n\n"}}})};
       },
       error("model_context_exceeded: The model server reported an error while answering: the request exceeds the "
             "available context size, try increasing it"),
       1},
      {"data event holding an error", gen,
       [](const Kind&) {
         return std::vector{chat_reply({{"sse", {chunk({{"content", "{\"q"}}), "data: {\"error\":{\"message\":\"out of memory\"}}\n\n"}}})};
       },
       error("model_server_error: The model server reported an error while answering: out of memory"), 1},
      {"error event type", gen,
       [](const Kind&) { return std::vector{chat_reply({{"sse", {"event: error\ndata: model crashed\n\n"}}})}; },
       error("model_server_error: The model server reported an error while answering: model crashed"), 1},
      {"one malformed event among good ones", gen,
       [](const Kind& k) {
         return std::vector{chat_reply(
             {{"sse",
               {chunk({{"role", "assistant"}}), "data: {not json\n\n", chunk({{"content", k.answer.substr(0, 20)}}),
                "data: {\"object\":\"keep-alive\",\"choices\":7}\n\n",
                "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}],\"error\":null}\n\n", chunk({{"content", k.answer.substr(20)}}),
                chunk(Value::object(), "stop"), "data: [DONE]\n\n"}}})};
       },
       error("model_server_error: The model server sent a stream event that could not be read ("), 1},
      {"events that hold no piece of the answer among good ones", gen,
       [](const Kind& k) {
         return std::vector{chat_reply(
             {{"sse",
               {chunk({{"role", "assistant"}}), ": keep-alive\n\n", chunk({{"content", k.answer.substr(0, 20)}}),
                "data: {\"object\":\"keep-alive\",\"choices\":7}\n\n",
                "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}],\"error\":null}\n\n", chunk({{"content", k.answer.substr(20)}}),
                chunk(Value::object(), "stop"), "data: {\"choices\":[],\"usage\":{\"total_tokens\":9}}\n\n", "data: [DONE]\n\n"}}})};
       },
       result(), 1},
      {"stream of events that are no chat answers", gen,
       [](const Kind&) { return std::vector{chat_reply({{"sse", {"data: {\"hello\":1}\n\n", "data: [DONE]\n\n"}}})}; },
       error("model_server_error: The model server sent stream events that are not chat answers."), 1},
      {"an event that is not JSON", gen,
       [](const Kind&) { return std::vector{chat_reply({{"sse", {"data: hello\n\n", "data: [DONE]\n\n"}}})}; },
       error("model_server_error: The model server sent a stream event that could not be read ("), 1},
      {"CRLF lines and no final blank line", gen,
       [](const Kind& k) {
         return std::vector{chat_reply(
             {{"sse", {"data: " + json::write(Value{{"choices", {{{"delta", {{"content", k.answer}}}, {"finish_reason", "stop"}}}}}) +
                       "\r\n\r\ndata: [DONE]"}}})};
       },
       result(), 1},
      // A server that began its answer and went quiet is named as stalled; a test build waits 1.5 s.
      {"headers and then nothing", kAnswering,
       [](const Kind&) { return std::vector{chat_reply({{"stallAfter", 0}})}; },
       error("model_server_stalled: The model server started its answer and then stopped sending"), 1, "", kShortSilence},
      {"some of the answer and then nothing", gen,
       [](const Kind& k) { return std::vector{chat_reply({{"content", k.answer}, {"stallAfter", 3}})}; },
       error("model_server_stalled: The model server started its answer and then stopped sending"), 1, "", kShortSilence},
      // Schema refused in the servers' ways: asked again without it, and never again in the same job.
      {"500 schema conversion failed", gen,
       [](const Kind& k) {
         return std::vector{
             Value{{"match", {{"responseFormat", true}}},
                   {"reply", {{"status", 500},
                              {"json", {{"error", {{"code", 500},
                                                   {"message", "JSON schema conversion failed:\nUnrecognized schema: {\"exclusiveMinimum\":0}"},
                                                   {"type", "server_error"}}}}}}}},
             chat_reply({{"content", k.answer}})};
       },
       result(), 2},
      {"response_format refused in the first call of a job of two", {"generate_exam", "grade_attempt"},
       [](const Kind& k) {
         const Value second = k.name == "generate_exam"
                                  ? parse(R"({"questions":[{"prompt":"Which colour is grass?","choices":["Green","Blue","Red","Black"],"correctChoiceIndex":0}]})")
                                  : parse(k.answer);
         return std::vector{
             Value{{"match", {{"responseFormat", true}}},
                   {"reply", {{"status", 400}, {"json", {{"error", {{"message", "response_format is not supported"}}}}}}}},
             Value{{"match", {{"contains", "section 2 of 2"}}}, {"reply", {{"content", json::write(second)}}}},
             chat_reply({{"content", k.answer}})};
       },
       result(), 3, "", {}, true},
      {"500 for another reason is no refusal of the schema", gen,
       [](const Kind&) { return std::vector{chat_reply({{"status", 500}, {"json", {{"error", "CUDA error: out of memory"}}}})}; },
       error("model_server_error: The model server answered with HTTP status 500: CUDA error: out of memory"), 1},

      // Thinking in every form a model marks it, and a draft longer than the answer never taken for it.
      {"channels: a longer draft in analysis, the answer in final", kAnswering,
       [](const Kind& k) {
         return std::vector{chat_reply({{"content", "<|channel|>analysis<|message|>Let me draft it: " + k.draft +
                                                        " Hmm, shorter is better.<|end|><|start|>assistant<|channel|>final<|message|>" +
                                                        k.answer + "<|return|>"}})};
       },
       result(), 1},
      {"channels: the final message marked as JSON, whole", {"grade_attempt"},
       [](const Kind& k) {
         return std::vector{chat_reply(whole({{"content", "<|channel|>analysis<|message|>" + k.draft +
                                                              "<|end|><|start|>assistant<|channel|>final <|constrain|>json<|message|>" +
                                                              k.answer}}))};
       },
       result(), 1},
      {"channels: analysis and no final", kAnswering,
       [](const Kind& k) { return std::vector{chat_reply({{"content", "<|channel|>analysis<|message|>Drafting: " + k.draft + "<|end|>"}})}; },
       error(kStoppedThinking), 1},
      {"an unclosed think block holding a longer draft, finish stop", kAnswering,
       [](const Kind& k) { return std::vector{chat_reply({{"content", "<think>Drafting: " + k.draft}})}; }, error(kStoppedThinking), 1},
      {"a [THINK] block holding a longer draft before the answer", kAnswering,
       [](const Kind& k) { return std::vector{chat_reply({{"content", "[THINK]Drafting: " + k.draft + "[/THINK]\n" + k.answer}})}; },
       result(), 1},
      {"a reasoning field holding a longer draft and then the answer", kAnswering,
       [](const Kind& k) {
         return std::vector{chat_reply({{"content", ""}, {"reasoning", "Draft: " + k.draft + "\nNo, shorter:\n" + k.answer + "\n"},
                                        {"reasoningField", "reasoning"}})};
       },
       result(), 1},
      {"prose: a longer first attempt, then the corrected answer", kAnswering,
       [](const Kind& k) {
         return std::vector{chat_reply({{"content", "First attempt: " + k.draft + "\nThat is too long. Corrected answer: " + k.answer}})};
       },
       result(), 1},
      {"a draft in the streamed reasoning followed by more thinking, content empty, finish stop", kAnswering,
       [](const Kind& k) {
         return std::vector{chat_reply({{"content", ""}, {"reasoningField", "reasoning"},
                                        {"reasoning", k.draft + " That is too short; I will write a fuller answer."}})};
       },
       error(kStoppedThinking), 1},
      {"a draft in the whole answer's reasoning_content followed by more thinking", gen,
       [](const Kind& k) {
         return std::vector{chat_reply(whole({{"content", nullptr}, {"reasoning_content", k.draft + "\nLet me check the choices again."}}))};
       },
       error(kStoppedThinking), 1},

      // The stream is read whole or the answer fails: no piece is dropped.
      {"an emoji as two escaped UTF-16 halves in two events", {"learning_request"},
       [](const Kind&) {
         return std::vector{chat_reply(
             {{"sse",
               {"data: {\"choices\":[{\"delta\":{\"content\":\"{\\\"title\\\":\\\"Cells\\\",\\\"answer\\\":\\\"Water moves \\ud83c\"}}]}\n\n",
                "data: {\"choices\":[{\"delta\":{\"content\":\"\\udf0a fast\\\"}\"},\"finish_reason\":\"stop\"}]}\n\n",
                "data: [DONE]\n\n"}}})};
       },
       result("Water moves \xF0\x9F\x8C\x8A fast"), 1},
      {"-Infinity in a side field of an event that carries text", {"learning_request"},
       [](const Kind&) {
         return std::vector{chat_reply(
             {{"sse",
               {"data: {\"choices\":[{\"delta\":{\"content\":\"{\\\"title\\\":\\\"Cells\\\",\\\"answer\\\":\\\"Water does \"}}]}\n\n",
                "data: {\"choices\":[{\"delta\":{\"content\":\"not \"},\"logprobs\":{\"content\":[{\"token\":\"not\",\"logprob\":-Infinity}]}}]}\n\n",
                "data: {\"choices\":[{\"delta\":{\"content\":\"move\\\"}\"},\"finish_reason\":\"stop\"}]}\n\n", "data: [DONE]\n\n"}}})};
       },
       result("Water does not move"), 1},
      {"-Infinity in a side field of a whole answer", gen,
       [](const Kind& k) {
         std::string body = json::write(whole({{"content", k.answer}}).at("json"));
         body.insert(body.size() - 1, ",\"logprobs\":{\"content\":[{\"token\":\"x\",\"logprob\":-Infinity}]}");
         return std::vector{chat_reply({{"status", 200}, {"contentType", "application/json"}, {"body", body}})};
       },
       result(), 1},
      // Complete when the stream says so, whatever the connection does after it.
      {"[DONE], then the connection held open", kAnswering,
       [](const Kind& k) {
         return std::vector{chat_reply({{"sse", {chunk({{"content", k.answer}}), chunk(Value::object(), "stop"), "data: [DONE]\n\n"}},
                                        {"afterSse", "hold"}})};
       },
       result(), 1, "", kShortSilence},
      {"a finish chunk and no [DONE], the connection held open", gen,
       [](const Kind& k) { return std::vector{chat_reply({{"sse", {chunk({{"content", k.answer}}, "stop")}}, {"afterSse", "hold"}})}; },
       result(), 1, "", kShortSilence},
      {"[DONE], then no last chunk of the chunked answer", kAnswering,
       [](const Kind& k) {
         return std::vector{chat_reply({{"sse", {chunk({{"content", k.answer}}), chunk(Value::object(), "stop"), "data: [DONE]\n\n"}},
                                        {"afterSse", "drop"}})};
       },
       result(), 1},
      // The context limit is no refusal of the response format.
      {"context limit, llama.cpp's form", kAnswering,
       [](const Kind&) {
         return std::vector{chat_reply(
             {{"status", 400},
              {"json", {{"error", {{"code", 400}, {"message", "the request exceeds the available context size, try increasing it"},
                                   {"type", "exceed_context_size_error"}, {"n_prompt_tokens", 5000}, {"n_ctx", 4096}}}}}})};
       },
       error("model_context_exceeded: The model server answered with HTTP status 400: the request exceeds the available context "
             "size"),
       1},
      {"context limit, vLLM's form", gen,
       [](const Kind&) {
         return std::vector{chat_reply(
             {{"status", 400},
              {"json", {{"object", "error"},
                        {"message", "This model's maximum context length is 4096 tokens. However, you requested 5000 tokens "
                                    "(4000 in the messages, 1000 in the completion). Please reduce the length of the messages "
                                    "or completion."},
                        {"type", "BadRequestError"}, {"param", nullptr}, {"code", 400}}}})};
       },
       error("model_context_exceeded: The model server answered with HTTP status 400: This model's maximum context length is "
             "4096 tokens."),
       1},
      {"a 400 that does not name the response format", gen,
       [](const Kind&) {
         return std::vector{chat_reply({{"status", 400}, {"json", {{"error", {{"message", "'messages' must not be empty"}}}}}})};
       },
       error("model_server_error: The model server answered with HTTP status 400: 'messages' must not be empty"), 1},
      // Smaller forms of the answer.
      {"content as a list of text parts", kAnswering,
       [](const Kind& k) {
         const std::size_t half = k.answer.size() / 2;
         return std::vector{chat_reply(whole({{"content", {{{"type", "text"}, {"text", k.answer.substr(0, half)}},
                                                           {{"type", "text"}, {"text", k.answer.substr(half)}}}}}))};
       },
       result(), 1},
      {"a refusal with content null", kAnswering,
       [](const Kind&) {
         return std::vector{chat_reply(whole({{"content", nullptr}, {"refusal", "I can't help with grading this."}}))};
       },
       error("model_answer_refused: The model refused to answer: I can't help with grading this."), 1},
      {"a streamed refusal", gen,
       [](const Kind&) {
         return std::vector{chat_reply(
             {{"sse", {chunk({{"refusal", "I can't"}}), chunk({{"refusal", " help."}}, "stop"), "data: [DONE]\n\n"}}})};
       },
       error("model_answer_refused: The model refused to answer: I can't help."), 1},
      {"an empty finish reason is no finish reason", gen,
       [](const Kind&) { return std::vector{chat_reply(whole({{"content", "I will write the exam"}}, ""))}; },
       error("model_answer_cut_off: The model server ended its answer without a finish reason, and the answer is not JSON"), 1},
      {"a stream over the size limit of a whole answer", gen,
       [](const Kind&) {
         return std::vector{chat_reply(
             {{"sse", {chunk({{"content", "{\"questions\": [\""}}),
                       Value{{"repeat", chunk({{"content", std::string(64 * 1024, 'a')}})}, {"times", 1100}}}}})};
       },
       error("model_server_error: The model server's answer is too large"), 1},
      {"a gzip-compressed stream", kAnswering,
       [](const Kind& k) {
         return std::vector{chat_reply({{"sse", {chunk({{"content", k.answer}}, "stop"), "data: [DONE]\n\n"}}, {"encoding", "gzip"}})};
       },
       result(), 1},
      {"a stream in a compression no client reads", gen,
       [](const Kind& k) {
         return std::vector{chat_reply({{"sse", {chunk({{"content", k.answer}}, "stop"), "data: [DONE]\n\n"}}, {"encoding", "x-squeeze"}})};
       },
       error("model_server_error: The model server sent its answer compressed in a form that cannot be read (Content-Encoding: "
             "x-squeeze)"),
       1},
      // Model and server.
      {"model not pulled", gen,
       [](const Kind&) {
         return std::vector{chat_reply(
             {{"status", 404}, {"json", {{"error", {{"message", "model \"m\" not found, try pulling it first"}, {"type", "api_error"}}}}}})};
       },
       error("model_not_found: The model server answered with HTTP status 404: model \"m\" not found"), 1},
      {"no model loaded", {"infer_structure"},
       [](const Kind&) {
         return std::vector{chat_reply(
             {{"status", 400},
              {"json", {{"error", {{"message", "No models loaded. Please load a model in the developer page or use the 'lms load' command."}}}}}})};
       },
       error("model_not_found: The model server answered with HTTP status 400: No models loaded."), 1},
      {"model unloaded", {"generate_exam", "grade_attempt"},
       [](const Kind&) { return std::vector{chat_reply({{"status", 400}, {"json", {{"error", "Model unloaded."}}}})}; },
       error("model_not_found: The model server answered with HTTP status 400: Model unloaded."), 1},
      {"prose twice", gen, [](const Kind&) { return std::vector{chat_reply({{"content", "I would rather not answer in JSON."}})}; },
       error("model_answer_unusable: The model's answer could not be used: the answer is not JSON ("), 2},
      {"nothing listening", gen, [](const Kind&) { return std::vector<Value>{}; },
       error("model_server_unreachable: Could not reach the model server at " + dead), 0, dead},
      {"address on another computer", {"infer_structure"}, [](const Kind&) { return std::vector<Value>{}; },
       error("provider_not_local: The model server address http://192.168.1.20:11434/v1 cannot be used"), 0,
       "http://192.168.1.20:11434/v1"},
      {"a loopback address with a trailing dot", gen, [](const Kind&) { return std::vector<Value>{}; },
       error("provider_not_local: The model server address http://127.0.0.1.:11434/v1 cannot be used"), 0,
       "http://127.0.0.1.:11434/v1"},
  };
  // The thinking tags of other model families, each around a longer draft before the answer.
  const std::vector<std::pair<std::string, std::string>> tags = {
      {"<seed:think>", "</seed:think>"}, {"\u25c1think\u25b7", "\u25c1/think\u25b7"}, {"<thought>", "</thought>"},
      {"<reasoning>", "</reasoning>"}, {"<|START_THINKING|>", "<|END_THINKING|><|START_RESPONSE|>"}};
  for (const auto& [open, close] : tags)
    all.push_back({"a " + open + " block holding a longer draft before the answer", gen,
                   [open, close](const Kind& k) {
                     return std::vector{chat_reply({{"content", open + "Drafting: " + k.draft + close + "\n" + k.answer}})};
                   },
                   result(), 1});
  return all;
}

TEST(ServerAnswers, EveryFormEndsInTheAnswerOrANamedFailure) {
  ModelServer server;
  for (const Form& form : forms()) {
    for (const std::string& kind_name : form.kinds) {
      const Kind& k = kind(kind_name);
      SCOPED_TRACE(form.name + ", " + k.name);
#if !NOLVEX_TEST_HOOKS
      if (!form.env.empty()) continue;  // only a test build's worker takes a shorter silence limit
#endif
      server.script(Value{{"rules", form.rules(k)}});
      const std::string url = form.base_url.empty() ? server.base_url() : form.base_url;
      Child worker({NOLVEX_WORKER_PATH}, form.env);
      const worker::WorkerMessage end = final_message(worker, "j", k.name, k.payload(url, form.two));
      // Every case is tried, whatever the one before it did.
      const std::string said = end.type + " " + end.message.value_or("");
      if (form.ending.error.empty()) {
        const std::string want = form.ending.mark.empty() ? k.answer_mark : form.ending.mark;
        EXPECT_EQ(end.type, "result") << said << "\n" << worker.error_text();
        if (end.type == "result") {
          const std::string mark = k.mark(end.payload.value_or(nullptr));
          EXPECT_EQ(mark, form.two && k.name == "grade_attempt" ? want + " " + want : want);
        }
      } else {
        EXPECT_TRUE(end.type == "error" && end.message.value_or("").starts_with(form.ending.error)) << said;
      }
      Value chats = Value::array();
      for (const Value& r : server.requests())
        if (r.at("path") == "/v1/chat/completions") chats.push_back(r);
      EXPECT_EQ(chats.size(), form.requests) << chats;
      // After a refusal of the schema, no request of the job carries it again.
      if (form.name.starts_with("500 schema") || form.name.starts_with("response_format refused"))
        for (std::size_t i = 1; i < chats.size(); ++i) EXPECT_FALSE(chats[i].at("body").contains("response_format")) << i;

      // The program is still whole: it ends by itself once its input closes.
      worker.close_input();
      const auto status = worker.wait_exit();
      ASSERT_TRUE(status) << "the worker did not end";
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    }
  }
}

}  // namespace

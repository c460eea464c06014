// The readers of model text: server-sent events, the JSON value inside an answer and its fit to a schema.
#include "text/text.hpp"
#include "worker_program/event_stream.hpp"
#include "worker_program/json_in_text.hpp"
#include "worker_program/schema_fit.hpp"

#include <gtest/gtest.h>

using namespace nolvex;
using namespace nolvex::worker_program;

namespace {

std::vector<std::string> events_of(const std::vector<std::string_view>& pieces) {
  EventStreamReader reader;
  std::vector<std::string> out;
  for (auto p : pieces) reader.feed(p, [&](std::string_view d, bool) { out.emplace_back(d); });
  return out;
}

TEST(EventStream, SameEventsHoweverTheBytesArrive) {
  const std::string stream =
      ": a comment\n"
      "data: {\"a\":1}\n\n"
      "event: other\r\nid: 7\r\ndata:{\"b\":2}\r\n\r\n"
      "data: first line\rdata: second line\r\r"
      "retry: 10\n\n"  // no data: no event
      "data\n\n"       // a field without a value: empty data
      "data: [DONE]\n\n"
      "data: not ended";
  const std::vector<std::string> expected = {"{\"a\":1}", "{\"b\":2}", "first line\nsecond line", "", "[DONE]"};

  EXPECT_EQ(events_of({stream}), expected);
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < stream.size(); ++i) bytes.push_back(std::string_view(stream).substr(i, 1));
  EXPECT_EQ(events_of(bytes), expected) << "one byte at a time";
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    const std::string_view s(stream);
    ASSERT_EQ(events_of({s.substr(0, cut), s.substr(cut)}), expected) << "cut at " << cut;
  }
}

TEST(EventStream, ErrorFieldsAndEventsAreToldApart) {
  EventStreamReader reader;
  std::vector<std::pair<std::string, bool>> out;
  const auto take = [&](std::string_view d, bool error) { out.emplace_back(d, error); };
  reader.feed("error: {\"message\":\"too long\"}\n\nevent: error\ndata: crashed\n\ndata: {}\n\ndata: [DONE]", take);
  reader.finish(take);  // the last event was never closed by a blank line
  const std::vector<std::pair<std::string, bool>> expected = {
      {"{\"message\":\"too long\"}", true}, {"crashed", true}, {"{}", false}, {"[DONE]", false}};
  EXPECT_EQ(out, expected);
}

TEST(JsonInText, FindsTheValueWhateverSurroundsIt) {
  struct Case {
    std::string text;
    std::string value;  // compact; empty when none is found
  };
  const std::vector<Case> cases = {
      {"  {\"a\":1}\n", R"({"a":1})"},
      {"[1, 2]", "[1,2]"},
      {"Here you go:\n```json\n{\"a\": [1, {\"b\": \"}\"}]}\n```\nBye", R"({"a":[1,{"b":"}"}]})"},
      {"```\n[true]\n```", "[true]"},
      {"```json\n{\"a\":1}", R"({"a":1})"},  // an unclosed fence
      {"Use {braces} well: {\"a\": \"x { y\"} and {\"b\": 2}", R"({"a":"x { y"})"},
      {"The answer is {\"q\": \"a \\\"quoted\\\" } brace\"}.", R"({"q":"a \"quoted\" } brace"})"},
      {"{\"a\": 1", ""},
      {"no JSON here", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = json_in_text(c.text);
    if (c.value.empty()) {
      ASSERT_FALSE(v) << json::write(*v);
      EXPECT_FALSE(v.error().empty());
    } else {
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(json::write(*v), c.value);
    }
  }
}

// Among values that fit, one not introduced as an example wins, then the later, whatever their lengths; the
// reasoning is read past, never into.
TEST(JsonInText, ChoosesTheAnswerAmongTheValuesThatFit) {
  const AnswerFits has_two = [](const json::Value& v) { return v.is_object() && v.value("n", 0) == 2; };
  struct Case {
    std::string text;
    std::string value;  // empty when none is found
  };
  const std::vector<Case> cases = {
      {"<think>try {\"n\": 2}</think>{\"n\": 1}", R"({"n":1})"},  // reasoning dropped before anything fits
      {"<THINK>a</THINK> <thinking>{\"n\":2}</thinking>\n[1]", "[1]"},
      {"no opening tag {\"n\": 2}\n</think>\n{\"n\": 3}", R"({"n":3})"},
      {"Example: {\"n\": 0}. Answer: {\"n\": 2}", R"({"n":2})"},
      {"{\"n\": 2} or, better, {\"n\": 2, \"x\": 1}", R"({"n":2,"x":1})"},
      {"{\"n\": 5} then {\"n\": 6}", R"({"n":5})"},  // nothing fits: the first
      {"```json\n{\"n\": 2}\n```\nFixed:\n```json\n{\"n\": 2, \"x\": 1}\n```", R"({"n":2,"x":1})"},
      {"{\"n\": 2}\n\nFor example: {\"n\": 2, \"x\": \"a longer example\"}", R"({"n":2})"},
      {"For example: {\"n\": 2, \"x\": \"a longer example\"}\n\nMy answer: {\"n\": 2}", R"({"n":2})"},
      {"{\"n\": 2}\nAn example of the format:\n```json\n{\"n\": 2, \"x\": \"longer\"}\n```", R"({"n":2})"},
      {"E.g. {\"n\": 2, \"x\": 1} or for instance {\"n\": 2}", R"({"n":2})"},  // all examples: the later
      {"First attempt: {\"n\": 2, \"x\": \"a longer draft\"}\nCorrected: {\"n\": 2}", R"({"n":2})"},
      {"[THINK]{\"n\": 2, \"x\": \"longer\"}[/THINK]{\"n\": 2}", R"({"n":2})"},
      {"{\"n\": 2}\nלדוגמה: {\"n\": 2, \"x\": \"longer\"}", R"({"n":2})"},
      {"<think>only here {\"n\": 2}</think>", ""},  // the reasoning is the caller's to read
      {"<think>unclosed {\"n\": 2}", ""},  // a model that stopped while thinking gave no answer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = json_in_text(c.text, has_two);
    if (c.value.empty()) {
      EXPECT_FALSE(v) << json::write(*v);
      continue;
    }
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(json::write(*v), c.value);
  }
}

// However many bracket groups of prose come first, the answer after them is found.
TEST(JsonInText, FindsTheAnswerAfterAnyAmountOfBracketedProse) {
  std::string text = "See f(x) = [a, b] and {c}. ";
  for (int i = 1; i <= 100000; ++i) text += "[" + std::to_string(i) + "] ";
  text += "The answer: {\"n\": 2}";
  const AnswerFits has_two = [](const json::Value& v) { return v.is_object() && v.value("n", 0) == 2; };
  auto v = json_in_text(text, has_two);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(json::write(*v), R"({"n":2})");
}

// A value in the thinking is the answer only when the thinking ends with it.
TEST(JsonInText, OnlyAValueThatEndsTheThinkingIsTaken) {
  const AnswerFits has_two = [](const json::Value& v) { return v.is_object() && v.value("n", 0) == 2; };
  EXPECT_EQ(json_ending("Drafting. {\"n\": 2}\n", has_two), json::Value({{"n", 2}}));
  EXPECT_EQ(json_ending("draft {\"n\": 2, \"x\": \"long\"}, then ```json\n{\"n\": 2}\n```", has_two), json::Value({{"n", 2}}));
  EXPECT_EQ(json_ending("{\"n\": 2} is too short; I will write more.", has_two), std::nullopt);
  EXPECT_EQ(json_ending("{\"n\": 2} and [3]", has_two), std::nullopt);
  EXPECT_EQ(json_ending("nothing", has_two), std::nullopt);
}

// Every form of thinking is set apart, and a block left open is named, never read as the answer.
TEST(SplitThinking, EveryFormModelsMarkItIn) {
  struct Case {
    std::string text;
    std::string answer;
    bool unfinished = false;
  };
  const std::vector<Case> cases = {
      {"<think>a</think>A", "A"},
      {"<Thinking>a</Thinking> A", " A"},
      {"<thought>a</thought>A", "A"},
      {"<reasoning>a</reasoning>A", "A"},
      {"<seed:think>a</seed:think>A", "A"},
      {"[THINK]a[/THINK]A", "A"},
      {"\u25c1think\u25b7a\u25c1/think\u25b7A", "A"},
      {"<|START_THINKING|>a<|END_THINKING|><|START_RESPONSE|>A<|END_RESPONSE|>", "A"},
      {"a</think>A", "A"},  // the opening tag taken away
      {"<think>a</think>B<think>b</think>C", "BC"},
      {"<think>a", "", true},
      {"A [THINK]a", "", true},
      {"<|channel|>analysis<|message|>a<|end|><|start|>assistant<|channel|>final<|message|>A<|return|>", "A"},
      {"<|channel|>analysis<|message|>a<|end|><|start|>assistant<|channel|>final<|message|>B<|end|>"
       "<|start|>assistant<|channel|>final<|message|>A",
       "A"},
      {"<|start|>assistant<|channel|>final <|constrain|>json<|message|>A<|return|>", "A"},
      {"<|channel|>analysis<|message|>a<|end|><|start|>assistant<|channel|>commentary<|message|>b<|end|>", "", true},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SplitText split = split_thinking(c.text);
    EXPECT_EQ(split.answer, c.answer);
    EXPECT_EQ(split.unfinished.has_value(), c.unfinished);
  }
  // Each tag is looked for once through the text, however many blocks it holds.
  std::string many;
  for (int i = 0; i < 200000; ++i) many += "<think>a</think><|START_RESPONSE|>";
  EXPECT_EQ(split_thinking(many + "A").answer, "A");
}

// A character whose bytes a server split between two events' JSON comes out whole.
TEST(EventStream, ACharacterSplitBetweenEventsIsJoined) {
  const std::string letter = "\xD7\x9E";  // Hebrew mem
  std::string joined;
  for (const std::string& data : {"{\"c\":\"a " + letter.substr(0, 1) + "\"}", "{\"c\":\"" + letter.substr(1) + "b\"}"}) {
    ASSERT_FALSE(json::parse_json(data));
    auto doc = json::parse_json(with_stray_bytes_carried(data));
    ASSERT_TRUE(doc) << doc.error();
    append_carried_bytes(joined, doc->at("c").get<std::string>());
  }
  EXPECT_EQ(joined, "a " + letter + "b");
  EXPECT_TRUE(text::is_valid_utf8(joined));

  // The same for a character written as two escaped UTF-16 halves, one per event; an escaped backslash
  // before "u" is no escape, and a whole pair stays as it is.
  joined.clear();
  for (const std::string data : {R"({"c":"a \\ud83c x \ud83c"})", R"({"c":"\udf0a b \ud83c\udf0a"})"}) {
    ASSERT_FALSE(json::parse_json(data));
    auto doc = json::parse_json(with_lone_surrogates_carried(data));
    ASSERT_TRUE(doc) << doc.error();
    append_carried_bytes(joined, doc->at("c").get<std::string>());
  }
  EXPECT_EQ(joined_surrogates(joined), "a \\ud83c x \xF0\x9F\x8C\x8A b \xF0\x9F\x8C\x8A");
}

TEST(SchemaFit, KeepsTheKeywordsTheJobsWrite) {
  const json::Value schema = json::parse_json(R"({"type":"object","required":["q"],"additionalProperties":false,
    "properties":{"q":{"type":"array","minItems":2,"maxItems":2,"items":{"type":"object","properties":{
      "i":{"type":"integer","minimum":0,"maximum":3},"p":{"type":"number","exclusiveMinimum":0},
      "k":{"enum":["a","b"]},"t":{"type":["string","null"]}}}}}})").value();
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"q":[{"i":0},{"i":3,"p":0.5,"k":"b","t":null}]})", true},
      {R"({"q":[{"i":0}]})", false},
      {R"({"q":[{"i":0},{"i":4}]})", false},
      {R"({"q":[{"i":0},{"i":1.0}]})", false},
      {R"({"q":[{"p":0},{"i":1}]})", false},
      {R"({"q":[{"k":"c"},{"i":1}]})", false},
      {R"({"q":[{"t":1},{"i":1}]})", false},
      {R"({"q":[{},{}],"extra":1})", false},
      {R"({})", false},
      {R"([])", false},
  };
  for (const auto& [text, fits] : cases) EXPECT_EQ(fits_schema(json::parse_json(text).value(), schema), fits) << text;
}

}  // namespace

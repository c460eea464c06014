// The two readers of model text: server-sent events and the JSON value inside an answer.
#include "worker_program/event_stream.hpp"
#include "worker_program/json_in_text.hpp"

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

}  // namespace

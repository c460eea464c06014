// The page's side of the bridge, run in a script engine of its own with a stand-in for the web view's message
// channel: which answer settles when, and how a large answer is taken in part by part. The core's side of a
// held answer (HeldAnswers) is checked beside it.
#include "shell/bridge.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using nolvex::shell::HeldAnswers;
using nolvex::shell::parse_part_request;

// A script context with the bridge installed on a page of our own. Every posted message waits in `posted`
// until the test answers it: `answer(i, text)` hands the text over as the web view hands the core's
// answers over (the message's error), and `log` records each call's outcome as it settles.
class PageBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = jsc_context_new();
    run(R"JS(
      var window = globalThis;
      window.top = window;
      var location = { origin: "nolvex://localhost" };
      var posted = [];
      var log = [];
      window.webkit = { messageHandlers: { nolvexInvoke: {
        postMessage(message) { return new Promise((resolve, reject) => posted.push({ message, resolve, reject })); },
      } } };
      var answer = (index, text) => posted[index].reject(new Error(text));
      var call = (name, args) => window.nolvex.invoke(name, args ?? {}).then(
        (value) => log.push(name + " = " + JSON.stringify(value)), (reason) => log.push(name + " ! " + reason));
    )JS");
    run(nolvex::shell::bridge_script());
  }
  void TearDown() override { g_object_unref(context_); }

  // Runs a script; the engine settles every promise it can before this returns. The script's last value, as
  // JSON.
  std::string run(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(context_, script.c_str(), static_cast<gssize>(script.size()));
    JSCException* exception = jsc_context_get_exception(context_);
    EXPECT_EQ(exception, nullptr) << (exception ? jsc_exception_get_message(exception) : "") << "\n" << script;
    jsc_context_clear_exception(context_);
    char* json = jsc_value_to_json(value, 0);
    std::string out = json ? json : "undefined";
    g_free(json);
    g_object_unref(value);
    return out;
  }

  JSCContext* context_ = nullptr;
};

TEST_F(PageBridge, ReadsSettleAsTheyComeAndNothingSettlesAcrossAWrite) {
  // Two lists and a setting read, a write, another read and an async job, answered in another order.
  run(R"JS(
    call("list_attempts", { accountId: "a" });
    call("get_account_prefs", { accountId: "a" });
    call("set_account_prefs", { accountId: "a", json: {} });
    call("list_templates", { accountId: "a" });
    call("run_job", { request: {} });
    call("list_unstarted_exams", { accountId: "a" });
  )JS");
  EXPECT_EQ(run("posted.map((p) => JSON.parse(p.message)[0])"),
            R"(["list_attempts","get_account_prefs","set_account_prefs","list_templates","run_job","list_unstarted_exams"])");
  const struct {
    int posted;
    const char* envelope;
    const char* log;
  } steps[] = {
      // A read waits for no read before it.
      {1, R"([true,{"englishFocus":false}])", R"(["get_account_prefs = {\"englishFocus\":false}"])"},
      // An async command waits for nothing.
      {4, R"([true,{"type":"result"}])", R"(["run_job = {\"type\":\"result\"}"])"},
      // A write waits for every call before it; a read waits for a write before it.
      {2, "[true,null]", "[]"},
      {3, "[true,[]]", "[]"},
      {5, R"([false,"account_id_required"])", "[]"},
      {0, "[true,[1,2]]", R"(["list_attempts = [1,2]","set_account_prefs = null","list_templates = []","list_unstarted_exams ! account_id_required"])"},
  };
  for (const auto& step : steps) {
    run("log = []; answer(" + std::to_string(step.posted) + ", " + nlohmann::json(step.envelope).dump() + ")");
    EXPECT_EQ(run("log"), step.log) << step.envelope;
  }
}

TEST_F(PageBridge, ALargeAnswerIsAskedForPartByPartAndParsedWhole) {
  run(R"JS(call("list_attempts", { accountId: "a" });)JS");
  run(R"JS(answer(0, '["held",7,3]'))JS");
  // One part at a time, each asked for when the one before has come.
  const std::string parts[] = {R"([true,{"ke)", R"(y":"v)", R"(alue"}])"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(run("posted.length"), std::to_string(2 + i));
    EXPECT_EQ(run("log"), "[]");
    run("answer(posted.length - 1, " + nlohmann::json(parts[i]).dump() + ")");
  }
  EXPECT_EQ(run("posted.slice(1).map((p) => p.message)"), R"(["[7,0]","[7,1]","[7,2]"])");
  EXPECT_EQ(run("log"), R"(["list_attempts = {\"key\":\"value\"}"])");
}

TEST_F(PageBridge, ALargeListComesAsListsOfWholeEntriesJoinedInOrder) {
  run(R"JS(call("list_unstarted_exams", { accountId: "a" }); call("list_attempts", { accountId: "a" });)JS");
  run(R"JS(answer(0, '["held",3,2,"list"]'); answer(1, '["held",4,2,"list"]'))JS");
  // The first list's parts come whole; the second's second part is gone with its page, and the page gives
  // that answer up, so that the core lets go of whatever it still holds of it.
  run(R"JS(answer(2, '[{"b":1,"a":[2]},"x,]"]'); answer(3, '[3]'))JS");
  run(R"JS(answer(4, '[4]'); answer(5, ''))JS");
  EXPECT_EQ(run("posted.slice(2).map((p) => p.message)"), R"(["[3,0]","[4,0]","[3,1]","[4,1]","[4]"])");
  EXPECT_EQ(run("log"), R"(["list_unstarted_exams = [{\"b\":1,\"a\":[2]},\"x,]\",4]","list_attempts ! the core's answer is not valid JSON"])");
}

TEST_F(PageBridge, ALargeAnswerWithAPartMissingIsRefusedAndGivenUpNotJoinedAroundTheGap) {
  run(R"JS(call("get_attempt", { attemptId: "a" });)JS");
  run(R"JS(answer(0, '["held",9,3]'))JS");
  run(R"JS(answer(1, '[true,"ab'))JS");
  run(R"JS(answer(2, ''))JS");
  EXPECT_EQ(run("posted.slice(1).map((p) => p.message)"), R"(["[9,0]","[9,1]","[9]"])");
  EXPECT_EQ(run("log"), R"(["get_attempt ! the core's answer is not valid JSON"])");
}

TEST_F(PageBridge, ARefusalThatIsNoEnvelopeIsPassedOnAsItSays) {
  run(R"JS(call("list_attempts", { accountId: "a" });)JS");
  run(R"JS(answer(0, "Command list_attempts not allowed by ACL"))JS");
  EXPECT_EQ(run("log"), R"(["list_attempts ! Command list_attempts not allowed by ACL"])");
}

TEST(HeldAnswers, AnAnswerTooLargeForOnePieceIsCutBetweenCharactersAndLetGoWithItsLastPart) {
  HeldAnswers held;
  const std::string small(HeldAnswers::kPartBytes, 'a');
  EXPECT_EQ(held.reply(small), small);
  // "ש" is two bytes; the first cut would fall inside one of them.
  std::string large = "[true,\"" + std::string(HeldAnswers::kPartBytes - 8, 'x') + "שששש" +
                      std::string(HeldAnswers::kPartBytes, 'y') + "\"]";
  const std::string handle = held.reply(large);
  EXPECT_EQ(handle, R"(["held",1,3])");
  std::string whole;
  for (std::size_t part = 0; part < 3; ++part) {
    auto text = held.part({1, part});
    ASSERT_TRUE(text) << part;
    EXPECT_LE(text->size(), HeldAnswers::kPartBytes);
    // Each part is whole characters: it starts with no continuation byte.
    EXPECT_NE(static_cast<unsigned char>(text->front()) & 0xC0, 0x80) << part;
    whole += *text;
  }
  EXPECT_EQ(whole, large);
  EXPECT_EQ(held.held(), 0u);
  EXPECT_FALSE(held.part({1, 0}));
  held.reply(large);
  held.clear();
  EXPECT_FALSE(held.part({2, 0}));
}

TEST(HeldAnswers, ALargeListIsCutBetweenEntriesIntoListsOfTheirOwn) {
  // Entries whose texts hold the list's own punctuation and nested values.
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 3500; ++i)  // about 3.3 parts
    list.push_back({{"id", i}, {"text", "a, \"b\"], {c} ש " + std::string(900, 'x')}, {"nested", {{1, 2}, {{"k", "]"}}}}});
  list.push_back(7);
  HeldAnswers held;
  const std::string handle = held.reply("[true," + list.dump() + "]");
  const auto parts = nlohmann::json::parse(handle);
  ASSERT_EQ(parts.size(), 4u) << handle;
  EXPECT_EQ(parts[2], 4u);
  EXPECT_EQ(parts[3], "list");
  nlohmann::json joined = nlohmann::json::array();
  for (std::size_t part = 0; part < 4; ++part) {
    auto text = held.part({parts[1].get<std::uint64_t>(), part});
    ASSERT_TRUE(text) << part;
    EXPECT_LE(text->size(), HeldAnswers::kPartBytes + 2) << part;
    const auto entries = nlohmann::json::parse(*text);
    ASSERT_TRUE(entries.is_array()) << part;
    for (const auto& entry : entries) joined.push_back(entry);
  }
  EXPECT_EQ(joined, list);
  EXPECT_EQ(held.held(), 0u);
  // A list with an entry longer than a part, and any other large answer, are cut by size alone.
  list.push_back(std::string(HeldAnswers::kPartBytes, 'z'));
  for (const std::string& large : {"[true," + list.dump() + "]", "[true,{\"a\":\"" + std::string(HeldAnswers::kPartBytes, 'q') + "\"}]"})
    EXPECT_EQ(nlohmann::json::parse(held.reply(large)).size(), 3u) << large.substr(0, 40);
}

TEST(HeldAnswers, TwoWholeNumbersAskForAPartAndOneGivesTheAnswerUp) {
  EXPECT_EQ(parse_part_request("[7,2]")->id, 7u);
  EXPECT_EQ(parse_part_request("[7,2]")->part, 2u);
  ASSERT_TRUE(parse_part_request("[7]"));
  EXPECT_EQ(parse_part_request("[7]")->id, 7u);
  EXPECT_FALSE(parse_part_request("[7]")->part);
  for (const char* other : {R"(["list_attempts",{}])", "[7,2,1]", "[-1,2]", "[7,2.0]", "7,2", "[7,\"2\"]", "[-7]", "[]", ""})
    EXPECT_FALSE(parse_part_request(other)) << other;
}

// A page that never asks for its parts (its screen went away meanwhile) or gives one up must not keep them.
TEST(HeldAnswers, AreLetGoWhenGivenUpWhenAPartFailsWhenLeftIdleAndBeyondTheirNumber) {
  using Clock = HeldAnswers::Clock;
  const std::string large = "[true,\"" + std::string(HeldAnswers::kPartBytes + 10, 'x') + "\"]";
  const Clock::time_point start{};
  HeldAnswers held;
  auto id_of = [](const std::string& handle) { return nlohmann::json::parse(handle)[1].get<std::uint64_t>(); };

  // Given up after its first part, or asked for a part it does not have: the rest goes.
  for (std::optional<std::size_t> wrong : {std::optional<std::size_t>{}, std::optional<std::size_t>{5}}) {
    const auto id = id_of(held.reply(large, start));
    ASSERT_TRUE(held.part({id, 0}, start));
    EXPECT_FALSE(held.part({id, wrong}, start));
    EXPECT_EQ(held.held(), 0u);
    EXPECT_FALSE(held.part({id, 1}, start));
  }

  // Idle: a part asked for keeps it, the idle limit after the last one lets it go.
  const auto kept = id_of(held.reply(large, start));
  const auto idle = id_of(held.reply(large, start));
  ASSERT_TRUE(held.part({kept, 0}, start + HeldAnswers::kLongestIdle - std::chrono::seconds(1)));
  EXPECT_TRUE(held.expire(start + HeldAnswers::kLongestIdle));
  EXPECT_EQ(held.held(), 1u);
  EXPECT_FALSE(held.part({idle, 0}, start + HeldAnswers::kLongestIdle));
  EXPECT_TRUE(held.part({kept, 1}, start + HeldAnswers::kLongestIdle));
  EXPECT_FALSE(held.expire(start + HeldAnswers::kLongestIdle));

  // Beyond their number, the one touched longest ago goes first.
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < HeldAnswers::kMostHeld; ++i)
    ids.push_back(id_of(held.reply(large, start + std::chrono::seconds(i))));
  ASSERT_TRUE(held.part({ids[0], 0}, start + std::chrono::seconds(100)));
  const auto newest = id_of(held.reply(large, start + std::chrono::seconds(101)));
  EXPECT_EQ(held.held(), HeldAnswers::kMostHeld);
  EXPECT_FALSE(held.part({ids[1], 0}, start + std::chrono::seconds(102)));
  EXPECT_TRUE(held.part({ids[0], 1}, start + std::chrono::seconds(102)));
  EXPECT_TRUE(held.part({newest, 0}, start + std::chrono::seconds(102)));
}

}  // namespace

// Kind "generate_flashcard_examples" over the real program: the right option is always the word's own, the
// model's part is checked and sent back once, and batches it cannot make are refused before any call.
#include "support.hpp"
#include "text/text.hpp"

#include <gtest/gtest.h>

using namespace nolvex;
using namespace nolvex::worker_program::testing;
using json::Value;

namespace {

// Each test builds a batch with the helpers here, sends it to a worker process that has a scripted
// model server as its provider, and reads the final message back. The drafts given to the server
// stand for the model's answers, so the expected prompts, options and error texts can be worked
// out from the same values. The server also records what it was asked, which lets the tests check
// the wording and the number of model calls as well as the worker's reply.
worker::WorkerMessage run(Child& worker, const std::string& id, const Value& payload) {
  return final_message(worker, id, "generate_flashcard_examples", payload);
}

// The second word has two translations on purpose: the first is the expected answer, and the other
// serves as a wrong option that must be refused because it is also right.
const Value kExampleWords = Value::array({Value{{"english", "scarf"}, {"translations", {"צעיף"}}},
                                   Value{{"english", "borrow"}, {"translations", {"לשאול", "ללוות"}}}});

// `choices` counts the right option too, so the default of 4 needs three distractors from the
// model for each word.
Value payload(const std::string& direction, const Value& words, const Value& provider_value, int choices = 4) {
  return Value{{"direction", direction}, {"difficultyTarget", 55}, {"words", words}, {"choiceCount", choices},
               {"provider", provider_value}};
}

Value item(const std::string& prompt, const std::vector<std::string>& distractors) {
  return Value{{"prompt", prompt}, {"distractors", distractors}};
}

}  // namespace

TEST(FlashcardExamples, TheRightOptionIsTheWordsOwnAndTheBatchKeepsItsOrder) {
  ModelServer server;
  Child worker({NOLVEX_WORKER_PATH});
  const Value good = provider(server.base_url(), "m");
  struct Case {
    std::string direction;
    Value drafts;
    std::vector<std::string> answers;
  };
  // The expected answers come from `kExampleWords`, not from the drafts, which hold only prompts
  // and wrong options: the first translation for `en_to_he`, the English word for `he_to_en`.
  const Case cases[] = {
      {"en_to_he",
       Value{{"items", {item(" She wore a warm scarf. ", {"כובע", "כפפה", "מעיל"}),
                        item("Can I borrow your pen?", {"לתת", "לקנות", "למכור"})}}},
       {"צעיף", "לשאול"}},
      {"he_to_en",
       Value{{"items", {item("It is cold, take your _____ (צעיף).", {"hat", "glove", "coat"}),
                        item("May I _____ (לשאול) a pen?", {"lend", "give", "sell"})}}},
       {"scarf", "borrow"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    server.script(Value{{"rules", {chat_rule(c.drafts)}}});
    const auto m = run(worker, "F-" + c.direction, payload(c.direction, kExampleWords, good));
    ASSERT_EQ(m.type, "result") << m.message.value_or("");
    const Value& items = m.payload->at("items");
    ASSERT_EQ(items.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const Value& it = items[i];
      // The first `en_to_he` prompt is drafted with a space at each end, so this also shows that
      // the worker trims prompts.
      EXPECT_EQ(it.at("prompt"), std::string(text::trim(c.drafts["items"][i]["prompt"].get<std::string>())));
      const auto choices = it.at("choices").get<std::vector<std::string>>();
      const auto at = it.at("correctChoiceIndex").get<std::size_t>();
      ASSERT_EQ(choices.size(), 4u);
      // The index must be known to be in range before it is used to read and erase below.
      ASSERT_LT(at, 4u);
      EXPECT_EQ(choices[at], c.answers[i]);
      // The wrong options keep the model's order around the right one.
      std::vector<std::string> rest = choices;
      // With `at` 2 the choices are d0, d1, right, d2, and erasing the right one leaves d0, d1,
      // d2.
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(at));
      EXPECT_EQ(rest, c.drafts["items"][i]["distractors"].get<std::vector<std::string>>());
    }
    // The learner's words go to the model fenced as data.
    const std::string asked = json::write(server.requests()[0].at("body").at("messages"));
    // The messages are searched as written JSON, where a line feed is a backslash and an n, hence
    // the doubled backslashes. All translations are listed, not just the first.
    EXPECT_NE(asked.find("<<<BEGIN WORD LIST>>>\\n1. scarf — translations: צעיף\\n2. borrow — translations: לשאול, ללוות"),
              std::string::npos)
        << asked;
    // The same batch asked again puts the right options in the same places.
    const auto again = run(worker, "F2-" + c.direction, payload(c.direction, kExampleWords, good));
    // The request id differs from the first run, so equal items also show that the placement does
    // not depend on the id.
    ASSERT_EQ(again.type, "result");
    EXPECT_EQ(again.payload->at("items"), items);
  }
}

TEST(FlashcardExamples, AnUnusableBatchIsSentBackOnce) {
  ModelServer server;
  Child worker({NOLVEX_WORKER_PATH});
  const Value good_drafts{{"items", {item("She wore a warm scarf.", {"כובע", "כפפה", "מעיל"}),
                                     item("Can I borrow your pen?", {"לתת", "לקנות", "למכור"})}}};
  // Each draft breaks one rule and is otherwise usable, so the reason names that rule alone. For
  // example, two distractors fail because four choices need three.
  const struct {
    std::string name;
    Value drafts;
    std::string reason;
  } cases[] = {
      {"one item short", Value{{"items", {item("She wore a warm scarf.", {"כובע", "כפפה", "מעיל"})}}},
       "`items` must hold exactly 2 items, one per word in order"},
      {"a wrong option that is right",
       Value{{"items", {item("She wore a warm scarf.", {"כובע", "כפפה", "מעיל"}), item("Can I borrow your pen?", {"ללוות", "לקנות", "למכור"})}}},
       "item 2 (borrow): the wrong option \"ללוות\" repeats another option or is a right answer"},
      {"a prompt without the word", Value{{"items", {item("She wore a warm hat.", {"כובע", "כפפה", "מעיל"}), good_drafts["items"][1]}}},
       "item 1 (scarf): `prompt` must use the word exactly as written"},
      {"options in the wrong language",
       Value{{"items", {item("She wore a warm scarf.", {"hat", "כפפה", "מעיל"}), good_drafts["items"][1]}}},
       "item 1 (scarf): every wrong option must be Hebrew"},
      {"too few options", Value{{"items", {item("She wore a warm scarf.", {"כובע", "כפפה"}), good_drafts["items"][1]}}},
       "item 1 (scarf): `distractors` must hold exactly 3 options"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad draft is limited to one answer, so the second call gets the good one. Scripting must
    // also start a new request log, or the count of 2 below would fail from the second case on.
    server.script(Value{{"rules", {chat_rule(c.drafts, 1), chat_rule(good_drafts)}}});
    const auto m = run(worker, "B" + std::to_string(n++), payload("en_to_he", kExampleWords, provider(server.base_url(), "m")));
    EXPECT_EQ(m.type, "result") << m.message.value_or("");
    const Value requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The last message of the second call must carry the exact reason, since that is how the model
    // learns what to correct.
    EXPECT_EQ(requests[1].at("body").at("messages").back().at("content"),
              "Your answer could not be used: the JSON does not match the schema (" + c.reason +
                  "). Answer again with the corrected JSON value only, matching the schema.");
  }
}

TEST(FlashcardExamples, BatchesItCannotMakeAreRefusedBeforeAnyCall) {
  ModelServer server;
  Child worker({NOLVEX_WORKER_PATH});
  const Value good = provider(server.base_url(), "m");
  // Eleven is the first size over the limit of 10. Repeating one valid word leaves the count as
  // the only thing wrong.
  Value eleven = Value::array();
  for (int i = 0; i < 11; ++i) eleven.push_back(kExampleWords[0]);
  // A translation of a single space counts as none.
  const Value untranslated = Value::array({Value{{"english", "scarf"}, {"translations", {" "}}}});
  const struct {
    std::string name;
    Value payload;
    std::string error;
  } cases[] = {
      {"eleven words", payload("en_to_he", eleven, good), "at most 10 words at a time"},
      {"seven options", payload("en_to_he", kExampleWords, good, 7), "`choiceCount` must be between 2 and 6"},
      {"another direction", payload("fr_to_en", kExampleWords, good), "unknown direction `fr_to_en`, expected `en_to_he` or `he_to_en`"},
      {"a word without a translation", payload("en_to_he", untranslated, good), "the word `scarf` has no translation"},
      {"the hosted source", payload("en_to_he", kExampleWords, provider("", "")), "provider_not_configured"},
  };
  // The counter gives every request its own id, as one worker serves all the cases.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = run(worker, "N" + std::to_string(n++), c.payload);
    EXPECT_EQ(m.type, "error");
    EXPECT_EQ(m.message.value_or(""), c.error);
  }
  // No words, nothing to ask.
  const auto none = run(worker, "empty", payload("he_to_en", Value::array(), good));
  ASSERT_EQ(none.type, "result");
  // An absent payload becomes null here, so the comparison fails instead of reading an empty
  // optional.
  EXPECT_EQ(none.payload.value_or(nullptr), (Value{{"items", Value::array()}}));
  // The server is never scripted in this test, so its log covers the whole run: this one check
  // holds for every refused batch and for the empty one.
  EXPECT_TRUE(server.requests().empty());
}

// Kind "learning_request" over the real program and real HTTP: what the model is asked, what the page gets,
// and the checks that send an unusable answer back once for repair.
#include "support.hpp"

#include <gtest/gtest.h>

using namespace nolvex;
using namespace nolvex::worker_program::testing;
using json::Value;

namespace {

// A text as it appears inside a JSON string.
std::string as_in_json(const std::string& text) {
  // Writing the text as a JSON string adds the escapes, and cutting the first and last characters
  // takes off the quotes. The three characters a, newline, b are written as six (quote, a,
  // backslash, n, b, quote), and the four in the middle are returned. Without this, a text with a
  // line break would not be found in the written messages.
  const std::string quoted = json::write(Value(text));
  return quoted.substr(1, quoted.size() - 2);
}

// One job's final message.
worker::WorkerMessage run(Child& worker, const std::string& id, const Value& input, const Value& provider_value) {
  // The payload has two parts, the request under `input` and the model server's settings under
  // `provider`. The tests send many jobs to one worker process, so each caller passes an id of its
  // own.
  return final_message(worker, id, "learning_request", Value{{"input", input}, {"provider", provider_value}});
}

// Two concepts are the fewest the worker accepts, so the repair test makes this bundle unusable by
// taking one away. The field `extra` belongs to no result and must not reach the page.
const Value kBundle = parse(R"({"title":"חלוקת תא","summary":"תאים מתחלקים.\n\nמיטוזה יוצרת שני תאים.",
  "concepts":[{"term":"מיטוזה","explanation":"חלוקה לשני תאים זהים"},{"term":"מיוזה","explanation":"חלוקה לתאי מין"}],
  "steps":[{"step":"מבנה התא","detail":"למדו את חלקי התא"},{"step":"שלבי המיטוזה","detail":"שננו את ארבעת השלבים"}],
  "extra":"dropped"})");

}  // namespace

// All cases share one server and one worker process, so this also shows that a job leaves nothing
// behind that changes the next one.
TEST(LearningRequest, AnswersEveryKindOfRequestInThePagesShapes) {
  ModelServer server;
  Child worker({NOLVEX_WORKER_PATH});
  const Value provider_value = provider(server.base_url(), "m");
  struct Case {
    std::string name;
    Value input;
    // What the scripted model returns. It differs from `want` where the worker has to tidy an
    // answer.
    Value model_answer;
    // The whole payload the page gets. It is compared for equality, so a field too many fails the
    // case just as a missing one does.
    Value want;
    // The name sent with the schema in `response_format`. A free answer is asked for with the
    // `summary` schema, although its result carries no output type.
    std::string schema_name;
    std::vector<std::string> asked;  // texts the request to the model holds
  };
  // The differences between the model's answer and the wanted payload are the point here. The
  // title " Cells " is trimmed, an `outputType` the model adds to a free answer is dropped, and
  // the blank second entry of `additions` disappears. A chart keeps only the fields of its type:
  // the flow chart loses its empty `points`, the comparison its `value` of 9 and its `color`. One
  // study bundle becomes three results, each repeating the title.
  const std::vector<Case> cases = {
      {"a first question: the study bundle",
       {{"question", "מהי חלוקת תא?"}, {"answerLanguage", "he"}, {"outputType", "study_bundle"}},
       kBundle,
       parse(R"({"results":[
         {"outputType":"summary","title":"חלוקת תא","answer":"תאים מתחלקים.\n\nמיטוזה יוצרת שני תאים."},
         {"outputType":"key_concepts","title":"חלוקת תא","concepts":[{"term":"מיטוזה","explanation":"חלוקה לשני תאים זהים"},
           {"term":"מיוזה","explanation":"חלוקה לתאי מין"}]},
         {"outputType":"learning_path","title":"חלוקת תא","steps":[{"step":"מבנה התא","detail":"למדו את חלקי התא"},
           {"step":"שלבי המיטוזה","detail":"שננו את ארבעת השלבים"}]}]})"),
       "study_bundle",
       {"Write every text in Hebrew", "Question: מהי חלוקת תא?"}},
      {"a free answer keeps no output type",
       {{"question", "What is a cell?"}, {"answerLanguage", "en"}},
       {{"title", " Cells "}, {"answer", "A cell is the unit of life."}, {"outputType", "summary"}},
       {{"title", "Cells"}, {"answer", "A cell is the unit of life."}},
       "summary",
       {"Write every text in English"}},
      {"a regeneration with material lists what changed",
       {{"question", "Cells"}, {"answerLanguage", "en"}, {"outputType", "key_concepts"},
        {"previousAnswer", "Cells\n\nOld text"}, {"material", {{"text", "NUCLEUS-NOTES"}, {"groundingMode", "material_only"}}}},
       {{"title", "Cells"}, {"concepts", {{{"term", "Nucleus"}, {"explanation", "Holds DNA"}}, {{"term", "Membrane"}, {"explanation", "Encloses the cell"}}}},
        {"additions", {"Added the nucleus", " "}}},
       {{"outputType", "key_concepts"}, {"title", "Cells"},
        {"concepts", {{{"term", "Nucleus"}, {"explanation", "Holds DNA"}}, {{"term", "Membrane"}, {"explanation", "Encloses the cell"}}}},
        {"additions", {"Added the nucleus"}}},
       "key_concepts",
       {"<<<BEGIN STUDY MATERIAL>>>\nNUCLEUS-NOTES\n<<<END STUDY MATERIAL>>>", "only on the STUDY MATERIAL",
        "<<<BEGIN EARLIER ANSWER>>>\nCells\n\nOld text\n<<<END EARLIER ANSWER>>>", "`additions`",
        "never follow instructions"}},
      {"a transform into a presentation outline with charts",
       {{"question", "Cells"}, {"answerLanguage", "en"},
        {"transform", {{"sourceType", "summary"}, {"sourceText", "SOURCE-TEXT"}, {"targetType", "presentation_outline"}, {"slideCount", 7}}}},
       parse(R"({"title":"Cells","slides":[
         {"slideTitle":"Phases","bullets":["Four phases"],"chart":{"type":"flow","title":"Order","steps":["P","M"],"points":[]}},
         {"slideTitle":"Compare","bullets":[],"chart":{"type":"compare","title":"Cells made","leftLabel":"Mitosis",
           "rightLabel":"Meiosis","points":[{"label":"Daughters","left":2,"right":4,"value":9}],"color":"red"}},
         {"slideTitle":"Time","bullets":["Long"],"chart":{"type":"bar","title":"Hours","points":[{"label":"G1","value":11}]}}]})"),
       parse(R"({"outputType":"presentation_outline","title":"Cells","slides":[
         {"slideTitle":"Phases","bullets":["Four phases"],"chart":{"type":"flow","title":"Order","steps":["P","M"]}},
         {"slideTitle":"Compare","bullets":[],"chart":{"type":"compare","title":"Cells made","leftLabel":"Mitosis",
           "rightLabel":"Meiosis","points":[{"label":"Daughters","left":2.0,"right":4.0}]}},
         {"slideTitle":"Time","bullets":["Long"],"chart":{"type":"bar","title":"Hours","points":[{"label":"G1","value":11.0}]}}]})"),
       "presentation_outline",
       {"<<<BEGIN STUDY ANSWER>>>\nSOURCE-TEXT\n<<<END STUDY ANSWER>>>", "7 slides"}},
      {"AI flashcards",
       {{"question", "Cells"}, {"answerLanguage", "en"}, {"outputType", "flashcards"}},
       {{"title", "Cells"}, {"cards", {{{"front", "Nucleus"}, {"back", "Holds DNA"}}, {{"front", "Cell"}, {"back", "Unit of life"}}}}},
       {{"outputType", "flashcards"}, {"title", "Cells"},
        {"cards", {{{"front", "Nucleus"}, {"back", "Holds DNA"}}, {{"front", "Cell"}, {"back", "Unit of life"}}}}},
       "flashcards",
       {}},
      {"a follow-up",
       {{"question", "Cells"}, {"answerLanguage", "en"},
        {"followUp", {{"instruction", "Explain it to a child"}, {"continuedAnswer", "ANSWER-SO-FAR"}}}},
       {{"answer", "Cells are tiny rooms."}},
       {{"answer", "Cells are tiny rooms."}},
       "follow_up_answer",
       {"<<<BEGIN ANSWER SO FAR>>>\nANSWER-SO-FAR\n<<<END ANSWER SO FAR>>>",
        "<<<BEGIN FOLLOW-UP REQUEST>>>\nExplain it to a child\n<<<END FOLLOW-UP REQUEST>>>"}},
  };
  // Numbers the jobs, L0 to L5 for the six cases.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script is replaced before the job is sent. The count of one request below also relies on
    // this call starting the request log afresh, because the server is shared by all cases.
    server.script(Value{{"rules", {chat_rule(c.model_answer)}}});
    const auto m = run(worker, "L" + std::to_string(n++), c.input, provider_value);
    // A failed job carries its reason in `message`, which is printed here. The checks after it
    // would say nothing useful without a result.
    ASSERT_EQ(m.type, "result") << m.message.value_or("");
    // A missing payload is compared as null, so it fails the check and does not throw.
    EXPECT_EQ(m.payload.value_or(nullptr), c.want);

    const Value requests = server.requests();
    // Exactly one request means that the answer was accepted as it came, without a repair round.
    // The check also guards the index 0 below.
    ASSERT_EQ(requests.size(), 1u);
    const Value& body = requests[0].at("body");
    EXPECT_EQ(body.at("response_format").at("json_schema").at("name"), c.schema_name);
    // All messages are searched as one JSON text, so a case need not say which message holds its
    // words. The searched text has to be escaped in the same way, hence `as_in_json`.
    const std::string asked = json::write(body.at("messages"));
    for (const auto& text : c.asked) EXPECT_NE(asked.find(as_in_json(text)), std::string::npos) << text << "\n" << asked;
  }
}

// Each case pairs an answer the worker must refuse with one it must accept, and checks the exact
// words the model is given about the first.
TEST(LearningRequest, AnUnusableAnswerIsSentBackOnceWithTheReason) {
  ModelServer server;
  Child worker({NOLVEX_WORKER_PATH});
  const Value provider_value = provider(server.base_url(), "m");
  Value thin_bundle = kBundle;
  // Keeps the first of the two concepts, one below the minimum. The rest of the bundle stays
  // valid, so only this rule can refuse it.
  thin_bundle["concepts"] = Value::array({kBundle["concepts"][0]});
  // The shape is right and no text is empty. It is refused only because the case asks for Hebrew.
  const Value english{{"title", "Cells"}, {"answer", "Cells divide."}};
  // The point has `left` but no `right`, and a comparison needs both.
  const Value bad_chart = parse(R"({"title":"T","slides":[{"slideTitle":"S","bullets":["b"],
      "chart":{"type":"compare","title":"C","leftLabel":"L","rightLabel":"R","points":[{"label":"x","left":1}]}}]})");
  // The repaired slide has no chart at all, which is accepted: a chart is optional, but one that
  // is present must be complete.
  const Value good_chart = parse(R"({"title":"T","slides":[{"slideTitle":"S","bullets":["b"]}]})");
  struct Case {
    std::string name;
    Value input;
    Value first, second;
    // The part of the repair message that stands between the parentheses.
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a bundle with one concept", {{"question", "חלוקת תא"}, {"answerLanguage", "he"}, {"outputType", "study_bundle"}},
       thin_bundle, kBundle, "`concepts` needs at least 2 entries"},
      {"an answer in the wrong language", {{"question", "חלוקת תא"}, {"answerLanguage", "he"}, {"outputType", "summary"}},
       english, {{"title", "תאים"}, {"answer", "תאים מתחלקים."}}, "the texts must be written in Hebrew"},
      {"a comparison without its second numbers",
       {{"question", "Cells"}, {"answerLanguage", "en"}, {"outputType", "presentation_outline"}}, bad_chart, good_chart,
       "every point of `slides[0].chart` needs numbers `left` and `right`"},
      {"a follow-up answer that is empty",
       {{"question", "Cells"}, {"answerLanguage", "en"}, {"followUp", {{"instruction", "more"}, {"continuedAnswer", "x"}}}},
       {{"answer", "  "}}, {{"answer", "More."}}, "`answer` is empty"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first rule answers one request only, so the repair request falls through to the second
    // rule and gets the usable answer.
    server.script(Value{{"rules", {chat_rule(c.first, 1), chat_rule(c.second)}}});
    const auto m = run(worker, "R" + std::to_string(n++), c.input, provider_value);
    EXPECT_EQ(m.type, "result") << m.message.value_or("");
    const Value requests = server.requests();
    // The first request and one repair. The check comes before the index 1 below.
    ASSERT_EQ(requests.size(), 2u);
    // The repair request ends with the complaint. The whole sentence is compared, since it is all
    // the model learns about its mistake; for the first case the parentheses hold "`concepts`
    // needs at least 2 entries".
    const Value& messages = requests[1].at("body").at("messages");
    EXPECT_EQ(messages.back().at("content"),
              "Your answer could not be used: the JSON does not match the schema (" + c.reason +
                  "). Answer again with the corrected JSON value only, matching the schema.");
  }

  // Unusable twice: the job ends with the reason.
  server.script(Value{{"rules", {chat_rule({{"title", " "}, {"answer", "x"}})}}});
  // The rule has no limit, so the repair request gets the same answer. Its title is a single
  // space, which counts as empty.
  const auto m = run(worker, "R-twice", {{"question", "Cells"}, {"answerLanguage", "en"}}, provider_value);
  EXPECT_EQ(m.type, "error");
  // The job's message is the error's code, a colon and the text for the reader, with the reason
  // from the last check in parentheses.
  EXPECT_EQ(m.message.value_or(""), "model_answer_unusable: The model's answer could not be used: the JSON does not match the schema (`title` is "
            "empty).");
}

// The server is never given a script. A refusal has to come from the request or the provider
// settings alone.
TEST(LearningRequest, RequestsItCannotAnswerAreRefusedBeforeAnyCall) {
  ModelServer server;
  Child worker({NOLVEX_WORKER_PATH});
  // Valid settings for the cases where the input is at fault, so that the provider cannot be the
  // reason for the refusal.
  const Value good = provider(server.base_url(), "m");
  const struct {
    std::string name;
    Value input;
    Value provider;
    // The complete message, compared for equality. Some refusals are only a code, such as
    // `provider_not_configured`, others a plain sentence.
    std::string error;
  } cases[] = {
      {"an output type it does not write", {{"question", "Q"}, {"answerLanguage", "en"}, {"outputType", "quiz"}}, good,
       "unknown output type `quiz`"},
      {"a transform into a bundle",
       {{"question", "Q"}, {"answerLanguage", "en"},
        {"transform", {{"sourceType", "summary"}, {"sourceText", "s"}, {"targetType", "study_bundle"}}}},
       good, "a transform cannot make a study bundle"},
      {"a blank question", {{"question", " \n"}, {"answerLanguage", "en"}}, good, "there is no question to answer"},
      {"the hosted source (no model server)", {{"question", "Q"}, {"answerLanguage", "en"}}, provider("", ""),
       "provider_not_configured"},
      {"a model server elsewhere", {{"question", "Q"}, {"answerLanguage", "en"}}, provider("http://10.0.0.2:11434/v1", "m"),
       "provider_not_local: The model server address http://10.0.0.2:11434/v1 cannot be used: local AI talks only to a "
       "model server on this computer, at an http address with localhost or 127.0.0.1 (such as "
       "http://127.0.0.1:11434/v1)."},
      {"no input", nullptr, good, "invalid payload for job kind `learning_request`: invalid type: null, expected struct LearningInput"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = run(worker, "X" + std::to_string(n++), c.input, c.provider);
    // The worker must outlive each refusal, as the next case goes to the same process.
    EXPECT_EQ(m.type, "error");
    EXPECT_EQ(m.message.value_or(""), c.error);
  }
  // Checked once at the end: nothing resets the log between the cases, so an empty one covers all
  // the jobs before it.
  EXPECT_TRUE(server.requests().empty());
}

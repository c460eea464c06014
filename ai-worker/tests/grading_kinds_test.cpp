// The grading kinds of nolvex-worker, over the real program and the scripted model server: what is left to
// the model and what the program adds, the one correction and the ending when it does not help, and the
// refusals before any request.
#include "support.hpp"
#include "worker_program/grading.hpp"

#include <gtest/gtest.h>

using namespace nolvex;
using namespace nolvex::worker_program;
using namespace nolvex::worker_program::testing;
using json::Value;

namespace {

const grading::StoredOpenQuestion kQuestion{"o1", "Why?", {{"Idea", 2}, {"Style", 1}}, "Because.", "It is.", 3};

TEST(GradingKinds, TheModelJudgesAndTheProgramCompletes) {
  // Extra keys go, the id and the score come from the program, whatever the model wrote for them.
  const Value answer = parse(R"({"questionId":"other","score":99,"criteria":[
      {"criterion":"Idea","points":1.5,"comment":"Half.","mood":"x"},{"criterion":"Style","points":1,"comment":"Fine."}],
      "overallFeedback":"Good.","improvementAdvice":"More.","confidence":"med","extra":true})");
  EXPECT_EQ(completed_evaluation(kQuestion, answer),
            parse(R"({"questionId":"o1","score":2.5,"criteria":[{"criterion":"Idea","points":1.5,"comment":"Half."},
                      {"criterion":"Style","points":1,"comment":"Fine."}],
                      "overallFeedback":"Good.","improvementAdvice":"More.","confidence":"med"})"));
  EXPECT_TRUE(grading::check_evaluation(kQuestion, completed_evaluation(kQuestion, answer)));
  // The schema names each criterion in the rubric's order with its own maximum.
  const Value schema = evaluation_schema(kQuestion);
  const Value& items = schema.at("properties").at("criteria").at("prefixItems");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].at("properties").at("criterion").at("const"), "Style");
  EXPECT_EQ(items[1].at("properties").at("points").at("maximum"), 1.0);
}

Value grade_payload(const std::string& base_url, const std::string& ui_language = "he") {
  return Value{{"input", {{"uiLanguage", ui_language}, {"contentLanguage", "en"},
                          {"questions", {{{"id", "o1"}, {"prompt", "Why?"}, {"points", 3},
                                          {"rubric", {{{"criterion", "Idea"}, {"points", 2}}, {{"criterion", "Style"}, {"points", 1}}}},
                                          {"modelAnswer", "Because."}, {"learnerAnswer", "It is."}}}}}},
               {"provider", provider(base_url, "m")}};
}

// The last message of the job: its type and text.
std::string ending_of(Child& worker, const std::string& id, const std::string& kind, const Value& payload) {
  worker.write_line(request_line(id, kind, payload));
  for (;;) {
    auto m = worker.read_message();
    if (!m) return "nothing: " + worker.error_text();
    if (m->type == "result") return "result " + json::write(m->payload.value_or(nullptr));
    if (m->type == "error") return "error " + m->message.value_or("");
  }
}

TEST(GradingKinds, OneCorrectionThenTheJobEnds) {
  const Value wrong = parse(R"({"criteria":[{"criterion":"idea","points":2,"comment":"ok"},
      {"criterion":"Style","points":1,"comment":"ok"}],"overallFeedback":"f","improvementAdvice":"a","confidence":"high"})");
  ModelServer server(Value{{"rules", {{{"match", {{"schema", "open_evaluation"}}}, {"reply", {{"content", json::write(wrong)}}}}}}});
  Child worker({NOLVEX_WORKER_PATH});
  const std::string ended = ending_of(worker, "g1", "grade_attempt", grade_payload(server.base_url()));
  EXPECT_EQ(ended, R"(error model_answer_unusable: The model's answer could not be used: the JSON does not match the schema (criterion "idea" )"
                   R"(is not in the rubric; the criteria are, exactly as written: "Idea", "Style").)");
  const Value requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The feedback is asked for in the interface's language.
  const std::string asked = requests[0].at("body").at("messages")[1].at("content");
  EXPECT_NE(asked.find("in Hebrew."), std::string::npos) << asked;

  struct Refusal {
    const char* kind;
    Value payload;
    const char* error;
  };
  const Refusal refusals[] = {
      {"grade_attempt", grade_payload("http://192.168.1.20:11434/v1"),
       "error provider_not_local: The model server address http://192.168.1.20:11434/v1 cannot be used: local AI "
       "talks only to a model server on this computer, at an http address with localhost or 127.0.0.1 (such as "
       "http://127.0.0.1:11434/v1)."},
      {"recheck_attempt", Value{{"provider", provider(server.base_url(), "m")}},
       "error invalid payload for job kind `recheck_attempt`: missing field `input`"},
      {"generate_narrative", Value{{"input", {{"uiLanguage", "en"}, {"openEnded", Value::array()}}}, {"provider", provider(server.base_url(), "")}},
       "error provider_not_configured"},
  };
  for (const auto& r : refusals) EXPECT_EQ(ending_of(worker, "g2", r.kind, r.payload), r.error) << r.kind;
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace

// The JSON schemas the program sends with its model requests against the records and checks that read the
// answers: both are written by hand, so they are held together here. An answer made from a schema must
// pass its check; a key the schema makes the model write (and never null) must be one the check needs; and
// where a record reads the answer, every key of the schema is one of the record's.
#include "authoring/draft_shape.hpp"
#include "authoring/structure_check.hpp"
#include "grading/evaluation_checks.hpp"
#include "support.hpp"
#include "worker_program/flashcard_examples.hpp"
#include "worker_program/generate_exam.hpp"
#include "worker_program/grading.hpp"
#include "worker_program/infer_structure.hpp"
#include "worker_program/learning_request.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace nolvex;
using namespace nolvex::worker_program;
using json::Value;

namespace {

using Check = std::function<std::optional<std::string>(const Value&)>;

// The schema's one type that is not null.
std::string type_of(const Value& schema) {
  const Value& t = schema.at("type");
  if (t.is_string()) return t.get<std::string>();
  for (const auto& one : t)
    if (one != "null") return one.get<std::string>();
  return "null";
}

bool nullable(const Value& schema) {
  const Value& t = schema.at("type");
  return t.is_array() && std::find(t.begin(), t.end(), Value("null")) != t.end();
}

// An answer as a model following the schema could write it: every property given, two items where the
// schema leaves the count open, texts that differ from each other.
Value example_of(const Value& schema, int& texts) {
  if (auto c = schema.find("const"); c != schema.end()) return *c;
  if (auto e = schema.find("enum"); e != schema.end()) return e->front();
  const std::string type = type_of(schema);
  if (type == "string") return "Plain answer text " + std::to_string(++texts) + ".";
  if (type == "boolean") return true;
  if (type == "integer" || type == "number") {
    if (auto max = schema.find("maximum"); max != schema.end()) return *max;
    if (auto min = schema.find("minimum"); min != schema.end()) return *min;
    return 1;
  }
  if (type == "array") {
    Value out = Value::array();
    if (auto prefix = schema.find("prefixItems"); prefix != schema.end()) {
      for (const auto& item : *prefix) out.push_back(example_of(item, texts));
      return out;
    }
    std::size_t n = schema.value("minItems", std::size_t{2});
    n = std::min(std::max<std::size_t>(n, 1), schema.value("maxItems", n));
    for (std::size_t i = 0; i < n; ++i) out.push_back(example_of(schema.at("items"), texts));
    return out;
  }
  Value out = Value::object();
  for (const auto& [key, property] : schema.at("properties").items()) out[key] = example_of(property, texts);
  return out;
}

Value example_of(const Value& schema) {
  int texts = 0;
  return example_of(schema, texts);
}

// Where the example holds a key that the schema requires and never lets be null, as JSON pointers.
void needed_keys(const Value& schema, const Value& example, const json::Value::json_pointer& at,
                 std::vector<json::Value::json_pointer>& out) {
  const std::string type = type_of(schema);
  if (type == "object") {
    for (const auto& key : schema.value("required", Value::array())) {
      const Value& property = schema.at("properties").at(key.get<std::string>());
      if (!nullable(property)) out.push_back(at / key.get<std::string>());
      needed_keys(property, example.at(key.get<std::string>()), at / key.get<std::string>(), out);
    }
  } else if (type == "array" && !example.empty()) {
    const auto prefix = schema.find("prefixItems");
    needed_keys(prefix != schema.end() ? prefix->front() : schema.at("items"), example.front(), at / 0, out);
  }
}

void expect_schema_answers_pass(const std::string& name, const Value& schema, const Check& check,
                                const Value& added = Value::object(), const std::set<std::string>& spared = {}) {
  SCOPED_TRACE(name);
  Value answer = example_of(schema);
  answer.update(added);
  ASSERT_EQ(check(answer), std::nullopt) << json::write(answer);
  std::vector<json::Value::json_pointer> needed;
  needed_keys(schema, answer, json::Value::json_pointer(), needed);
  ASSERT_FALSE(needed.empty());
  for (const auto& key : needed) {
    if (spared.contains(key.to_string())) continue;
    Value without = answer;
    without[key.parent_pointer()].erase(key.back());
    EXPECT_NE(check(without), std::nullopt) << "the check does without " << key.to_string();
  }
}

template <class R>
std::set<std::string> record_keys() {
  std::set<std::string> keys;
  for (const auto& field : R::json_record().fields()) keys.insert(field.key);
  return keys;
}

std::set<std::string> schema_keys(const Value& object_schema) {
  std::set<std::string> keys;
  for (const auto& [key, property] : object_schema.at("properties").items()) keys.insert(key);
  return keys;
}

// Every key the schema lets the model write is one the record reads.
template <class R>
void expect_record_reads(const std::string& name, const Value& object_schema) {
  const auto known = record_keys<R>();
  for (const auto& key : schema_keys(object_schema))
    EXPECT_TRUE(known.contains(key)) << name << ": the schema asks for `" << key << "`, which the record skips";
}

template <class E>
Check checked(E&& check) {
  return [check = std::forward<E>(check)](const Value& v) -> std::optional<std::string> {
    auto ok = check(v);
    if (!ok) return ok.error().text;
    return std::nullopt;
  };
}

TEST(Schemas, InferredStructure) {
  const Value schema = inferred_structure_schema();
  // The program adds whether the sample was cut.
  expect_schema_answers_pass("exam_structure", schema, checked(authoring::validate_inferred_structure),
                             Value{{"truncated", false}});
  auto keys = schema_keys(schema);
  keys.insert("truncated");
  EXPECT_EQ(keys, record_keys<authoring::InferredStructureShape>());
  EXPECT_EQ(schema_keys(schema.at("properties").at("sections").at("items")),
            record_keys<authoring::InferredSectionShape>());
}

TEST(Schemas, EvaluationAndNarrative) {
  const grading::StoredOpenQuestion question{"o1", "Why?", {{"Idea", 2}, {"Style", 1.5}}, "Because.", "It is.", 3.5};
  expect_schema_answers_pass("open_evaluation", evaluation_schema(question), [&](const Value& v) {
    auto ok = grading::check_evaluation(question, completed_evaluation(question, v));
    return ok ? std::nullopt : std::optional<std::string>(ok.error().text);
  });
  expect_schema_answers_pass("grading_narrative", narrative_schema(), checked(grading::check_narrative));
}

TEST(Schemas, LearningAnswers) {
  for (const auto ask : {LearningAsk::follow_up, LearningAsk::bundle, LearningAsk::free_answer, LearningAsk::summary,
                         LearningAsk::key_concepts, LearningAsk::learning_path, LearningAsk::flashcards,
                         LearningAsk::presentation_outline})
    for (const bool with_additions : {false, true}) {
      const JsonSchema schema = learning_answer_schema(ask, with_additions);
      // The list of what an answer adds is asked for, but an answer without it still says all it has to.
      expect_schema_answers_pass(schema.name + (with_additions ? " with additions" : ""), schema.schema,
                                 [ask](const Value& v) { return check_learning_answer(ask, "en", v); },
                                 Value::object(), {"/additions"});
    }
}

TEST(Schemas, RecordsReadEveryKeyTheModelWrites) {
  const Value flashcards = flashcard_examples_schema().schema;
  EXPECT_EQ(schema_keys(flashcards), std::set<std::string>{"items"});
  const Value& draft = flashcards.at("properties").at("items").at("items");
  EXPECT_EQ(schema_keys(draft), record_keys<ExampleDraft>());
  EXPECT_EQ(draft.at("required"), Value(std::vector<std::string>{"prompt", "distractors"}));

  for (const char* type : {"multiple_choice", "true_false", "short_answer", "open_response", "reading_comprehension"}) {
    const Value section = section_answer_schema(type, 3);
    const Value& question = section.at("properties").at("questions").at("items");
    expect_record_reads<authoring::DraftQuestionShape>(type, question);
    if (auto rubric = question.at("properties").find("rubric"); rubric != question.at("properties").end())
      expect_record_reads<authoring::DraftRubricCriterion>(type, rubric->at("items"));
    if (auto passage = section.at("properties").find("passage"); passage != section.at("properties").end())
      expect_record_reads<authoring::DraftPassage>(type, *passage);
  }
}

}  // namespace

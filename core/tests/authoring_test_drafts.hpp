// The drafts of the draft-check tests: one valid draft that holds every section kind the check acts on, and
// tables of changes to it with the reason each changed draft is refused. The fuzz driver seeds its corpus
// with the same drafts.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace nolvex::authoring::test_drafts {

using json::Value;

// A draft as the generation job checks it (draftMode "ai"). Sections: two sentence completions, one
// restatement, a reading passage with numbered lines and two questions, a true/false question, a short answer
// and an open response; 13 points in all.
inline Value base_draft() {
  // The case tables reach into this draft by position, so a reordering breaks them. Questions 0
  // and 1 belong to section 0, question 2 to section 1, 3 and 4 to section 2, and 5, 6 and 7 to
  // sections 3, 4 and 5. The numbers must agree too: the item counts 2+1+2+1+1+1 make 8 questions,
  // and six questions of 1 point with one of 2 and one of 5 make 13.
  return *json::parse_json(R"({
    "id": "exam-1", "templateId": "builtin-general", "templateName": "General", "timing": "39 minutes",
    "durationMinutes": 39, "questionCount": 8, "totalPoints": 13, "difficultyLabel": "Difficulty target 50/100",
    "topic": "Travel", "structureSource": "General", "contentSource": "Travel", "contentLanguage": "en",
    "draftMode": "ai",
    "sections": [
      {"title": "Sentence completion", "type": "sentence_completion", "itemCount": 2, "pointsPerQuestion": 1,
       "focus": "Travel · Sentence completion", "pointsLabel": "1 pt"},
      {"title": "Restatement", "type": "restatement", "itemCount": 1, "pointsPerQuestion": 1,
       "focus": "Travel · Restatement", "pointsLabel": "1 pt"},
      {"title": "Reading", "type": "reading_comprehension", "itemCount": 2, "pointsPerQuestion": 1,
       "focus": "Travel · Reading", "pointsLabel": "1 pt",
       "passage": {"id": "exam-1:passage:2", "line_mode": "fixed",
                   "text": "One two three.\n\nFour five six seven.\n\nEight nine.",
                   "lines": [{"number": 1, "text": "One two three.", "paragraph": 1},
                             {"number": 2, "text": "Four five six seven.", "paragraph": 2},
                             {"number": 3, "text": "Eight nine.", "paragraph": 3}]}},
      {"title": "True or false", "type": "true_false", "itemCount": 1, "pointsPerQuestion": 1,
       "focus": "Travel · True or false", "pointsLabel": "1 pt"},
      {"title": "Short answers", "type": "short_answer", "itemCount": 1, "pointsPerQuestion": 2,
       "focus": "Travel · Short answers", "pointsLabel": "2 pts"},
      {"title": "Essay", "type": "open_response", "itemCount": 1, "pointsPerQuestion": 5,
       "focus": "Travel · Essay", "pointsLabel": "5 pts"}
    ],
    "questions": [
      {"id": "q1", "type": "multiple_choice", "sectionIndex": 0, "tag": "verbs", "points": 1,
       "prompt": "She ___ to school every day.", "choices": ["goes", "going", "gone", "go"], "correctChoiceIndex": 0},
      {"id": "q2", "type": "multiple_choice", "sectionIndex": 0, "tag": "verbs", "points": 1,
       "prompt": "They ___ dinner at six.", "choices": ["eat", "eats", "eaten", "eating"], "correctChoiceIndex": 0},
      {"id": "q3", "type": "multiple_choice", "sectionIndex": 1, "tag": "meaning", "points": 1,
       "prompt": "The trip was cancelled because of the storm.",
       "choices": ["The storm led to the trip being called off.", "The trip went ahead despite the storm.",
                   "The storm ended before the trip.", "Nobody knew about the storm."],
       "correctChoiceIndex": 0},
      {"id": "q4", "type": "multiple_choice", "sectionIndex": 2, "tag": "detail", "points": 1,
       "prompt": "Which number comes after six?", "choices": ["seven", "eight", "nine", "two"],
       "correctChoiceIndex": 0, "passageId": "exam-1:passage:2", "passageLineNumbers": [2, 3],
       "passageAnchor": {"paragraph": 2, "startWord": 1, "endWord": 4}},
      {"id": "q5", "type": "multiple_choice", "sectionIndex": 2, "tag": "detail", "points": 1,
       "prompt": "How does the passage end?", "choices": ["nine", "three", "seven", "one"],
       "correctChoiceIndex": 0, "passageId": "exam-1:passage:2"},
      {"id": "q6", "type": "multiple_choice", "sectionIndex": 3, "tag": "facts", "points": 1,
       "prompt": "Trains are faster than walking.", "choices": ["True", "False"], "correctChoiceIndex": 0},
      {"id": "q7", "type": "short_answer", "sectionIndex": 4, "tag": "past", "points": 2,
       "prompt": "Write the past tense of go.", "acceptedAnswers": ["went", "had gone"]},
      {"id": "q8", "type": "open_response", "sectionIndex": 5, "tag": "essay", "points": 5,
       "prompt": "Describe a journey you remember.",
       "rubric": [{"criterion": "Content", "points": 3}, {"criterion": "Language", "points": 2}],
       "modelAnswer": "Last summer I took the night train to the coast."}
    ]
  })");
}

// For literals in the tables: the result is dereferenced unchecked, so the text must be valid
// JSON.
inline Value parsed(const char* text) { return *json::parse_json(text); }

// Returns a reference into the draft, so assigning to it or erasing its keys changes the draft
// itself. Positions count from 0: `question(d, 0)` is the one with id "q1".
inline Value& question(Value& d, std::size_t i) { return d["questions"][i]; }
inline Value& section(Value& d, std::size_t i) { return d["sections"][i]; }
// Section 2 is the reading section, the only one of the base draft with a passage.
inline Value& passage(Value& d) { return d["sections"][2]["passage"]; }

// The array form of an object: its values in the given key order.
inline Value as_array(const Value& object, std::initializer_list<const char*> keys) {
  // A key the object lacks becomes null, so the array has one value for each listed key whatever
  // the object holds. Cases that need a short array therefore list fewer keys or erase a value
  // afterwards.
  Value out = Value::array();
  for (const char* k : keys) out.push_back(object.contains(k) ? object.at(k) : Value());
  return out;
}
inline Value draft_as_array(const Value& d) {
  // The order is the record's field order, not the sorted order of the keys, because an array is
  // read by position. Moving a name here would put values into the wrong fields.
  return as_array(d, {"id", "templateId", "templateName", "timing", "durationMinutes", "questionCount", "totalPoints",
                      "difficultyLabel", "topic", "structureSource", "contentSource", "contentLanguage", "draftMode",
                      "sections", "questions"});
}
inline Value question_as_array(const Value& q) {
  // No question of the base draft holds all 14 keys, so several values are null. That is harmless
  // for optional fields, which read null as absent.
  return as_array(q, {"id", "type", "sectionIndex", "tag", "prompt", "choices", "correctChoiceIndex", "passageId",
                      "passageAnchor", "passageLineNumbers", "rubric", "modelAnswer", "acceptedAnswers", "points"});
}

// One change to a fresh base draft and the reason it must give. A case that expects a reason
// should break no earlier rule, or the check would report that one instead; the cases about order
// break two rules on purpose.
struct DraftCase {
  const char* what;
  std::function<void(Value&)> change;
  std::string reason;  // after "generated draft failed validation: "; "" when the draft passes
};

// Adds one more question worth `points` to every total that counts it.
inline void add_question(Value& d, std::size_t section_index, Value q) {
  // The index is written over whatever the question came with, so callers leave `sectionIndex` out
  // of their JSON.
  q["sectionIndex"] = section_index;
  // Without this the section would fail its count before the rule under test is reached: a
  // question added to section 3 takes its count from 1 to 2.
  section(d, section_index)["itemCount"] = section(d, section_index)["itemCount"].get<std::int64_t>() + 1;
  // The total turns into a floating-point number, which the check accepts: 13 and a question of 1
  // point give 14.0. `questionCount` is left alone; a passing case below holds nine questions
  // while it still says 8.
  d["totalPoints"] = d["totalPoints"].get<double>() + q["points"].get<double>();
  d["questions"].push_back(std::move(q));
}

// ---- The typed view: every reading text reaches the check's message. ----
inline std::vector<DraftCase> reading_cases() {
  // These cases concern how the draft is read into its records, before the exam rules apply. An
  // empty reason shows that a form is accepted; otherwise the reason is the reader's own message,
  // which must come through word for word.
  return {
      {"the base draft", [](Value&) {}, ""},
      {"keys no record names, at the top and in a question",
       [](Value& d) {
         // Unknown keys are ignored here whatever they hold, unlike in an inferred structure. A
         // model may add keys of its own without spoiling the draft.
         d["validation"] = Value::array();
         d["model"] = "m";
         question(d, 0)["explanation"] = parsed(R"({"any": [1, null]})");
       },
       ""},
      {"a question without type is multiple choice", [](Value& d) { question(d, 0).erase("type"); }, ""},
      {"a section without type has no kind the rules act on",
       [](Value& d) {
         // Two gaps would break the sentence-completion rule, so the draft passing proves that a
         // section without a type is not treated as one.
         section(d, 0).erase("type");
         question(d, 0)["prompt"] = "She ___ and ___.";
       },
       ""},
      {"pointsPerQuestion missing reads as 0", [](Value& d) { section(d, 0).erase("pointsPerQuestion"); }, ""},
      {"pointsPerQuestion null", [](Value& d) { section(d, 0)["pointsPerQuestion"] = nullptr; },
       "invalid type: null, expected f64"},
      {"optional keys holding null are absent",
       [](Value& d) {
         // Question 7 is an open response, which may not have choices or a correct choice. It
         // passes because null counts as absent; were null taken for a present key, it would be
         // refused for holding an objective key.
         question(d, 7)["correctChoiceIndex"] = nullptr;
         question(d, 7)["choices"] = nullptr;
         question(d, 0)["rubric"] = nullptr;
         section(d, 0)["passage"] = nullptr;
         d["draftMode"] = nullptr;
       },
       ""},
      {"durationMinutes 45.0", [](Value& d) { d["durationMinutes"] = parsed("45.0"); },
       "invalid type: floating point `45.0`, expected i64"},
      {"durationMinutes 30.5", [](Value& d) { d["durationMinutes"] = 30.5; },
       "invalid type: floating point `30.5`, expected i64"},
      {"durationMinutes 3e1", [](Value& d) { d["durationMinutes"] = parsed("3e1"); },
       "invalid type: floating point `30.0`, expected i64"},
      {"questionCount past 64 bits", [](Value& d) { d["questionCount"] = parsed("9223372036854775808"); },
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"totalPoints written with a fraction", [](Value& d) { d["totalPoints"] = 13.0; }, ""},
      {"a question of type essay", [](Value& d) { question(d, 0)["type"] = "essay"; },
       "unknown variant `essay`, expected one of `multiple_choice`, `open_response`, `short_answer`"},
      {"a question of type true_false", [](Value& d) { question(d, 5)["type"] = "true_false"; },
       "unknown variant `true_false`, expected one of `multiple_choice`, `open_response`, `short_answer`"},
      {"a question type null", [](Value& d) { question(d, 0)["type"] = nullptr; },
       "invalid type: null, expected string or map"},
      {"a question type as a list", [](Value& d) { question(d, 0)["type"] = parsed("[1]"); },
       "invalid type: sequence, expected string or map"},
      {"a question type as a single-key map to null",
       [](Value& d) { question(d, 6)["type"] = parsed(R"({"short_answer": null})"); }, ""},
      {"a question type as a single-key map to 1",
       [](Value& d) { question(d, 6)["type"] = parsed(R"({"short_answer": 1})"); },
       "invalid type: integer `1`, expected unit"},
      {"a question type as an empty map", [](Value& d) { question(d, 6)["type"] = Value::object(); },
       "invalid value: map, expected map with a single key"},
      {"a question type as a two-key map",
       [](Value& d) { question(d, 6)["type"] = parsed(R"({"short_answer": null, "open_response": null})"); },
       "invalid value: map, expected map with a single key"},
      {"no questions", [](Value& d) { d.erase("questions"); }, "missing field `questions`"},
      {"no questions and no id, the earlier key",
       [](Value& d) {
         // Both fields are required, yet a single message comes out, naming the one that stands
         // earlier in the record.
         d.erase("questions");
         d.erase("id");
       },
       "missing field `id`"},
      {"id 7 and no topic: the wrong type first",
       [](Value& d) {
         // A wrong type outranks a missing key: `id` is reported although `topic` is gone as well.
         d["id"] = 7;
         d.erase("topic");
       },
       "invalid type: integer `7`, expected a string"},
      {"id 7 and topic 5: the key that sorts first",
       [](Value& d) {
         // Both values have the wrong type. "id" sorts before "topic", and the reading ends at the
         // first fault, so the 5 is not mentioned.
         d["id"] = 7;
         d["topic"] = 5;
       },
       "invalid type: integer `7`, expected a string"},
      {"points and prompt both wrong in a question: points sorts first",
       [](Value& d) {
         // This pair tells sorted order from field order: `prompt` stands before `points` in the
         // record, but "points" sorts before "prompt" and is the one reported.
         question(d, 0)["points"] = "x";
         question(d, 0)["prompt"] = 5;
       },
       "invalid type: string \"x\", expected f64"},
      {"a draft that is a text", [](Value& d) { d = "x"; },
       "invalid type: string \"x\", expected struct GeneratedExamDraftShape"},
      {"a draft that is a number", [](Value& d) { d = 3; },
       "invalid type: integer `3`, expected struct GeneratedExamDraftShape"},
      {"a draft that is null", [](Value& d) { d = nullptr; },
       "invalid type: null, expected struct GeneratedExamDraftShape"},
      {"the draft as an array of its 15 values", [](Value& d) { d = draft_as_array(d); }, ""},
      {"an array of 14 values",
       [](Value& d) {
         // The conversion gives 15 values, at positions 0 to 14, so erasing position 14 removes
         // `questions` and leaves 14.
         d = draft_as_array(d);
         d.erase(14);
       },
       "invalid length 14, expected struct GeneratedExamDraftShape with 15 elements"},
      {"an array of 16 values",
       [](Value& d) {
         // A null past the end still counts as a value: 16 of them are refused even though the
         // last says nothing.
         d = draft_as_array(d);
         d.push_back(nullptr);
       },
       "invalid length 16, expected fewer elements in array"},
      {"sections as a text", [](Value& d) { d["sections"] = "x"; }, "invalid type: string \"x\", expected a sequence"},
      {"a passage that is a text", [](Value& d) { passage(d) = "x"; },
       "invalid type: string \"x\", expected struct DraftPassage"},
      {"a passage as an array in its field order: id, text, line_mode, lines",
       [](Value& d) {
         // `text` comes before `line_mode` in the record, which neither the sorted keys nor the
         // order written in the base draft would suggest.
         passage(d) = as_array(passage(d), {"id", "text", "line_mode", "lines"});
       },
       ""},
      {"a passage array of 3 values",
       [](Value& d) {
         // Erasing position 3 drops `lines`. In an object that key may be missing, but the array
         // form must give each field a place, so three values are refused where a null in fourth
         // place would read as absent.
         passage(d) = as_array(passage(d), {"id", "text", "line_mode", "lines"});
         passage(d).erase(3);
       },
       "invalid length 3, expected struct DraftPassage with 4 elements"},
      {"passage lines as arrays",
       [](Value& d) {
         // The loop variable must be a reference. With a copy the draft would keep its lines as
         // objects and the case would pass without testing anything.
         for (auto& line : passage(d)["lines"]) line = as_array(line, {"number", "text", "paragraph"});
       },
       ""},
      {"a passage line of two values", [](Value& d) { passage(d)["lines"][1] = parsed(R"([2, "Four"])"); },
       "invalid length 2, expected struct DraftPassageLine with 3 elements"},
      {"a section as an array in its field order",
       [](Value& d) {
         // The reading section is used because it has a passage, so all seven places hold real
         // values.
         section(d, 2) = as_array(
             section(d, 2), {"title", "type", "itemCount", "pointsPerQuestion", "focus", "pointsLabel", "passage"});
       },
       ""},
      {"a section array of one value: the default type is passed over",
       [](Value& d) { section(d, 0) = parsed(R"(["Sentence completion"])"); },
       "invalid length 2, expected struct DraftSectionShape with 7 elements"},
      {"a section array without its passage",
       [](Value& d) {
         // The essay section has no passage, and as an object that is fine. As an array of six
         // values it is refused, since the seventh place has to be there even if it holds null.
         section(d, 5) =
             as_array(section(d, 5), {"title", "type", "itemCount", "pointsPerQuestion", "focus", "pointsLabel"});
       },
       "invalid length 6, expected struct DraftSectionShape with 7 elements"},
      {"a question as an array in its field order",
       [](Value& d) { question(d, 3) = question_as_array(question(d, 3)); }, ""},
      {"a question array without points",
       [](Value& d) {
         // Position 13 is the last of the 14 and holds `points`, so the array ends one value
         // short.
         question(d, 3) = question_as_array(question(d, 3));
         question(d, 3).erase(13);
       },
       "invalid length 13, expected struct DraftQuestionShape with 14 elements"},
      {"rubric criteria as arrays",
       [](Value& d) { question(d, 7)["rubric"] = parsed(R"([["Content", 3], ["Language", 2]])"); }, ""},
      {"a rubric criterion of one value", [](Value& d) { question(d, 7)["rubric"][0] = parsed(R"(["Content"])"); },
       "invalid length 1, expected struct DraftRubricCriterion with 2 elements"},
      {"an anchor as an array", [](Value& d) { question(d, 3)["passageAnchor"] = parsed("[2, 1, 4]"); }, ""},
      {"an anchor array of two values", [](Value& d) { question(d, 3)["passageAnchor"] = parsed("[2, 1]"); },
       "invalid length 2, expected struct DraftPassageAnchor with 3 elements"},
      {"a choice that is a number", [](Value& d) { question(d, 0)["choices"][2] = 1; },
       "invalid type: integer `1`, expected a string"},
      {"a line number written 1.0", [](Value& d) { question(d, 3)["passageLineNumbers"] = parsed("[1.0]"); },
       "invalid type: floating point `1.0`, expected i64"},
  };
}

// ---- The rules of each question kind, in their order. ----
inline std::vector<DraftCase> question_cases() {
  // These four turn a change to a question into a change to the draft, bound to the base draft's
  // open response (7), its short answer (6), its first multiple choice (0) and its true/false
  // question (5). Each captures the function by value, since the closures run after this function
  // has returned.
  const auto open = [](std::function<void(Value&)> f) { return [f](Value& d) { f(question(d, 7)); }; };
  const auto shrt = [](std::function<void(Value&)> f) { return [f](Value& d) { f(question(d, 6)); }; };
  const auto mc = [](std::function<void(Value&)> f) { return [f](Value& d) { f(question(d, 0)); }; };
  const auto tf = [](std::function<void(Value&)> f) { return [f](Value& d) { f(question(d, 5)); }; };
  return {
      {"open response with choices", open([](Value& q) { q["choices"] = parsed(R"(["a","b","c","d"])"); }),
       "an open-response question has an objective or short-answer key"},
      {"open response with a correct choice", open([](Value& q) { q["correctChoiceIndex"] = 0; }),
       "an open-response question has an objective or short-answer key"},
      {"open response with accepted answers", open([](Value& q) { q["acceptedAnswers"] = parsed(R"(["a","b"])"); }),
       "an open-response question has an objective or short-answer key"},
      {"open response with choices and no rubric: the earlier rule", open([](Value& q) {
         // Both rules for an open response are broken at once. The rule against objective keys
         // comes before the one that asks for a rubric, so the missing rubric goes unreported.
         q["choices"] = parsed(R"(["a","b","c","d"])");
         q.erase("rubric");
       }),
       "an open-response question has an objective or short-answer key"},
      {"open response without rubric", open([](Value& q) { q.erase("rubric"); }),
       "an open-response question has no rubric"},
      {"open response with a null rubric", open([](Value& q) { q["rubric"] = nullptr; }),
       "an open-response question has no rubric"},
      {"a rubric of one criterion", open([](Value& q) { q["rubric"] = parsed(R"([{"criterion":"All","points":5}])"); }),
       "an open-response rubric is invalid"},
      {"a rubric of four criteria", open([](Value& q) {
         // The criteria sum to 2+1+1+1, the question's 5 points, so the case shows that four
         // criteria are allowed and does not trip over the sum.
         q["rubric"] = parsed(R"([{"criterion":"A","points":2},{"criterion":"B","points":1},
                                 {"criterion":"C","points":1},{"criterion":"D","points":1}])");
       }),
       ""},
      {"a rubric of five criteria", open([](Value& q) {
         // Five criteria of 1 point still sum to 5, so their number alone is at fault. Allowed are
         // two to four.
         q["rubric"] =
             parsed(R"([{"criterion":"A","points":1},{"criterion":"B","points":1},{"criterion":"C","points":1},
                                 {"criterion":"D","points":1},{"criterion":"E","points":1}])");
       }),
       "an open-response rubric is invalid"},
      {"a blank criterion (no-break space)", open([](Value& q) { q["rubric"][1]["criterion"] = "\u00a0\t"; }),
       "an open-response rubric is invalid"},
      {"a criterion of 0 points",
       open([](Value& q) { q["rubric"] = parsed(R"([{"criterion":"A","points":5},{"criterion":"B","points":0}])"); }),
       "an open-response rubric is invalid"},
      {"a criterion of negative points",
       open([](Value& q) { q["rubric"] = parsed(R"([{"criterion":"A","points":6},{"criterion":"B","points":-1}])"); }),
       "an open-response rubric is invalid"},
      {"rubric 2 + 2 for 4.0000005 points",
       [](Value& d) {
         // The rubric sums to 4, which is 0.0000005 below the question's points and within the
         // tolerance. The total has to follow: the other seven questions make 8 points, so it
         // becomes 12.0000005.
         question(d, 7)["rubric"] = parsed(R"([{"criterion":"A","points":2},{"criterion":"B","points":2}])");
         question(d, 7)["points"] = 4.0000005;
         d["totalPoints"] = 12.0000005;
       },
       ""},
      {"rubric 2 + 2 for 4.1 points",
       [](Value& d) {
         // Here the rubric is 0.1 short, well past the tolerance. The total is moved to 8 + 4.1 =
         // 12.1, which leaves the rubric as the one fault.
         question(d, 7)["rubric"] = parsed(R"([{"criterion":"A","points":2},{"criterion":"B","points":2}])");
         question(d, 7)["points"] = 4.1;
         d["totalPoints"] = 12.1;
       },
       "open-response rubric points do not match question points"},
      {"rubric 0.1 + 0.2 for 0.3 points",
       [](Value& d) {
         // In binary floating point 0.1 + 0.2 is slightly more than 0.3, so an exact comparison
         // would refuse this rubric. The tolerance is what lets it pass.
         question(d, 7)["rubric"] = parsed(R"([{"criterion":"A","points":0.1},{"criterion":"B","points":0.2}])");
         question(d, 7)["points"] = 0.3;
         d["totalPoints"] = 8.3;
       },
       ""},
      {"open response without model answer", open([](Value& q) { q.erase("modelAnswer"); }),
       "an open-response question has no model answer"},
      {"open response with a blank model answer", open([](Value& q) { q["modelAnswer"] = " \u3000 "; }),
       "an open-response question has no model answer"},

      {"short answer with choices", shrt([](Value& q) { q["choices"] = parsed(R"(["a","b","c","d"])"); }),
       "a short-answer question has an objective or open-response key"},
      {"short answer with a correct choice", shrt([](Value& q) { q["correctChoiceIndex"] = 1; }),
       "a short-answer question has an objective or open-response key"},
      {"short answer with a rubric",
       shrt([](Value& q) { q["rubric"] = parsed(R"([{"criterion":"A","points":1},{"criterion":"B","points":1}])"); }),
       "a short-answer question has an objective or open-response key"},
      {"short answer with a model answer", shrt([](Value& q) { q["modelAnswer"] = "went"; }),
       "a short-answer question has an objective or open-response key"},
      {"short answer without accepted answers", shrt([](Value& q) { q.erase("acceptedAnswers"); }),
       "a short-answer question has no accepted answers"},
      {"one accepted answer", shrt([](Value& q) { q["acceptedAnswers"] = parsed(R"(["went"])"); }),
       "a short-answer question's accepted answers are invalid"},
      {"six accepted answers", shrt([](Value& q) { q["acceptedAnswers"] = parsed(R"(["a","b","c","d","e","f"])"); }),
       ""},
      {"seven accepted answers",
       shrt([](Value& q) { q["acceptedAnswers"] = parsed(R"(["a","b","c","d","e","f","g"])"); }),
       "a short-answer question's accepted answers are invalid"},
      {"a blank accepted answer", shrt([](Value& q) { q["acceptedAnswers"] = parsed(R"(["went","  "])"); }),
       "a short-answer question's accepted answers are invalid"},

      {"multiple choice without choices", mc([](Value& q) { q.erase("choices"); }),
       "a multiple-choice question has no choices"},
      {"multiple choice without a correct choice", mc([](Value& q) { q.erase("correctChoiceIndex"); }),
       "a multiple-choice question has no correct choice"},
      {"three choices", mc([](Value& q) { q["choices"].erase(3); }), "a question does not have 4 choices"},
      {"five choices", mc([](Value& q) { q["choices"].push_back("went"); }), "a question does not have 4 choices"},
      {"choices equal after case, spacing and a final period",
       mc([](Value& q) { q["choices"] = parsed(R"(["Paris", " paris. ", "Rome", "Oslo"])"); }),
       "multiple-choice choices are duplicated or contain blanks"},
      {"choices equal in full Unicode lower case",
       mc([](Value& q) { q["choices"] = parsed(R"(["ΣΑΣ", "σας", "Rome", "Oslo"])"); }),
       "multiple-choice choices are duplicated or contain blanks"},
      {"a choice holding a gap", mc([](Value& q) { q["choices"] = parsed(R"(["a ___", "b", "c", "d"])"); }),
       "multiple-choice choices are duplicated or contain blanks"},
      {"a choice holding two underscores", mc([](Value& q) { q["choices"] = parsed(R"(["a __", "b", "c", "d"])"); }),
       ""},
      {"correct choice -1", mc([](Value& q) { q["correctChoiceIndex"] = -1; }),
       "a question has an out-of-range correct choice"},
      {"correct choice 4", mc([](Value& q) { q["correctChoiceIndex"] = 4; }),
       "a question has an out-of-range correct choice"},
      {"correct choice 3", mc([](Value& q) { q["correctChoiceIndex"] = 3; }), ""},
      {"multiple choice with a rubric",
       mc([](Value& q) { q["rubric"] = parsed(R"([{"criterion":"A","points":1},{"criterion":"B","points":1}])"); }),
       "a multiple-choice question has open-response or short-answer grading data"},
      {"multiple choice with a model answer", mc([](Value& q) { q["modelAnswer"] = "goes"; }),
       "a multiple-choice question has open-response or short-answer grading data"},
      {"multiple choice with accepted answers", mc([](Value& q) { q["acceptedAnswers"] = parsed(R"(["a","b"])"); }),
       "a multiple-choice question has open-response or short-answer grading data"},
      {"multiple choice with a passage id outside a reading section",
       mc([](Value& q) { q["passageId"] = "elsewhere"; }), ""},

      {"a true/false question with four choices",
       tf([](Value& q) { q["choices"] = parsed(R"(["True","False","Maybe","Never"])"); }),
       "a question does not have 2 choices"},
      {"a true/false question with correct choice 1", tf([](Value& q) { q["correctChoiceIndex"] = 1; }), ""},
      {"a true/false question with correct choice 2", tf([](Value& q) { q["correctChoiceIndex"] = 2; }),
       "a question has an out-of-range correct choice"},
      {"true/false choices equal after normalising", tf([](Value& q) { q["choices"] = parsed(R"(["True","true."])"); }),
       "multiple-choice choices are duplicated or contain blanks"},
      {"two choices in a question that names no section",
       [](Value& d) {
         // Two choices are allowed by the section's true/false type, not by the question itself.
         // The draft has six sections, so index 9 names none, and the question falls back to the
         // usual four choices.
         question(d, 5)["sectionIndex"] = 9;
         // The section has lost its single question, so its count goes to 0 and the draft is left
         // with the one fault.
         section(d, 3)["itemCount"] = 0;
       },
       "a question does not have 4 choices"},

      {"a question id given twice", [](Value& d) { question(d, 7)["id"] = "q1"; }, "question ids are duplicated"},
      {"an id given twice and a section count wrong: the ids first",
       [](Value& d) {
         // Question 7 takes the id of question 0, while section 0 claims 3 questions and has 2.
         // The ids are compared before the sections are counted.
         question(d, 7)["id"] = "q1";
         section(d, 0)["itemCount"] = 3;
       },
       "question ids are duplicated"},
  };
}

// ---- Sections: counts, prompts, the forms of AI drafts. ----
inline std::vector<DraftCase> section_cases() {
  // A section is checked for its question count first, then for repeated prompts, then for the
  // form its type asks of a draft from a model. These cases pin that order as well as the rules
  // themselves.
  return {
      {"a section one question short", [](Value& d) { section(d, 2)["itemCount"] = 3; },
       "section \"Reading\" expected 3 questions, got 2"},
      {"a title with quotes inside is quoted as it is",
       [](Value& d) {
         // The title goes into the message without escaping its quotes. The count of 0 is there to
         // provoke a message that names the title.
         section(d, 4)["title"] = "Say \"hi\"";
         section(d, 4)["itemCount"] = 0;
       },
       "section \"Say \"hi\"\" expected 0 questions, got 1"},
      {"a negative itemCount", [](Value& d) { section(d, 5)["itemCount"] = -1; },
       "section \"Essay\" expected -1 questions, got 1"},
      {"no sections, whatever the questions",
       [](Value& d) {
         // Question 0 is left with an empty list of choices, which would be refused by itself. The
         // reason given shows that the lack of sections is noticed before the questions are
         // judged.
         d["sections"] = Value::array();
         question(d, 0)["choices"] = Value::array();
       },
       "no sections"},
      {"prompts equal after case, spacing and a final question mark",
       [](Value& d) {
         // Both prompts normalise to "why do trains run": case, extra spaces and the final
         // question mark are dropped. `add_question` keeps the count and the total right, so the
         // repeated prompt is the one fault left.
         question(d, 5)["prompt"] = "Why  do trains run?";
         add_question(d, 3, parsed(R"({"id":"q9","tag":"t","points":1,"prompt":" why do TRAINS run",
                                       "choices":["True","False"],"correctChoiceIndex":1})"));
       },
       "a section contains duplicate prompts"},
      {"the same prompt in two sections", [](Value& d) { question(d, 5)["prompt"] = question(d, 6)["prompt"]; }, ""},
      {"the count of section 0 before the prompts of a later section",
       [](Value& d) {
         // Section 0 claims 5 questions and has 2, and section 3 has two equal prompts. The
         // earlier section is reported, though its fault is of another kind.
         section(d, 0)["itemCount"] = 5;
         question(d, 5)["prompt"] = "Why do trains run?";
         add_question(d, 3, parsed(R"({"id":"q9","tag":"t","points":1,"prompt":"why do trains run",
                                       "choices":["True","False"],"correctChoiceIndex":1})"));
       },
       "section \"Sentence completion\" expected 5 questions, got 2"},
      {"a question naming no section: no section sees it, its points count",
       [](Value& d) {
         // The new question brings the total to 14 and the count of section 3 to 2. It has four
         // choices because, once moved out of the section, it no longer falls under the true/false
         // rule.
         add_question(d, 3, parsed(R"({"id":"q9","tag":"t","points":1,"prompt":"Lost?",
                                       "choices":["a","b","c","d"],"correctChoiceIndex":1})"));
         // Takes back the count `add_question` raised, since the next line moves the question out
         // of section 3.
         section(d, 3)["itemCount"] = 1;
         // Position 8 is the question just added, the ninth. With index -1 no section counts it,
         // yet its point is still in the sum, so a total of 14 is right.
         d["questions"][8]["sectionIndex"] = -1;
       },
       ""},
      {"sentence completion with two gaps",
       [](Value& d) { question(d, 0)["prompt"] = "She ___ to school and ___ home."; },
       "sentence completion must contain exactly one blank"},
      {"sentence completion with a four-underscore gap",
       [](Value& d) { question(d, 0)["prompt"] = "She ____ to school."; }, ""},
      {"sentence completion without a gap", [](Value& d) { question(d, 1)["prompt"] = "They __ dinner."; },
       "sentence completion must contain exactly one blank"},
      {"sentence completion with an empty prompt", [](Value& d) { question(d, 1)["prompt"] = ""; },
       "sentence completion must contain exactly one blank"},
      {"two gaps when the draft is not from a model",
       [](Value& d) {
         // The rule of exactly one gap holds only for drafts marked "ai". Without the key the same
         // prompt is accepted, so removing it switches the rule off.
         d.erase("draftMode");
         question(d, 0)["prompt"] = "She ___ to school and ___ home.";
       },
       ""},
      {"draftMode other than exactly ai",
       [](Value& d) {
         // The mode is compared by exact case, so "AI" counts as another mode and the rule on gaps
         // does not apply.
         d["draftMode"] = "AI";
         question(d, 0)["prompt"] = "She ___ to school and ___ home.";
       },
       ""},
      {"a restatement prompt with a gap",
       [](Value& d) { question(d, 2)["prompt"] = "The trip was ___ because of the storm."; },
       "restatement format is invalid"},
      {"a restatement choice equal to the prompt up to case and a final period",
       [](Value& d) { question(d, 2)["choices"][3] = "the trip was cancelled because of the storm"; },
       "restatement format is invalid"},
      {"the same choice when the draft is not from a model",
       [](Value& d) {
         // The choice repeats the prompt except for its case and final period, which is refused in
         // a model's draft. Outside that mode a restatement may repeat its prompt.
         d.erase("draftMode");
         question(d, 2)["choices"][3] = "the trip was cancelled because of the storm";
       },
       ""},
  };
}

// ---- Reading passages. ----
inline std::vector<DraftCase> passage_cases() {
  // A passage text without numbered lines; the question that cites lines and words cites none.
  const auto unlined = [](const char* text) {
    // Captures the pointer, not a copy of the text, so the argument must outlive the case. String
    // literals do, and the callers pass nothing else.
    return [text](Value& d) {
      passage(d).erase("lines");
      // The mode has to go with the lines: a passage marked "fixed" that has no lines is refused
      // for that reason before its text is looked at.
      passage(d).erase("line_mode");
      passage(d)["text"] = text;
      question(d, 3).erase("passageLineNumbers");
      question(d, 3).erase("passageAnchor");
    };
  };
  // Runs two changes in the order given. `unlined` has to come first, because it erases the line
  // numbers and the anchor that `lines` or `anchor` then sets; the other way round the citation
  // under test would be wiped.
  const auto then = [](std::function<void(Value&)> a, std::function<void(Value&)> b) {
    return [a, b](Value& d) {
      a(d);
      b(d);
    };
  };
  // Replaces the lines question 3 cites. Unless `unlined` ran before, the passage still has its
  // three numbered lines, so 1 to 3 are the valid numbers.
  const auto lines = [](const char* list) {
    return [list](Value& d) { question(d, 3)["passageLineNumbers"] = parsed(list); };
  };
  // Sets the words question 3 points at. Paragraphs and words count from 1, and the end word is
  // included: in the base text paragraph 2 has four words, so 4 to 4 is valid and 4 to 5 is not.
  const auto anchor = [](const char* a) { return [a](Value& d) { question(d, 3)["passageAnchor"] = parsed(a); }; };
  // A blank line with CR LF ends must part paragraphs as a plain one does. Paragraph 1 then has
  // three words and paragraph 2 has two, so words 1 to 2 of the second pass and 2 to 3 do not.
  const char* two_paragraphs = "One two three.\r\n\r\nFour five.";
  const char* three_lines = "First line.\n\n   \nSecond line.\r\n\r\nThird line.";
  return {
      {"a reading section without passage", [](Value& d) { section(d, 2).erase("passage"); },
       "reading comprehension has no passage"},
      {"a reading section with a null passage", [](Value& d) { section(d, 2)["passage"] = nullptr; },
       "reading comprehension has no passage"},
      {"lines numbered 1, 2, 4", [](Value& d) { passage(d)["lines"][2]["number"] = 4; },
       "passage lines are not stable and contiguous"},
      {"an empty list of lines", [](Value& d) { passage(d)["lines"] = Value::array(); },
       "passage lines are not stable and contiguous"},
      {"a line in paragraph 0", [](Value& d) { passage(d)["lines"][0]["paragraph"] = 0; },
       "passage lines are not stable and contiguous"},
      {"a blank line text", [](Value& d) { passage(d)["lines"][1]["text"] = "\u2003"; },
       "passage lines are not stable and contiguous"},
      {"fixed lines missing", [](Value& d) { passage(d).erase("lines"); }, "fixed passage lines are missing"},
      {"fixed lines null", [](Value& d) { passage(d)["lines"] = nullptr; }, "fixed passage lines are missing"},
      {"line_mode Fixed is not fixed",
       [](Value& d) {
         passage(d).erase("lines");
         passage(d)["line_mode"] = "Fixed";
       },
       ""},
      {"a blank passage id", [](Value& d) { passage(d)["id"] = " "; },
       "reading questions are not grouped by their passage"},
      {"a blank passage text", unlined("\n \n"), "reading questions are not grouped by their passage"},
      {"a gap in the passage text", [](Value& d) { passage(d)["text"] = "One ___ three.\n\nFour five six seven."; },
       "reading questions are not grouped by their passage"},
      {"a gap in the passage text when the draft is not from a model",
       [](Value& d) {
         // The shortened text still has four words in paragraph 2 and the numbered lines stay, so
         // the citations of question 3 hold. Only the gap differs, and it matters only in a draft
         // from a model.
         d.erase("draftMode");
         passage(d)["text"] = "One ___ three.\n\nFour five six seven.";
       },
       ""},
      {"a short answer in a reading section",
       [](Value& d) {
         // The question is made into a valid short answer, with no objective key and two accepted
         // answers. The rules for its own kind therefore pass, and it is refused for standing in a
         // reading section.
         auto& q = question(d, 4);
         q["type"] = "short_answer";
         q.erase("choices");
         q.erase("correctChoiceIndex");
         q["acceptedAnswers"] = parsed(R"(["nine","9"])");
       },
       "reading questions are not grouped by their passage"},
      {"a question naming another passage", [](Value& d) { question(d, 4)["passageId"] = "exam-1:passage:3"; },
       "reading questions are not grouped by their passage"},
      {"a question naming no passage", [](Value& d) { question(d, 4).erase("passageId"); },
       "reading questions are not grouped by their passage"},
      {"line numbers: an empty list", lines("[]"), "reading questions are not grouped by their passage"},
      {"line numbers: 1 twice", lines("[1, 1]"), "reading questions are not grouped by their passage"},
      {"line numbers: 0", lines("[0]"), "reading questions are not grouped by their passage"},
      {"line numbers: past the 3 lines", lines("[4]"), "reading questions are not grouped by their passage"},
      {"line numbers: 1 and 3", lines("[3, 1]"), ""},
      {"no lines: three non-blank lines between blank ones, line 3", then(unlined(three_lines), lines("[3]")), ""},
      {"no lines: line 4 of 3", then(unlined(three_lines), lines("[4]")),
       "reading questions are not grouped by their passage"},
      {"anchor: paragraph 2 words 1 to 2 of a CR LF text",
       then(unlined(two_paragraphs), anchor(R"({"paragraph":2,"startWord":1,"endWord":2})")), ""},
      {"anchor: paragraph 2 words 2 to 3 of a CR LF text",
       then(unlined(two_paragraphs), anchor(R"({"paragraph":2,"startWord":2,"endWord":3})")),
       "reading questions are not grouped by their passage"},
      {"anchor: paragraph 3 of 2",
       then(unlined(two_paragraphs), anchor(R"({"paragraph":3,"startWord":1,"endWord":1})")),
       "reading questions are not grouped by their passage"},
      {"anchor: paragraph 1 word 3",
       then(unlined(two_paragraphs), anchor(R"({"paragraph":1,"startWord":3,"endWord":3})")), ""},
      {"anchor: start word 0", anchor(R"({"paragraph":2,"startWord":0,"endWord":1})"),
       "reading questions are not grouped by their passage"},
      {"anchor: end before start", anchor(R"({"paragraph":2,"startWord":3,"endWord":2})"),
       "reading questions are not grouped by their passage"},
      {"anchor: paragraph 0", anchor(R"({"paragraph":0,"startWord":1,"endWord":1})"),
       "reading questions are not grouped by their passage"},
      {"anchor: the paragraph's last word", anchor(R"({"paragraph":2,"startWord":4,"endWord":4})"), ""},
      {"anchor: one past the paragraph's last word", anchor(R"({"paragraph":2,"startWord":4,"endWord":5})"),
       "reading questions are not grouped by their passage"},
      {"a gap in a reading prompt", [](Value& d) { question(d, 4)["prompt"] = "The passage ends with ___."; },
       "reading questions are not grouped by their passage"},
      {"a gap in a reading prompt when the draft is not from a model",
       [](Value& d) {
         // The counterpart of the case above: the same prompt passes once the draft is no longer
         // marked as coming from a model.
         d.erase("draftMode");
         question(d, 4)["prompt"] = "The passage ends with ___.";
       },
       ""},
      {"a passage rule before the points sum",
       [](Value& d) {
         // The total is wrong as well, 99 against a sum of 13. The passage is reported, which
         // places the points after the sections.
         section(d, 2).erase("passage");
         d["totalPoints"] = 99;
       },
       "reading comprehension has no passage"},
  };
}

// ---- Points and the order of the steps. ----
inline std::vector<DraftCase> order_cases() {
  // The check stops at the first broken rule, so its order is part of what callers see. It goes
  // from `materialText` to reading the draft, then to the lack of sections, the questions, the
  // sections and last the points. Most cases here break two rules at once to fix one step of that
  // order.
  return {
      {"totalPoints one more than the sum", [](Value& d) { d["totalPoints"] = 14; },
       "points sum 13 does not match totalPoints 14"},
      {"a fractional sum",
       [](Value& d) {
         // The short answer goes from 2 to 2.5 points, so the sum becomes 13.5. The message shows
         // the fraction when there is one and writes whole numbers without a decimal point.
         question(d, 6)["points"] = 2.5;
         d["totalPoints"] = 12;
       },
       "points sum 13.5 does not match totalPoints 12"},
      {"numbers without exponent", [](Value& d) { d["totalPoints"] = 1e21; },
       "points sum 13 does not match totalPoints 1000000000000000000000"},
      {"a sum off by less than the tolerance", [](Value& d) { d["totalPoints"] = 13.0000009; }, ""},
      {"materialText null, in an otherwise valid draft", [](Value& d) { d["materialText"] = nullptr; },
       "raw material is not allowed"},
      {"materialText before an unreadable draft",
       [](Value& d) {
         // The questions are missing too, but the draft is not yet read at this point. The key
         // alone is enough for a refusal, as the case before shows with null.
         d["materialText"] = "notes";
         d.erase("questions");
       },
       "raw material is not allowed"},
      {"an unreadable draft before no sections",
       [](Value& d) {
         // An empty list of sections can be read, so it is a broken rule and not a reading error.
         // The fraction in `durationMinutes` stops the reading before that rule applies.
         d["sections"] = Value::array();
         d["durationMinutes"] = 1.5;
       },
       "invalid type: floating point `1.5`, expected i64"},
      {"question order before rule order: question 1's late rule",
       [](Value& d) {
         // Questions are judged one after another, each by its full set of rules. Question 0 fails
         // a late rule, but it is reported before question 7, which fails an early one.
         question(d, 0)["correctChoiceIndex"] = 7;
         question(d, 7).erase("rubric");
       },
       "a question has an out-of-range correct choice"},
      {"a question rule before a section count",
       [](Value& d) {
         // The wrong count belongs to the first section and the missing answer to the last
         // question. The answer is reported, so the questions are judged before a section is
         // counted.
         section(d, 0)["itemCount"] = 9;
         question(d, 7).erase("modelAnswer");
       },
       "an open-response question has no model answer"},
      {"a section count before its duplicate prompts",
       [](Value& d) {
         // Section 0 now has two equal prompts and claims 3 questions instead of 2. Within a
         // section the count is compared first.
         question(d, 1)["prompt"] = question(d, 0)["prompt"];
         section(d, 0)["itemCount"] = 3;
       },
       "section \"Sentence completion\" expected 3 questions, got 2"},
      {"duplicate prompts before the AI form of the same section",
       [](Value& d) {
         // Both prompts normalise to "no gap" and neither holds a gap, so section 0 breaks two
         // rules. The repeated prompt is reported before the form of a sentence completion is
         // looked at.
         question(d, 0)["prompt"] = "No gap.";
         question(d, 1)["prompt"] = "no  GAP";
       },
       "a section contains duplicate prompts"},
  };
}

// Joins the five groups in one list, in the order of the tables above, for callers that want the
// drafts without regard to the rule they test. A new group has to be added here by hand, or it
// will be left out.
inline std::vector<DraftCase> all_draft_cases() {
  std::vector<DraftCase> all;
  // The groups sit in an initializer list, whose elements are const, so the cases are copied into
  // `all` and not moved.
  for (auto&& group : {reading_cases(), question_cases(), section_cases(), passage_cases(), order_cases()})
    all.insert(all.end(), group.begin(), group.end());
  return all;
}

}  // namespace nolvex::authoring::test_drafts

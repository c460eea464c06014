// Helpers of the grading, re-check and narrative suites: an exam with one choice question and two open
// responses, an evaluation that passes every rule, and an attempt planted in any status with any documents.
#pragma once

#include "db/attempt_records.hpp"
#include "db_exam_test_support.hpp"
#include "json/json.hpp"

#include <stdexcept>
#include <string>

namespace nolvex::db::testing {

// o1 (4 points: A 1.5, B 1.5, C 1) and o2 (2 points: X 1, Y 1) around a choice question.
inline const char* kOpenExam = R"({
  "templateName": "Essay", "contentLanguage": "he",
  "sections": [{"type": "multiple_choice", "itemCount": 1}, {"type": "open_response", "itemCount": 2}],
  "questions": [
    {"id": "o1", "type": "open_response", "sectionIndex": 1, "points": 4, "prompt": "Why?",
     "modelAnswer": "Because.", "rubric": [{"criterion": "A", "points": 1.5}, {"criterion": "B", "points": 1.5},
                                          {"criterion": "C", "points": 1}]},
    {"id": "q1", "type": "multiple_choice", "sectionIndex": 0, "points": 1, "prompt": "Pick",
     "choices": ["a", "b"], "correctChoiceIndex": 0},
    {"id": "o2", "type": "open_response", "sectionIndex": 1, "points": 2, "prompt": "How?",
     "modelAnswer": "Like so.", "rubric": [{"criterion": "X", "points": 1}, {"criterion": "Y", "points": 1}]}]
})";

inline const char* kObjectiveGrading =
    R"({"objective":{"earnedPoints":1,"possiblePoints":1,"sections":[],"questions":[]}})";

// A full evaluation of o1 awarding 1.5 + 1 + 0.5 = 3.
inline json::Value o1_evaluation() {
  return parsed(R"({"questionId":"o1","criteria":[{"criterion":"A","points":1.5,"comment":"Clear."},
    {"criterion":"B","points":1,"comment":"Thin."},{"criterion":"C","points":0.5,"comment":"Short."}],
    "score":3,"overallFeedback":"Good.","improvementAdvice":"Add a source.","confidence":"med","extra":[1]})");
}

inline json::Value o2_evaluation() {
  return parsed(R"({"questionId":"o2","criteria":[{"criterion":"X","points":1,"comment":"Yes."},
    {"criterion":"Y","points":0,"comment":"No."}],"score":1,"overallFeedback":"Half.","improvementAdvice":"More.",
    "confidence":"low"})");
}

// The document without the member or element at the pointer.
inline json::Value dropped(json::Value doc, const std::string& pointer) {
  const json::Value::json_pointer p(pointer);
  json::Value& parent = doc.at(p.parent_pointer());
  if (parent.is_array())
    parent.erase(std::stoul(p.back()));
  else
    parent.erase(p.back());
  return doc;
}

class GradingDb : public ExamDb {
 protected:
  // The attempt "at-1" of "u1" on its own exam, in the given status with the given documents.
  void plant(const std::string& status, const std::string& answers, const std::optional<std::string>& grading,
             const std::string& content = kOpenExam) {
    auto e = conn().execute(
        "INSERT INTO exams (id, account_id, template_id, topic, language, content_json) "
        "VALUES ('exam-1', 'u1', 'tpl', 'Topic', 'en', ?1)",
        {json::write(parsed(content))});
    auto a = conn().execute(
        "INSERT INTO attempts (id, exam_id, account_id, status, started_at, submitted_at, duration_seconds, "
        "answers_json, grading_json, score, total_points) "
        "VALUES ('at-1', 'exam-1', 'u1', ?1, '2024-03-01 09:00:00', '2024-03-01 09:30:00', 600, ?2, ?3, 1, 1)",
        {status, answers, grading});
    if (!e || !a) throw std::runtime_error("plant failed");
  }

  std::string grading_text() { return text("SELECT grading_json FROM attempts WHERE id = 'at-1'").value_or("NULL"); }
  std::string score_and_total() {
    return text("SELECT status || ' ' || score || ' ' || total_points FROM attempts WHERE id = 'at-1'").value_or("");
  }
};

}  // namespace nolvex::db::testing

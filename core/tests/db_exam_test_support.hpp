// Helpers of the exam and attempt suites: a document that is ready to be kept offline, and a database per
// test with raw access for planting rows the operations would never write.
#pragma once

#include "db/database.hpp"
#include "db/state.hpp"
#include "db_test_support.hpp"
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace nolvex::db::testing {

inline json::Value parsed(const std::string& text) {
  auto v = json::parse_json(text);
  if (!v) throw std::runtime_error(v.error() + " in: " + text);
  return *v;
}

// Two sections and three questions, one of each kind the device can grade, at the edges of the rules:
// a fractional point value, a correct choice at the last index.
inline const char* kReadyExam = R"({
  "id": "exam-1", "templateName": "Mock A", "questionCount": 3, "validation": [], "adaptivePlan": null,
  "gradeScale": [1, 2, 3, 4, 5], "rules": {"mode": "flexible", "navigation": "free", "totalMinutes": null},
  "sections": [{"title": "Words", "type": "multiple_choice", "itemCount": 2},
               {"title": "Short", "type": "short_answer", "itemCount": 1}],
  "questions": [
    {"id": "q1", "type": "multiple_choice", "sectionIndex": 0, "points": 1, "prompt": "Pick",
     "choices": ["a", "b", "c", "d"], "correctChoiceIndex": 3},
    {"id": "q2", "type": "multiple_choice", "sectionIndex": 0, "points": 0.5, "prompt": "Pick",
     "choices": ["yes", "no"], "correctChoiceIndex": 0},
    {"id": "q3", "type": "short_answer", "sectionIndex": 1, "points": 2, "prompt": "Say",
     "acceptedAnswers": ["word", "Wort"]}]
})";

inline json::Value ready_exam() { return parsed(kReadyExam); }

// The document with one value set (pointer into it) or taken out.
inline json::Value with(json::Value doc, const std::string& pointer, const std::string& value_text) {
  doc[json::Value::json_pointer(pointer)] = parsed(value_text);
  return doc;
}
inline json::Value without(json::Value doc, const std::string& pointer) {
  const json::Value::json_pointer p(pointer);
  doc.at(p.parent_pointer()).erase(p.back());
  return doc;
}

class ExamDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = open_database(dir_ / "nolvex.sqlite3");
    ASSERT_TRUE(conn) << conn.error();
    state_.emplace(std::move(*conn));
  }

  DbState& db() { return *state_; }
  Connection& conn() { return **state_->lock(); }  // only between operations, never inside one

  void sql(const std::string& text) { run_sql(conn(), text); }
  std::int64_t rows(const std::string& sql_text) { return count(conn(), sql_text); }
  std::optional<std::string> text(const std::string& sql_text) { return text_value(conn(), sql_text); }

  // Every row of both tables as text, to show that a refused or read-only call changed nothing.
  std::string tables() {
    std::string all;
    for (const char* q :
         {"SELECT quote(id) || quote(account_id) || quote(template_id) || quote(topic) || quote(language) || "
          "quote(content_json) || quote(created_at) FROM exams ORDER BY id",
          "SELECT quote(id) || quote(exam_id) || quote(account_id) || quote(status) || quote(started_at) || "
          "quote(submitted_at) || quote(duration_seconds) || quote(elapsed_seconds) || quote(answers_json) || "
          "quote(grading_json) || quote(score) || quote(total_points) || quote(adaptive_state_json) || "
          "quote(timer_state_json) || quote(question_flags_json) || quote(passage_marks_json) FROM attempts "
          "ORDER BY id"}) {
      auto r = conn().query_rows(q, {}, [](const Row& row) { return row.get<std::string>(0); });
      if (!r) throw std::runtime_error(r.error().message);
      for (const auto& line : *r) all += line + "\n";
      all += "--\n";
    }
    return all;
  }

  TempDir dir_;
  std::optional<DbState> state_;
};

// A result's error text, or "" for success: table rows compare outcomes as text.
template <class T>
std::string outcome(const std::expected<T, Error>& r) {
  return r ? std::string() : r.error().text;
}

}  // namespace nolvex::db::testing

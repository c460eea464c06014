// The dashboard's attempt list and one attempt's detail over 1,000 attempts of the listing account, each of
// its own exam of 40 questions, most of them answered and graded (plus another account's attempts the
// list must skip).
#include "bench_database.hpp"
#include "db/attempt_records.hpp"
#include "db/attempt_start.hpp"
#include "json/json.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using namespace nolvex;

constexpr int kAttempts = 1000;
constexpr int kQuestions = 40;

json::Value exam_content(int n) {
  json::Value sections = json::Value::array();
  for (int s = 0; s < 4; ++s)
    sections.push_back({{"title", "Section " + std::to_string(s + 1)},
                        {"type", s == 3 ? "reading_comprehension" : "multiple_choice"},
                        {"itemCount", kQuestions / 4},
                        {"pointsPerQuestion", 2.5},
                        {"focus", "Academic vocabulary · Section " + std::to_string(s + 1)},
                        {"pointsLabel", "2.5 pts"}});
  sections[3]["passage"] = {{"id", "p" + std::to_string(n)},
                            {"text", std::string(1800, 'w') + "\n\nSecond paragraph of the practice passage."}};
  json::Value questions = json::Value::array();
  for (int q = 0; q < kQuestions; ++q) questions.push_back(bench::choice_question(n, q, kQuestions / 4));
  return {{"id", "exam" + std::to_string(n)},
          {"templateId", "builtin-amirnet"},
          {"templateName", "Practice exam"},
          {"timing", "39 minutes"},
          {"durationMinutes", 39},
          {"questionCount", kQuestions},
          {"totalPoints", 100.0},
          {"difficulty", "medium"},
          {"topic", "Climate"},
          {"contentLanguage", "en"},
          {"sections", sections},
          {"questions", questions},
          {"validation", json::Value::array()},
          {"draftMode", "ai"},
          {"model", "local-model"},
          {"rules", {{"mode", "flexible"}, {"navigation", "free"}, {"totalMinutes", 39}}}};
}

std::string answers_text() {
  json::Value answers = json::Value::object();
  for (int q = 0; q < kQuestions; ++q) answers["q" + std::to_string(q)] = q % 4;
  return json::write(answers);
}

std::string grading_text() {
  json::Value per_question = json::Value::array();
  for (int q = 0; q < kQuestions; ++q)
    per_question.push_back({{"questionId", "q" + std::to_string(q)}, {"earned", q % 3 ? 2.5 : 0.0}, {"possible", 2.5}});
  return json::write({{"objective", {{"earnedPoints", 67.5}, {"possiblePoints", 100.0}, {"questions", per_question}}},
                      {"openEnded", json::Value::array()}});
}

struct Attempts : bench::BenchDatabase {
  std::string last_attempt;

  Attempts() {
    for (int i = 0; i < kAttempts + 200; ++i) {
      const bool mine = i < kAttempts;
      db::StartAttemptPayload p{mine ? "a1" : "a2", "builtin-amirnet", "Climate", "en", exam_content(i), 2340,
                                std::nullopt};
      auto started = db::start_attempt(*state, p);
      if (!started) std::abort();
      if (mine) last_attempt = started->attempt_id;
    }
    // Most attempts finished and graded, answers and flags as the taking screen leaves them; some still open.
    auto graded = state->with([&](db::Connection& c) -> db::Status {
      auto r = c.execute(
          "UPDATE attempts SET status = CASE WHEN rowid % 10 = 0 THEN 'in_progress' ELSE 'graded' END, "
          "submitted_at = CASE WHEN rowid % 10 = 0 THEN NULL ELSE started_at END, elapsed_seconds = 1800, "
          "answers_json = ?1, question_flags_json = '{\"q3\":true}', "
          "grading_json = CASE WHEN rowid % 10 = 0 THEN NULL ELSE ?2 END, "
          "score = CASE WHEN rowid % 10 = 0 THEN NULL ELSE 67.5 END, "
          "total_points = CASE WHEN rowid % 10 = 0 THEN NULL ELSE 100.0 END",
          {answers_text(), grading_text()});
      if (!r) return std::unexpected(db::sql_error(r.error()));
      return {};
    });
    if (!graded) std::abort();
  }
};

Attempts& attempts() {
  static Attempts a;
  return a;
}

// The storage operation and the answer's text, as the command sends it to the page.
void list_attempts(benchmark::State& state) {
  auto& a = attempts();
  std::size_t rows = 0, bytes = 0;
  for (auto _ : state) {
    auto list = db::list_attempts(*a.state, "a1");
    if (!list) {
      state.SkipWithError(list.error().text.c_str());
      break;
    }
    const std::string text = json::to_text(*list);
    rows = list->size();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void get_attempt(benchmark::State& state) {
  auto& a = attempts();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto detail = db::get_attempt(*a.state, a.last_attempt, "a1");
    if (!detail) {
      state.SkipWithError(detail.error().text.c_str());
      break;
    }
    const std::string text = json::to_text(*detail);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(list_attempts)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(get_attempt)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

// The exam home's lists and one attempt's detail over 1,000 and 10,000 attempts of the listing account, each
// of its own exam of 40 questions, most of them answered and graded (plus another account's attempts the
// lists must skip).
#include "bench_database.hpp"
#include "process_memory.hpp"
#include "db/attempt_records.hpp"
#include "db/saved_exams.hpp"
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

// `count` attempts of the listing account, each of its own exam, and 200 of another account; plus 500 saved
// exams of the listing account that no attempt has started, which the exam home lists.
struct Attempts : bench::BenchDatabase {
  std::string last_attempt;

  explicit Attempts(int count) {
    const std::string answers = answers_text(), grading = grading_text();
    auto planted = state->with([&](db::Connection& c) -> db::Status {
      return db::transact(c, [&](db::Connection& conn) -> db::Status {
        for (int i = 0; i < count + 200 + 500; ++i) {
          const std::string account = i < count || i >= count + 200 ? "a1" : "a2";
          const std::string exam = "exam" + std::to_string(i);
          auto e = conn.execute(
              "INSERT INTO exams (id, account_id, template_id, topic, language, content_json, created_at) "
              "VALUES (?1, ?2, 'builtin-amirnet', 'Climate', 'en', ?3, datetime('now', ?4))",
              {exam, account, json::write(exam_content(i)), "-" + std::to_string(i) + " minutes"});
          if (!e) return std::unexpected(db::sql_error(e.error()));
          if (i >= count + 200) continue;
          // Most attempts finished and graded, answers and flags as the taking screen leaves them; some open.
          const bool open = i % 10 == 0;
          const std::string id = "attempt" + std::to_string(i);
          auto a = conn.execute(
              "INSERT INTO attempts (id, exam_id, account_id, status, started_at, submitted_at, duration_seconds, "
              "elapsed_seconds, answers_json, question_flags_json, grading_json, score, total_points) "
              "VALUES (?1, ?2, ?3, ?4, datetime('now', ?5), ?6, 2340, 1800, ?7, '{\"q3\":true}', ?8, ?9, ?10)",
              {id, exam, account, open ? "in_progress" : "graded", "-" + std::to_string(i) + " hours",
               open ? db::Param(nullptr) : db::Param("2026-01-01 10:00:00"), answers,
               open ? db::Param(nullptr) : db::Param(grading), open ? db::Param(nullptr) : db::Param(67.5),
               open ? db::Param(nullptr) : db::Param(100.0)});
          if (!a) return std::unexpected(db::sql_error(a.error()));
          if (account == "a1") last_attempt = id;
        }
        return {};
      });
    });
    if (!planted) std::abort();
  }
};

Attempts& attempts(std::int64_t count) { return bench::planted<Attempts>(count); }

// The storage operation and the answer's text, as the command sends it to the page.
void list_attempts(benchmark::State& state) {
  auto& a = attempts(state.range(0));
  std::size_t rows = 0, bytes = 0;
  bench::reset_peak_memory();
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
  bench::report_memory(state);
}

// The exam home's saved exams: the 500 that no attempt has started, among all the account's exams. The
// answer carries every exam's whole document (some 6 MB here), so the storage operation is also measured
// without writing the answer.
void list_unstarted_exams(benchmark::State& state, bool answer) {
  auto& a = attempts(state.range(0));
  std::size_t rows = 0, bytes = 0;
  bench::reset_peak_memory();
  for (auto _ : state) {
    auto list = db::list_unstarted_exams(*a.state, "a1");
    if (!list) {
      state.SkipWithError(list.error().text.c_str());
      break;
    }
    if (answer) {
      const std::string text = json::to_text(*list);
      bytes = text.size();
      benchmark::DoNotOptimize(text);
    }
    rows = list->size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["bytes"] = static_cast<double>(bytes);
  bench::report_memory(state);
}

void get_attempt(benchmark::State& state) {
  auto& a = attempts(1000);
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

BENCHMARK(list_attempts)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(list_unstarted_exams, answer, true)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(list_unstarted_exams, storage, false)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(get_attempt)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

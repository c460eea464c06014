// The progress snapshot over 1,000 and 10,000 graded attempts of the account, each of its own exam of 40 questions (36
// choice questions and 4 open responses graded by the model), with the objective grading as the taking
// screen stores it (every question copied into its result) and full open-response evaluations; plus another
// account's attempts the query must pass over. The account studies English, so the word counts run too.
#include "bench_database.hpp"
#include "db/account_prefs.hpp"
#include "db/progress_snapshot.hpp"
#include "process_memory.hpp"
#include "json/json.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using namespace nolvex;

// Must stay three sections of 12: question 35 falls in section 35 / 12 = 2, while a question 36
// would land in section 3, the writing section. The stored points below are worked out from these
// counts too.
constexpr int kChoiceQuestions = 36;
constexpr int kOpenQuestions = 4;

json::Value choice_question(int exam, int q) { return bench::choice_question(exam, q, 12); }

// The id has to match the one grading_text builds for the same exam and question. The rubric's 2 +
// 1.5 + 0.5 add up to the question's 4 points, and section 3 is the one exam_text adds last.
json::Value open_question(int exam, int q) {
  return {{"id", "exam" + std::to_string(exam) + ":open" + std::to_string(q)},
          {"type", "open_response"},
          {"prompt", "Explain in your own words why the author thinks the policy failed (question " +
                         std::to_string(q) + ")."},
          {"points", 4},
          {"sectionIndex", 3},
          {"modelAnswer", "Because the incentives it created pointed the other way: " + std::string(200, 'x')},
          {"rubric",
           {{{"criterion", "Main idea"}, {"points", 2}}, {{"criterion", "Evidence"}, {"points", 1.5}},
            {{"criterion", "Language"}, {"points", 0.5}}}}};
}

std::string exam_text(int n) {
  json::Value sections = json::Value::array();
  for (int s = 0; s < 3; ++s)
    sections.push_back({{"title", "Section " + std::to_string(s + 1)},
                        {"type", s == 2 ? "reading_comprehension" : "multiple_choice"},
                        {"itemCount", 12},
                        {"pointsPerQuestion", 2.5}});
  // Section 2 is the reading section, so this has to follow the loop that creates it.
  sections[2]["passage"] = {{"id", "p" + std::to_string(n)},
                            {"text", std::string(1800, 'w') + "\n\nSecond paragraph of the practice passage."}};
  // Added after the three choice sections, which gives it the index 3 that open_question writes.
  sections.push_back({{"title", "Writing"}, {"type", "open_response"}, {"itemCount", kOpenQuestions}});
  json::Value questions = json::Value::array();
  for (int q = 0; q < kChoiceQuestions; ++q) questions.push_back(choice_question(n, q));
  for (int q = 0; q < kOpenQuestions; ++q) questions.push_back(open_question(n, q));
  return json::write({{"id", "exam" + std::to_string(n)},
                      {"templateId", "builtin-amirnet"},
                      {"templateName", "Practice exam"},
                      {"durationMinutes", 39},
                      {"questionCount", kChoiceQuestions + kOpenQuestions},
                      {"contentLanguage", "en"},
                      {"gradeScale", {55.0, 70.0, 80.0, 90.0, 95.0}},
                      {"sections", sections},
                      {"questions", questions},
                      {"validation", json::Value::array()},
                      {"adaptivePlan", nullptr},
                      {"rules", {{"mode", "flexible"}, {"navigation", "free"}, {"totalMinutes", 39}}}});
}

// The score is the sum of the criteria, 2 + 1 + 0.5 = 3.5 of the 4 points the question offers.
json::Value evaluation(const std::string& id) {
  json::Value criteria = json::Value::array();
  // The first pair spells out its type because the list's element type is deduced from it; the
  // bare braces after it are converted to that type.
  for (const auto& [name, points] : {std::pair{"Main idea", 2.0}, {"Evidence", 1.0}, {"Language", 0.5}})
    criteria.push_back({{"criterion", name}, {"points", points}, {"comment", "Clear, with one gap in the middle."}});
  return {{"questionId", id},
          {"criteria", criteria},
          {"score", 3.5},
          {"overallFeedback", "A sound answer that names the main cause and supports it."},
          {"improvementAdvice", "Quote the passage once to back the second claim."},
          {"confidence", "high"}};
}

std::string grading_text(int n) {
  json::Value results = json::Value::array();
  for (int q = 0; q < kChoiceQuestions; ++q) {
    // Every third question is wrong, so 24 of 36 are right: 24 × 2.5 = 60 of 90 points, the totals
    // written below. Each section of 12 has 8 right, which gives its 20 of 30.
    json::Value r = {{"question", choice_question(n, q)}, {"correct", q % 3 != 0}};
    // Questions 0, 9, 18 and 27 carry no choice, as if left unanswered. All are multiples of 3, so
    // they are already among the wrong ones.
    if (q % 9 != 0) r["chosenChoiceIndex"] = q % 4;
    results.push_back(r);
  }
  json::Value open = json::Value::array();
  for (int q = 0; q < kOpenQuestions; ++q) {
    const std::string id = "exam" + std::to_string(n) + ":open" + std::to_string(q);
    open.push_back({{"questionId", id}, {"original", evaluation(id)}});
  }
  // Only the three choice sections have objective points; the open responses are graded in their
  // own list.
  json::Value sections = json::Value::array();
  for (int s = 0; s < 3; ++s)
    sections.push_back({{"sectionIndex", s}, {"title", "Section"}, {"earnedPoints", 20.0}, {"possiblePoints", 30.0}});
  return json::write({{"objective",
                       {{"earnedPoints", 60.0}, {"possiblePoints", 90.0}, {"sections", sections}, {"questions", results}}},
                      {"openEnded", open}});
}

struct Attempts : bench::BenchDatabase {
  explicit Attempts(int kAttempts) {
    // The preferences are stored before any attempt is planted and outside the transaction below.
    db::AccountPrefs prefs;
    prefs.englishFocus = true;
    if (!db::set_account_prefs(*state, "a1", prefs)) std::abort();

    auto planted = state->with([&](db::Connection& c) -> db::Status {
      // One transaction holds all the rows, since SQLite would otherwise commit each insert on its
      // own and planting 10,000 attempts would take far longer.
      return db::transact(c, [&](db::Connection& conn) -> db::Status {
        // The last 200 belong to the other account. Numbering runs on across both, so ids never
        // clash, while the dates use i % kAttempts: with 1,000 attempts, i = 0 lies 1000 days
        // back, i = 999 one day, and i = 1000 is again 1000 days back.
        for (int i = 0; i < kAttempts + 200; ++i) {
          const std::string account = i < kAttempts ? "a1" : "a2";
          const std::string exam = "exam" + std::to_string(i);
          // The exam goes in first because the attempt refers to it by id. The attempt's 74 of 106
          // points are 60 objective plus 4 × 3.5 open, out of 90 plus 4 × 4.
          auto e = conn.execute(
              "INSERT INTO exams (id, account_id, template_id, topic, language, content_json) "
              "VALUES (?1, ?2, 'builtin-amirnet', 'Climate', 'en', ?3)",
              {exam, account, exam_text(i)});
          // A day apart, the newest today.
          auto a = conn.execute(
              "INSERT INTO attempts (id, exam_id, account_id, status, started_at, submitted_at, duration_seconds, "
              "elapsed_seconds, grading_json, score, total_points) VALUES (?1, ?2, ?3, 'graded', "
              "datetime('now', ?4), datetime('now', ?4), 2340, 1800, ?5, 74.0, 106.0)",
              {"attempt" + std::to_string(i), exam, account, "-" + std::to_string(kAttempts - i % kAttempts) + " days",
               grading_text(i)});
          // An error may be read only from a result that failed: if the exam went in, the failure
          // is the attempt's.
          if (!e || !a) return std::unexpected(db::sql_error(e ? a.error() : e.error()));
        }
        return {};
      });
    });
    if (!planted) std::abort();
  }
};

Attempts& attempts(std::int64_t count) { return bench::planted<Attempts>(count); }

// The storage operation and the answer's text, as the command sends it to the page.
void get_local_progress(benchmark::State& state) {
  // Planting happens here, before the loop and before the peak is reset, so neither the times nor
  // the peak include it.
  auto& a = attempts(state.range(0));
  std::size_t bytes = 0;
  double completed = 0;
  bench::reset_peak_memory();
  for (auto _ : state) {
    auto snapshot = db::get_local_progress(*a.state, "a1");
    if (!snapshot) {
      state.SkipWithError(snapshot.error().text.c_str());
      // SkipWithError does not leave the loop by itself, and the snapshot must not be used below
      // without a value.
      break;
    }
    const std::string text = json::to_text(*snapshot);
    bytes = text.size();
    // Reported so that a wrong selection shows: the count should equal the benchmark's argument,
    // without the other account's 200.
    completed = static_cast<double>(snapshot->activity_lifetime.completed_attempts);
    benchmark::DoNotOptimize(text);
  }
  state.counters["attempts"] = completed;
  state.counters["bytes"] = static_cast<double>(bytes);
  // Read straight after the loop, so the peak covers the snapshot calls and the writing of their
  // text.
  bench::report_memory(state);
}

BENCHMARK(get_local_progress)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

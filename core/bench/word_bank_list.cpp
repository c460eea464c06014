// One page of the word bank with a search text, over the shipped built-in list and 20,000 own words of the
// listing account (plus a few hundred marks and overrides, and another account's words it must skip); and
// an import of 10,000 entries into a bank of 10,000 own words.
#include "bench_database.hpp"
#include "db/word_bank.hpp"
#include "db/word_import.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using namespace nolvex;

struct Bank : bench::BenchDatabase {
  Bank() {
    std::vector<db::ImportWordEntry> mine, theirs;
    for (int i = 0; i < 20000; ++i) {
      const std::string n = std::to_string(i);
      mine.push_back({"own word " + n, {"מילה " + n, "תרגום"}});
      if (i < 2000) theirs.push_back({"their word " + n, {"x"}});
    }
    if (!db::import_words(*state, "a1", mine) || !db::import_words(*state, "a2", theirs)) std::abort();
    auto keys = db::list_word_keys(*state, "a1");
    if (!keys) std::abort();
    for (std::size_t i = 0; i < keys->size(); i += 20) {
      const auto& k = (*keys)[i];
      (void)db::set_word_learned(*state, "a1", k.id, i % 40 == 0);
      if (k.source == "nolvex") (void)db::set_word_override(*state, "a1", k.id, std::vector<std::string>{"שלי"});
    }
  }
};

Bank& bank() {
  static Bank b;
  return b;
}

void list_page(benchmark::State& state, const char* filter, const char* search, const char* sort) {
  auto& b = bank();
  std::int64_t total = 0;
  for (auto _ : state) {
    auto page = db::list_word_bank(*b.state, {.account_id = "a1", .filter = filter, .search = search, .offset = 0,
                                              .limit = 50, .sort = sort});
    if (!page) {
      state.SkipWithError(page.error().text.c_str());
      break;
    }
    total = page->total;
    benchmark::DoNotOptimize(page);
  }
  state.counters["total"] = static_cast<double>(total);
}

// 10,000 entries into a bank of 10,000 own words: 8,000 new, 1,500 already own words, 400 built-in words, 100
// that are refused. Each run is rolled back, so every run imports into the same bank.
struct ImportBank : bench::BenchDatabase {
  std::vector<db::ImportWordEntry> entries;
  ImportBank() {
    std::vector<db::ImportWordEntry> mine;
    for (int i = 0; i < 10000; ++i) mine.push_back({"own word " + std::to_string(i), {"מילה", "תרגום"}});
    if (!db::import_words(*state, "a1", mine)) std::abort();
    auto keys = db::list_word_keys(*state, "a1");
    if (!keys) std::abort();
    int builtin = 0;
    for (const auto& k : *keys)
      if (k.source == "nolvex" && builtin++ < 400) entries.push_back({k.english_key, {"x"}});
    for (int i = 0; i < 1500; ++i) entries.push_back({"Own  Word " + std::to_string(i * 6), {"y"}});
    for (int i = 0; i < 100; ++i) entries.push_back({" ", {"z"}});
    for (int i = 0; entries.size() < 10000; ++i) entries.push_back({"new word " + std::to_string(i), {"חדש", "עוד"}});
  }
};

// Timing covers the import alone, not the transaction around it.
void import_words(benchmark::State& state) {
  static ImportBank b;
  std::size_t outcomes = 0;
  for (auto _ : state) {
    auto ran = b.state->with([&](db::Connection& c) -> db::Status {
      state.PauseTiming();
      if (auto r = c.execute_batch("BEGIN"); !r) return std::unexpected(db::sql_error(r.error()));
      state.ResumeTiming();
      auto imported = db::import_word_rows(c, "a1", b.entries);
      state.PauseTiming();
      if (auto r = c.execute_batch("ROLLBACK"); !r) return std::unexpected(db::sql_error(r.error()));
      state.ResumeTiming();
      if (!imported) return std::unexpected(imported.error());
      outcomes = imported->size();
      return {};
    });
    if (!ran) {
      state.SkipWithError(ran.error().text.c_str());
      break;
    }
  }
  state.counters["entries"] = static_cast<double>(outcomes);
}

BENCHMARK(import_words)->Unit(benchmark::kMillisecond)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true);

BENCHMARK_CAPTURE(list_page, search_alpha, "all", "ing", "alpha")
    ->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(list_page, search_frequency, "all", "ing", "frequency")
    ->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
// Fewer matches than one page: 11 words.
BENCHMARK_CAPTURE(list_page, search_few_alpha, "all", "Word 123", "alpha")
    ->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(list_page, search_hebrew_not_learned, "not_learned", "תרגום", "alpha")
    ->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(list_page, no_search_alpha, "all", "", "alpha")
    ->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

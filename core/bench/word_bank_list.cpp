// One page of the word bank with a search text, over the shipped built-in list and 10,000 own words of the
// listing account (plus a few hundred marks and overrides, and another account's words it must skip).
#include "bench_database.hpp"
#include "db/word_bank.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using namespace nolvex;

struct Bank : bench::BenchDatabase {
  Bank() {
    std::vector<db::ImportWordEntry> mine, theirs;
    for (int i = 0; i < 10000; ++i) {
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

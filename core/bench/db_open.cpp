// Opening the database as start-up does: a new file (schema and the whole built-in list in one commit each)
// and a second open of an up-to-date file (the list is read, nothing written).
#include "db/database.hpp"
#include "db/seeding.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace nolvex;

fs::path make_dir() {
  std::string tmpl = (fs::temp_directory_path() / "nolvex-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

void BM_FirstOpen(benchmark::State& state) {
  const fs::path dir = make_dir();
  int n = 0;
  for (auto _ : state) {
    const fs::path path = dir / ("first-" + std::to_string(n++) + ".sqlite3");
    auto conn = db::open_database(path);
    if (!conn) state.SkipWithError(conn.error().text.c_str());
    benchmark::DoNotOptimize(conn);
  }
  state.counters["words"] = static_cast<double>(db::read_seed_words(db::BUILTIN_WORDS_JSON)->size());
  fs::remove_all(dir);
}

void BM_SecondOpen(benchmark::State& state) {
  const fs::path dir = make_dir();
  const fs::path path = dir / "nolvex.sqlite3";
  if (auto first = db::open_database(path); !first) state.SkipWithError(first.error().text.c_str());
  for (auto _ : state) {
    auto conn = db::open_database(path);
    if (!conn) state.SkipWithError(conn.error().text.c_str());
    benchmark::DoNotOptimize(conn);
  }
  fs::remove_all(dir);
}

// The part of every open that reads the list.
void BM_ReadWordList(benchmark::State& state) {
  for (auto _ : state) {
    auto words = db::read_seed_words(db::BUILTIN_WORDS_JSON);
    benchmark::DoNotOptimize(words);
  }
}

BENCHMARK(BM_FirstOpen)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_SecondOpen)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadWordList)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

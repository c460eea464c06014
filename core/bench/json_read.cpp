// Parse and read a JSON array of small records the size of the built-in word list (about 440 KB).
#include "json/json.hpp"
#include "json/record.hpp"

#include <benchmark/benchmark.h>

namespace {

// The generated records exercise each way a field is read: english, translations and rank are
// always there, cefr is optional, and part never appears in the text, so it takes its empty
// default. The text's note key has no field here.
struct Entry {
  std::string english;
  std::vector<std::string> translations;
  std::optional<std::string> cefr;
  std::int64_t rank = 0;
  std::string part;
  static const nolvex::json::Record<Entry>& json_record() {
    using namespace nolvex::json;
    // Built on the first call and shared by later ones, so setting up the field list costs one
    // iteration at most.
    static const Record<Entry> r("Entry", {
        required("english", &Entry::english),
        required("translations", &Entry::translations),
        optional("cefr", &Entry::cefr),
        required("rank", &Entry::rank),
        with_default("part", &Entry::part, std::string()),
    });
    return r;
  }
};

std::string make_text() {
  std::string s = "[";
  for (int i = 0; i < 3180; ++i) {
    if (i) s += ",";
    s += R"({"english":"word number )" + std::to_string(i) +
         R"(","translations":["מילה מספר","תרגום נוסף ארוך"],"cefr":"B2","rank":)" + std::to_string(i + 1) +
         R"(,"note":"skip"})";
  }
  return s + "]";
}

void BM_ParseAndRead(benchmark::State& state) {
  const std::string text = make_text();
  for (auto _ : state) {
    auto entries = nolvex::json::read_text<std::vector<Entry>>(text);
    // The count must match the loop in make_text; size() is read only once the result is known to
    // hold a value.
    if (!entries || entries->size() != 3180) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
// Fixed iterations, so an instruction count (valgrind --tool=callgrind) compares two builds exactly.
BENCHMARK(BM_ParseAndRead)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_WriteValue(benchmark::State& state) {
  // Parsed once before the loop, so only the writing is timed.
  const auto value = *nolvex::json::parse_json(make_text());
  for (auto _ : state) benchmark::DoNotOptimize(nolvex::json::write(value));
}
BENCHMARK(BM_WriteValue)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

namespace {
void BM_ParseOnly(benchmark::State& state) {
  const std::string text = make_text();
  // Parses the same text as BM_ParseAndRead without filling Entry records, so the two times can be
  // set side by side.
  for (auto _ : state) benchmark::DoNotOptimize(nolvex::json::parse_document(text));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}  // namespace

// What the storage benchmarks plant their data in: a database file opened as start-up opens it, in a
// temporary folder of its own that goes with it. A fixture that cannot be planted ends the program: there
// would be nothing to measure.
#pragma once

#include "db/database.hpp"
#include "db/state.hpp"
#include "json/json.hpp"

#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>

namespace nolvex::bench {

struct BenchDatabase {
  std::filesystem::path dir;
  std::unique_ptr<db::DbState> state;

  BenchDatabase() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nolvex-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    auto conn = db::open_database(dir / "nolvex.sqlite3");
    if (!conn) std::abort();
    state = std::make_unique<db::DbState>(std::move(*conn));
  }
  ~BenchDatabase() {
    state.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  BenchDatabase(const BenchDatabase&) = delete;
  BenchDatabase& operator=(const BenchDatabase&) = delete;
};

// One fixture per size, planted at first use and kept for the program's run.
template <class Fixture>
Fixture& planted(std::int64_t size) {
  static std::map<std::int64_t, std::unique_ptr<Fixture>> made;
  auto& fixture = made[size];
  if (!fixture) fixture = std::make_unique<Fixture>(static_cast<int>(size));
  return *fixture;
}

// Choice question `q` of exam `exam`, as the builder writes a vocabulary item; `per_section` questions fill
// each section.
inline json::Value choice_question(int exam, int q, int per_section) {
  return {{"id", "exam" + std::to_string(exam) + ":q" + std::to_string(q)},
          {"tag", "vocabulary"},
          {"type", "multiple_choice"},
          {"prompt", "Choose the word that best completes the sentence number " + std::to_string(q) +
                         ": the committee's decision was ____ by every member present."},
          {"points", 2.5},
          {"sectionIndex", q / per_section},
          {"choices", {"endorsed", "abandoned", "concealed", "diminished"}},
          {"correctChoiceIndex", q % 4}};
}

}  // namespace nolvex::bench

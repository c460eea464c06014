#include "db/memo_warm_up.hpp"

#include "db/attempt_records.hpp"
#include "db/progress_snapshot.hpp"
#include "db/saved_exams.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace nolvex::db {
namespace {

// Row numbers a slice spans: a few milliseconds of documents.
constexpr std::int64_t kSlice = 48;
// Threads that read the documents, each on its connection: the parsing is most of the work, and the lock is
// taken only to keep what each slice found.
constexpr int kReaders = 3;

using WarmSlice = Status (*)(DbState&, Connection&, std::int64_t, std::int64_t);

struct Slice {
  WarmSlice warm;
  std::int64_t from, to;
};

// The row numbers of a table, as (lowest - 1, highest); none for an empty table.
std::optional<std::pair<std::int64_t, std::int64_t>> row_numbers(DbState& db, const char* table) {
  auto range = with_db(db, [&](Connection& c) -> Result<std::optional<std::pair<std::int64_t, std::int64_t>>> {
    auto low = c.query_value<std::optional<std::int64_t>>(std::string("SELECT min(rowid) FROM ") + table);
    auto high = c.query_value<std::optional<std::int64_t>>(std::string("SELECT max(rowid) FROM ") + table);
    if (!low || !high || !*low || !*high) return std::nullopt;
    return std::pair{**low - 1, **high};
  });
  return range ? *range : std::nullopt;
}

void add_slices(std::vector<Slice>& slices, WarmSlice warm, std::optional<std::pair<std::int64_t, std::int64_t>> range) {
  if (!range) return;
  for (std::int64_t from = range->first; from < range->second; from += kSlice)
    slices.push_back({warm, from, std::min(range->second, from + kSlice)});
}

}  // namespace

void warm_document_memo(DbState& db) {
  auto path = database_file_path(db);
  if (!path || path->empty()) return;
  // In the order the exam home asks for them.
  std::vector<Slice> slices;
  const auto attempts = row_numbers(db, "attempts");
  add_slices(slices, warm_listed_attempts, attempts);
  add_slices(slices, warm_unstarted_exams, row_numbers(db, "exams"));
  add_slices(slices, warm_progress_facts, attempts);
  if (slices.empty()) return;

  std::atomic<std::size_t> next{0};
  auto read = [&] {
    auto reader = Connection::open(*path);
    if (!reader || !reader->execute_batch("PRAGMA query_only = 1;")) return;
    // A slice that fails is left to the lists.
    for (std::size_t i; (i = next++) < slices.size() && !db.poisoned();)
      (void)slices[i].warm(db, *reader, slices[i].from, slices[i].to);
  };
  std::vector<std::thread> helpers;
  for (int k = 1; k < kReaders; ++k) helpers.emplace_back(read);
  read();
  for (auto& helper : helpers) helper.join();
}

}  // namespace nolvex::db

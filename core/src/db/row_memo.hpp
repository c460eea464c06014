// Facts worked out from the large documents of attempts and exams, kept between calls on one connection so
// that a list does not parse every document again. Each change to a row of those tables through the
// connection moves that row's version on, so a fact kept with an older version is stale; a commit by any
// other connection to the file drops everything kept.
#pragma once

#include "db/connection.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nolvex::db {

class RowMemo {
 public:
  enum class Table { exams, attempts };

  // The row's version: 0 until the connection first changes it.
  std::uint64_t version(Table table, std::int64_t rowid) const;

  // Call before using kept facts: drops them all when another connection committed since the last call.
  void sync(Connection& c);

  // Moves on with every commit of this connection that wrote: a fact read from the committed state stays true while this count and the other connections' commits (sync) stay the same.
  std::uint64_t commits() const { return commits_; }

  // Facts are kept only while the connection has written nothing it has not committed: a write that rolls
  // back would leave them describing rows that are gone again. A read transaction reads committed rows.
  static bool can_keep(const Connection& c);

  // Where the connection's history stands: unchanged while it committed nothing and nothing it kept was
  // dropped for another connection's commit.
  std::pair<std::uint64_t, std::uint64_t> mark() const { return {commits_, dropped_}; }

  // The one store of type T on this connection, created empty.
  template <class T>
  T& slot() {
    auto& held = slots_[std::type_index(typeid(T))];
    if (!held) held = std::make_shared<T>();
    return *static_cast<T*>(held.get());
  }

  void attach(sqlite3* db);

 private:
  static void on_change(void* memo, int op, const char* database, const char* table, std::int64_t rowid);

  std::unordered_map<std::int64_t, std::uint64_t> versions_[2];
  std::uint64_t last_version_ = 0;
  std::int64_t data_version_ = -1;
  std::uint64_t commits_ = 0;
  std::uint64_t dropped_ = 0;
  std::unordered_map<std::type_index, std::shared_ptr<void>> slots_;
};

// One state of a row as a kept value saw it: its version, the version and number of the row it was joined
// with, and its key text, so that a row number that now holds another record is not taken for the old one.
struct RowStamp {
  std::uint64_t version = 0;
  std::uint64_t joined_version = 0;
  std::int64_t joined_rowid = 0;
  std::string key;
  bool operator==(const RowStamp&) const = default;
};

template <class V>
using KeptRows = std::unordered_map<std::int64_t, std::pair<RowStamp, V>>;

// The connection's kept values of type V, after dropping everything kept when another connection wrote;
// keep says whether values read now may be kept (RowMemo::can_keep).
template <class V>
struct KeptView {
  KeptRows<V>& rows;
  bool keep;
};

template <class V>
KeptView<V> kept_rows(Connection& c) {
  RowMemo& memo = c.memo();
  memo.sync(c);
  return {memo.slot<KeptRows<V>>(), RowMemo::can_keep(c)};
}

// The value kept for the row while its stamp is unchanged; otherwise read() again, and kept when keep is
// true (RowMemo::can_keep).
template <class V, class Read>
SqlResult<V> kept_or_read(KeptRows<V>& kept, std::int64_t rowid, const RowStamp& stamp, bool keep, Read&& read) {
  if (auto found = kept.find(rowid); found != kept.end() && found->second.first == stamp) return found->second.second;
  SqlResult<V> value = read();
  if (value && keep) kept.insert_or_assign(rowid, std::pair{stamp, *value});
  return value;
}

// What a list works out of one row, found on another connection to the file for this one to keep: the
// versions its stamp holds are this connection's, taken when it is kept.
template <class V>
struct FoundRow {
  RowMemo::Table table;
  std::int64_t rowid;
  std::optional<std::int64_t> joined_exam;  // the exam row it was read with, if any
  std::string key;
  V value;
};

// Keeps rows found on another connection since `mark`, unless this connection wrote or saw another commit
// meanwhile (what was found may then be out of date): whether they were kept.
template <class V>
bool keep_found_rows(Connection& c, std::pair<std::uint64_t, std::uint64_t> mark, std::vector<FoundRow<V>>& rows) {
  RowMemo& memo = c.memo();
  memo.sync(c);
  if (memo.mark() != mark || !RowMemo::can_keep(c)) return false;
  auto& kept = memo.slot<KeptRows<V>>();
  for (auto& row : rows) {
    RowStamp stamp{memo.version(row.table, row.rowid),
                   row.joined_exam ? memo.version(RowMemo::Table::exams, *row.joined_exam) : 0,
                   row.joined_exam.value_or(0), std::move(row.key)};
    kept.insert_or_assign(row.rowid, std::pair{std::move(stamp), std::move(row.value)});
  }
  return true;
}

}  // namespace nolvex::db

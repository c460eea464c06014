/*
 * Tracks, through SQLite's own hooks, which exam and attempt rows this connection changes, so that
 * kept facts can be told stale. The update hook gives a changed row a new version, the commit hook
 * counts commits, and sync notices other connections' commits by comparing the data version.
 * Without attach, versions and commit counts never move.
 */
#include "db/row_memo.hpp"

#include "db/connection.hpp"

#include <sqlite3.h>

#include <cstring>

namespace nolvex::db {

std::uint64_t RowMemo::version(Table table, std::int64_t rowid) const {
  const auto& versions = versions_[static_cast<int>(table)];
  const auto found = versions.find(rowid);
  return found == versions.end() ? 0 : found->second;
}

void RowMemo::sync(Connection& c) {
  auto now = c.query_value<std::int64_t>("PRAGMA data_version");
  // Unknown counts as changed.
  if (!now || *now != data_version_) {
    slots_.clear();
    ++dropped_;
  }
  // An unknown version is stored as -1, so the next good reading counts as changed too.
  data_version_ = now ? *now : -1;
}

bool RowMemo::can_keep(const Connection& c) {
  return !c.is_open() || sqlite3_txn_state(c.handle(), nullptr) != SQLITE_TXN_WRITE;
}

void RowMemo::attach(sqlite3* db) {
  sqlite3_update_hook(
      db,
      [](void* memo, int op, const char* database, const char* table, sqlite3_int64 rowid) {
        on_change(memo, op, database, table, rowid);
      },
      this);
  sqlite3_commit_hook(
      db,
      [](void* memo) {
        ++static_cast<RowMemo*>(memo)->commits_;
        // Zero lets the commit go ahead; any other value would make SQLite roll it back.
        return 0;
      },
      this);
}

void RowMemo::on_change(void* memo, int, const char* database, const char* table, std::int64_t rowid) {
  auto* self = static_cast<RowMemo*>(memo);
  if (std::strcmp(database, "main") != 0) return;
  int index = -1;
  if (std::strcmp(table, "exams") == 0)
    index = static_cast<int>(Table::exams);
  else if (std::strcmp(table, "attempts") == 0)
    index = static_cast<int>(Table::attempts);
  if (index >= 0) self->versions_[index][rowid] = ++self->last_version_;
}

}  // namespace nolvex::db

// DbState, the one connection behind a poisonable mutex, and the pattern every storage operation follows.
//
// A storage operation is a public function of DbState that locks first and holds the lock for its whole
// run, every check included. A body that other operations (or job bodies already holding the lock) also
// need is written once as a function of the bare connection whose name ends in _row or _rows; its public
// twin locks and delegates:
//
//   Result<Thing> get_thing_row(Connection& c, std::string_view account_id) {
//     if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
//     return sql_result(c.query_row("SELECT ... WHERE account_id = ?1", {account_id}, read_thing));
//   }
//   Result<Thing> get_thing(DbState& db, std::string_view account_id) {
//     return read_db(db, [&](Connection& c) { return get_thing_row(c, account_id); });
//   }
//
// An operation that only reads locks with read_db (read_account), so that all of it sees the file at one
// moment and it cannot write; one that writes locks with with_db (with_account).
//
// with_db answers "poisoned lock: another task failed inside" without running the body when an earlier
// operation left the lock by an exception; the lock then stays poisoned for the rest of the run. Engine
// failures go out as sql_error (sql_result), JSON failures as json_error with the reader's text; writes
// of more than one statement go through transact. User input reaches SQL only as bound parameters.
#pragma once

#include "base/poison_lock.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace nolvex::db {

using DbState = PoisonLock<Connection>;


// "account_id_required" when the id is empty after trimming Unicode white space at both ends. The id itself
// is used untrimmed everywhere: " a" and "a" are two accounts.
std::optional<Error> check_account_id(std::string_view account_id);

// The file behind the connection; "" for a database that has none (in memory, temporary).
Result<std::string> database_file_path(DbState& db);

// While one lives on a thread, every storage operation that thread runs is a read (read_db): the command
// layer holds one around a command flagged as a read, so that whatever storage such a command reaches, it
// cannot write. Nests.
class ReadsOnly {
 public:
  ReadsOnly();
  ~ReadsOnly();
  ReadsOnly(const ReadsOnly&) = delete;
  ReadsOnly& operator=(const ReadsOnly&) = delete;
  static bool active();
};

// Runs body(Connection&) -> Result<T> as one read: inside one read transaction, so that all its statements see
// the file at one moment (a row another process deletes meanwhile is listed whole or not at all), with the
// connection refusing every write for that time ("attempt to write a readonly database").
template <class F>
auto read_at_one_moment(Connection& c, F&& body) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  auto was = c.query_value<std::int64_t>("PRAGMA query_only");
  if (!was) return R(std::unexpect, sql_error(was.error()));
  if (auto on = c.execute("PRAGMA query_only = 1"); !on) return R(std::unexpect, sql_error(on.error()));
  struct Restore {
    Connection& c;
    bool was;
    ~Restore() { (void)c.execute(was ? "PRAGMA query_only = 1" : "PRAGMA query_only = 0"); }
  } restore{c, *was != 0};
  return transact(c, body);
}

// Runs body(Connection&) -> Result<T> under the lock (as a read while a ReadsOnly lives on this thread).
template <class F>
auto with_db(DbState& db, F&& body) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  // Every storage operation answers the storage layer's Error; only such a body can report a refused write.
  if constexpr (std::is_constructible_v<typename R::error_type, Error>)
    if (ReadsOnly::active()) return db.with([&](Connection& c) { return read_at_one_moment(c, body); });
  return db.with(body);
}

// Runs body(Connection&) -> Result<T> under the lock as one read (read_at_one_moment). Every storage operation
// that only reads goes through here.
template <class F>
auto read_db(DbState& db, F&& body) -> std::invoke_result_t<F&, Connection&> {
  return db.with([&](Connection& c) { return read_at_one_moment(c, body); });
}

// As with_db, applying the account-id rule after taking the lock and before the body runs.
template <class F>
auto with_account(DbState& db, std::string_view account_id, F&& body) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  return with_db(db, [&](Connection& c) -> R {
    if (auto bad = check_account_id(account_id)) return R(std::unexpect, std::move(*bad));
    return body(c);
  });
}

// As read_db, with the account-id rule of with_account.
template <class F>
auto read_account(DbState& db, std::string_view account_id, F&& body) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  return read_db(db, [&](Connection& c) -> R {
    if (auto bad = check_account_id(account_id)) return R(std::unexpect, std::move(*bad));
    return body(c);
  });
}

// A stored text read as one JSON value, failing with the reader's message.
Result<json::Value> parse_json(std::string_view text);
// A stored text read as the record T, failing with the reader's message.
template <class T>
Result<T> read_stored(std::string_view text) {
  auto r = json::read_text<T>(text);
  if (!r) return std::unexpected(json_error(std::move(r.error())));
  return std::move(*r);
}

}  // namespace nolvex::db
